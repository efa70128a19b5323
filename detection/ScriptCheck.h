// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Notes for the user on a signature script being edited: whether each line
// reads correctly, and which of its tests are skipped, can never pass, or
// end the detection of the sectors that reach them. Advice only: nothing
// here stops a script from being saved. Free of Qt.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The sector size the notes measure offsets against.
inline constexpr int32_t CommonSectorSize = 512;

// One note per line of the script, in line order, each starting "Line <n>"
// (counted from 1). An empty script gives one note saying so.
std::vector<std::string> DescribeScriptLines(std::string_view script);
