// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// TrimControl and SplitLines (CR LF, CR alone and LF alone each end a line),
// which scripts are read with, come from here.
#include "platform/Text.h"

// The number syntax shared by signature scripts and the catalogue file's
// integers: an optional "+" or "-" and decimal digits within the signed 32-bit
// range, or "$", "x", "X", "0x" or "0X" followed by at most eight significant
// hexadecimal digits, read as a 32-bit two's-complement number. Nothing else
// may stand in the text, not even a blank.
// false: the text is not a number; `value` is left as it was.
bool TryParseScriptNumber(std::string_view text, int32_t& value);

// One test of a signature script line, "OFFSET=#VALUE": the byte at OFFSET of
// the sector must equal the low 8 bits of VALUE. Text between "=" and "#" is
// ignored; OFFSET and VALUE are numbers as above once the characters of code
// 32 or lower around them are removed. The offset is read before the "#" is
// looked for, so a test with a bad offset and no "#" has a bad offset.
enum class TScriptTestKind {
    Compare,   // Offset and Value hold the test
    NoEquals,  // no "=" (an empty test too): skipped
    NoHash,    // no "#" after the "=": skipped
    BadOffset, // the offset is not a number: detection stops for the sector
    BadValue,  // the value is not a number: detection stops for the sector
};

struct TScriptTest {
    TScriptTestKind Kind = TScriptTestKind::NoEquals;
    int32_t Offset = 0;
    int32_t Value = 0;
    std::string_view OffsetText; // the trimmed offset, when there is an "="
    std::string_view ValueText;  // the trimmed value, when there is a "#"

    bool Skipped() const { return Kind == TScriptTestKind::NoEquals || Kind == TScriptTestKind::NoHash; }
    bool StopsDetection() const { return Kind == TScriptTestKind::BadOffset || Kind == TScriptTestKind::BadValue; }
};

// Reads one test (as split at the commas of its line, untrimmed). The views
// point into `test`.
TScriptTest ParseScriptTest(std::string_view test);
