#pragma once
#include <string>

// The folder of the running program's file, with a trailing path separator.
// Computed afresh at every call from the running process's own file.
std::string GetAppPath();

// The running program's file name without folder and without its extension
// (the text from its last point on), for example "Corvalen".
std::string GetAppName();

// The character that separates folders in a path on this platform.
constexpr char PathSeparator =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif
