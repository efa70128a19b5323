# SPDX-License-Identifier: GPL-3.0-or-later
# Running the Windows test programs under a 64-bit Wine (Debian's wine64).
#
# ctest starts each program through CMAKE_CROSSCOMPILING_EMULATOR. All of
# them share one Wine prefix inside the build folder and one wineserver kept
# alive for the whole run (`wineserver -p`, started by the wine.start fixture
# and stopped by wine.stop), which saves Wine's start-up for every program.
# A 32-bit build has no Wine here: its tests are built and linked, not run.
find_program(CORVALEN_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib/wine64 NO_DEFAULT_PATH)
if(NOT CORVALEN_WINE64)
  find_program(CORVALEN_WINE64 NAMES wine64)
endif()
find_program(CORVALEN_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT CORVALEN_WINESERVER)
  find_program(CORVALEN_WINESERVER NAMES wineserver)
endif()

set(CORVALEN_RUN_WINE_TESTS OFF)
if(CMAKE_SIZEOF_VOID_P EQUAL 8 AND CORVALEN_WINE64 AND CORVALEN_WINESERVER)
  set(CORVALEN_RUN_WINE_TESTS ON)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVALEN_WINE64})
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
  message(STATUS "wine64 not found: the Windows tests are built but not registered with ctest")
endif()

set(CORVALEN_WINE_ENVIRONMENT
  "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
  "WINEDEBUG=-all"
  # Wine passes file names to Linux in the character set of the locale, so
  # without a UTF-8 locale names in Greek or Chinese letters cannot be made.
  # The tests do not depend on the caller's locale: Debian always has C.UTF-8.
  "LC_ALL=C.UTF-8"
  # No Mono or Gecko installers: the tests need neither.
  "WINEDLLOVERRIDES=mscoree,mshtml="
)

if(CORVALEN_RUN_WINE_TESTS)
  foreach(step start stop)
    add_test(NAME wine.${step}
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wine-session.sh ${step} ${CORVALEN_WINE64} ${CORVALEN_WINESERVER})
    set_tests_properties(wine.${step} PROPERTIES ENVIRONMENT "${CORVALEN_WINE_ENVIRONMENT}")
  endforeach()
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)
endif()

# One test program as one ctest test under Wine.
function(corvalen_add_wine_test name)
  if(NOT CORVALEN_RUN_WINE_TESTS)
    return()
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${CORVALEN_WINE64})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${CORVALEN_WINE_ENVIRONMENT}")
endfunction()
