// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>

// The folder of the running program's file, with a trailing path separator.
// Computed afresh at every call from the running process's own file.
std::string GetAppPath();

// The running program's file name without folder and without its extension
// (the text from its last point on), for example "Corvalen".
std::string GetAppName();

// The path of the file `name` in `folder` (which ends in a separator). File
// names on Windows match without regard to case; on systems where they do
// not, an existing file whose name differs only in case is taken, so the
// program "corvalen" finds "Corvalen.ini" as Windows would. When no such file
// exists, the name as given.
std::string FileInFolder(const std::string& folder, const std::string& name);

// The character that separates folders in a path on this platform.
constexpr char PathSeparator =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif
