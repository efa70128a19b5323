// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <filesystem>
#include <string>

namespace repair {

// A path given as UTF-8 text (as the program's interfaces take paths) as a
// std::filesystem path: on Windows the text becomes UTF-16, so names outside
// the ANSI code page work.
inline std::filesystem::path PathOfText(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The last part of a path, for notes ("video12.mp4").
std::string FileNameOf(const std::string& path);

} // namespace repair
