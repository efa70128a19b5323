// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "catalogue/ScriptSyntax.h"

// Decimal takes an optional sign and leading zeros. Hex takes a $, x, X, 0x or 0X prefix, with no
// sign and no whitespace. It may run past eight digits while the value fits 32 bits, so $000000001
// is 1 but $100000000 fails. Hex above $7FFFFFFF wraps into the negatives, so $FFFFFFFF gives -1.
TEST(ScriptNumber, ParsesTheDocumentedSyntax)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    const Case cases[] = {
        {"0", true, 0},           {"12", true, 12},          {"-3", true, -3},
        {"+7", true, 7},          {"007", true, 7},          {"$10", true, 16},
        {"x10", true, 16},        {"X1f", true, 31},         {"0x10", true, 16},
        {"0X1F", true, 31},       {"$FFFFFFFF", true, -1},   {"$000000001", true, 1},
        {"$80000000", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0}, {"-2147483649", false, 0}, {"99999999999999999999", false, 0},
        {"$100000000", false, 0}, {"", false, 0},            {"-", false, 0},
        {"+", false, 0},          {"$", false, 0},           {"0x", false, 0},
        {"x", false, 0},          {"-$10", false, 0},        {"+0x10", false, 0},
        {"12a", false, 0},        {"1 2", false, 0},         {"- 1", false, 0},
        {" 1", false, 0},         {"1 ", false, 0},          {"$1G", false, 0},
        {"0x-1", false, 0},       {"1.5", false, 0},         {"00x10", false, 0},
    };
    for (const Case& c : cases) {
        // The value starts at 12345 so that each failed parse can be shown to leave it untouched.
        int32_t v = 12345;
        EXPECT_EQ(TryParseScriptNumber(c.text, v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : 12345) << '"' << c.text << '"';
    }
}

// CR, LF and CRLF each end one line, and a break at the very end adds no empty line. So "a\r\r\nb"
// is a lone CR, then a CRLF, with one empty line between.
TEST(ScriptLines, SplitAtEveryKindOfLineBreak)
{
    using V = std::vector<std::string_view>;
    EXPECT_EQ(SplitLines(""), V{});
    EXPECT_EQ(SplitLines("a"), V{"a"});
    EXPECT_EQ(SplitLines("a\r\n"), V{"a"});
    EXPECT_EQ(SplitLines("a\r\nb\rc\nd"), (V{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines("a\n\nb"), (V{"a", "", "b"}));
    EXPECT_EQ(SplitLines("a\r\r\nb"), (V{"a", "", "b"}));
    EXPECT_EQ(SplitLines("\n"), V{""});
    // The view is 11 bytes and so takes in the string's closing NUL. Control bytes and spaces at
    // both ends, that NUL included, are trimmed, while the inner space stays.
    EXPECT_EQ(TrimControl(std::string_view("\x01 \t a b\r\n\x20", 11)), "a b");
}
