// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the user's configuration lives: the one place that decides it, so the
// settings store, the drive map and the documents folder always agree.
#include <string>

// The user's home folder: $HOME when it is set, not empty and absolute; else
// the home folder the password database gives the user; else empty.
std::string HomeFolder();

// The user's configuration base folder: $XDG_CONFIG_HOME when it is set, not
// empty and absolute; else HomeFolder() + "/.config"; empty when there is no
// home folder either. No trailing "/".
std::string UserConfigFolder();

// The program's own configuration folder, UserConfigFolder() + "/Corvalen";
// empty when there is none (a caller then has nowhere to keep its file and
// must fail rather than guess one).
std::string ConfigFolder();
