# SPDX-License-Identifier: GPL-3.0-or-later
# Shared part of the mingw-w64 cross toolchains (Debian's packages with the
# POSIX thread model, so std::thread and std::mutex are there). Included by
# mingw-x86_64.cmake and mingw-i686.cmake after they set CORVALEN_MINGW_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10)

set(CMAKE_C_COMPILER ${CORVALEN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVALEN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${CORVALEN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CORVALEN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry their runtime: one .exe that runs on any Windows (and under
# Wine) without the compiler's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 7 and later: SHGetKnownFolderPath and the other calls used here.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601)
