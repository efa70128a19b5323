// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The version information a program file carries. On Linux: "key\0value\0" pairs
// after a magic line, stored in a section of its own. Keys are the query
// paths of the Windows version resource, such as
// "\StringFileInfo\040904E4\ProductName".
#include <optional>
#include <string>
#include <vector>

#define CORVALEN_VERSION_SECTION ".corvalen_version"
#define CORVALEN_VERSION_MAGIC "CORVALEN-VERSION-1"

// The version block of a program file; empty when the file cannot be read,
// is not a program file of this system, or carries no version section.
std::vector<char> GetFileVersionInfo(const std::string& programFile);

// The value at `path` in a version block; nullopt when the block does not
// hold that path.
std::optional<std::string> VerQueryValue(const std::vector<char>& block, const std::string& path);

// The full path of the running program's file; empty when unknown.
std::string ModuleFileName();
