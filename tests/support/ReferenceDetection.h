// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <string>

// The detection of one sector, test by test, re-reading the scripts of the
// global catalogue for every sector: what the compiled detection must always
// agree with. Uses each format's LineCount as set by PrepareDetection.
bool ReferenceDetect(const uint8_t* sector, uint32_t size, std::string& prefix, std::string& extension);
