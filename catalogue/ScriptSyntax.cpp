// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue/ScriptSyntax.h"

namespace {
// Gives 0 to 15 for a hexadecimal digit of either case and -1 for any other character, which the
// caller takes as "not a number".
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

bool TryParseScriptNumber(std::string_view text, int32_t& value)
{
    if (text.empty())
        return false;

    size_t hexStart = 0;
    // "$", "x" and "X" are one-character prefixes and "0x" or "0X" two, so "0" alone or "017"
    // stays decimal.
    if (text[0] == '$' || text[0] == 'x' || text[0] == 'X')
        hexStart = 1;
    else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        hexStart = 2;

    if (hexStart > 0) {
        std::string_view digits = text.substr(hexStart);
        if (digits.empty())
            return false;
        uint32_t v = 0;
        int significant = 0;
        for (char c : digits) {
            const int d = HexDigit(c);
            if (d < 0)
                return false;
            // Leading zeros are not counted, so "$000000001" (nine digits) is accepted while
            // "$100000000" is refused before the shift could push a digit past 32 bits.
            if (significant > 0 || d != 0)
                ++significant;
            if (significant > 8)
                return false;
            v = (v << 4) | static_cast<uint32_t>(d);
        }
        // The bits are taken as two's complement: "$FFFFFFFF" gives -1 and "$80000000" gives
        // -2147483648.
        value = static_cast<int32_t>(v);
        return true;
    }

    size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size())
        return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        // Stopping at 2147483648 lets "-2147483648" through and keeps the int64 far from overflow;
        // the check after the sign refuses "+2147483648".
        if (v > int64_t{2147483648})
            return false;
    }
    if (negative)
        v = -v;
    if (v > INT32_MAX)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

TScriptTest ParseScriptTest(std::string_view test)
{
    TScriptTest parsed;
    const auto eq = test.find('=');
    if (eq == std::string_view::npos) {
        parsed.Kind = TScriptTestKind::NoEquals;
        return parsed;
    }
    // The offset is parsed before any "#" is looked for, so a test with a bad offset reports
    // BadOffset even when it also lacks a "#".
    parsed.OffsetText = TrimControl(test.substr(0, eq));
    if (!TryParseScriptNumber(parsed.OffsetText, parsed.Offset)) {
        parsed.Kind = TScriptTestKind::BadOffset;
        return parsed;
    }
    // Only a "#" after the "=" counts; whatever lies between the two is ignored.
    const auto hash = test.find('#', eq + 1);
    if (hash == std::string_view::npos) {
        parsed.Kind = TScriptTestKind::NoHash;
        return parsed;
    }
    // The value is everything after that first "#", so a second "#" makes the value not a number.
    parsed.ValueText = TrimControl(test.substr(hash + 1));
    parsed.Kind = TryParseScriptNumber(parsed.ValueText, parsed.Value) ? TScriptTestKind::Compare
                                                                       : TScriptTestKind::BadValue;
    return parsed;
}
