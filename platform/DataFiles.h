// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the program's own data (the delivered catalogue, the help bundle) is
// found, so that a build tree, a portable copy, an installed package and a
// Windows folder all work.
#include <string>

// The folders searched, in order: the program's own folder (a build tree, a
// portable copy, Windows); "../share/corvalen/" beside it (an installed
// prefix such as /usr); then "corvalen/" in each folder of $XDG_DATA_DIRS
// (by default /usr/local/share and /usr/share). Each ends in a separator.
std::string DataFolders();

// The first existing file named `name` (matched without regard to case, see
// FileInFolder) in the folders above; when there is none, the name in the
// program's own folder, as before.
std::string FindDataFile(const std::string& name);
