// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/Bytes.h"

namespace repair {

// Prints the high byte first, the order Fourcc packs them in; any byte outside printable ASCII
// shows as '?'.
std::string FourccText(uint32_t code)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char(code >> shift);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

std::string Unescape(const uint8_t* data, size_t size, size_t max)
{
    std::string out;
    out.reserve(size < max ? size : max);
    unsigned zeros = 0;
    for (size_t i = 0; i < size && out.size() < max; ++i) {
        const uint8_t b = data[i];
        // After two or more zero bytes a 3 is dropped and the count restarts, so 00 00 03 00 gives
        // 00 00 00; `max` limits the output, not the input.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out += char(b);
    }
    return out;
}

} // namespace repair
