// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>

// Shell special-folder identifiers (CSIDL values) that the program asks for.
// <shlobj.h> defines the same names as macros with the same values; where it
// came first, its are used, so this header works in any include order.
#ifndef CSIDL_PERSONAL
constexpr int CSIDL_PERSONAL = 0x0005; // the user's documents folder
#endif

// The file-system path of a special folder, without a trailing separator;
// empty when the system has none for it.
std::string SpecialFolderPath(int Folder);
