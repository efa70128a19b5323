// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>
#include <vector>

// Creates the folder with all its missing parents, each made with `mode`
// (less the process's umask): 0700 for the configuration folder, which only
// its user may read, 0777 for a destination folder. Trailing "/" are ignored.
// true: the folder exists now (made here or before); false: it does not, or
// the path names something that is not a folder, and the system's error
// (errno; GetLastError on Windows) says why, for the first folder of the
// path that could not be made (a parent's "permission denied", not its
// child's "no such file or directory").
bool CreateFolders(const std::string& folder, unsigned mode);

// The names of the entries of a folder (without "." and ".."), in no
// particular order; empty when it cannot be read.
std::vector<std::string> FolderEntryNames(const std::string& folder);
