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
