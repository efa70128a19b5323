// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Text.h"

namespace {

TEST(TextTest, TrimRemovesExactlyTheGivenBlanksAtBothEnds)
{
    struct Case {
        std::string text;
        std::string_view blanks;
        std::string trimmed, start, end;
    };
    // Each case gives the text, the blank set, then the expected Trim, TrimStart and TrimEnd. In
    // the \v and \n case nothing outside the set is removed, and an all-blank text trims to empty.
    const std::vector<Case> cases = {
        {" \ta b\t ", BlanksSpaceTab, "a b", "a b\t ", " \ta b"},
        {"x\r", BlanksSpaceTab, "x\r", "x\r", "x\r"},           // CR is not a blank of INI and .reg files
        {"\r x \r", BlanksSpaceTabCr, "x", "x \r", "\r x"},     // but is one of line-feed files
        {"\v x\n", BlanksSpaceTabCr, "\v x\n", "\v x\n", "\v x\n"},
        {" \t ", BlanksSpaceTab, "", "", ""},
        {"", BlanksSpaceTab, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Trim(c.text, c.blanks), c.trimmed);
        EXPECT_EQ(TrimStart(c.text, c.blanks), c.start);
        EXPECT_EQ(TrimEnd(c.text, c.blanks), c.end);
    }
    // The length 13 takes in both the written \0 and the literal's terminating NUL. The expected
    // result drops every space and control byte at both ends but keeps DEL and the space inside.
    EXPECT_EQ(TrimControl(std::string_view("\x01 \t a\x7F b\r\n\x20\0", 13)), "a\x7F b");
    EXPECT_EQ(TrimControl("\xA0x\xA0"), "\xA0x\xA0"); // bytes above 127 are never blanks
}

TEST(TextTest, CaseFoldingTouchesOnlyAsciiLetters)
{
    // All 256 byte values, so every non-letter is checked to pass through ToLower and ToUpper
    // unchanged.
    const std::string all = [] {
        std::string s;
        for (int c = 0; c < 256; ++c)
            s.push_back(static_cast<char>(c));
        return s;
    }();
    const std::string lower = ToLower(all), upper = ToUpper(all);
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        // Only 'A' to 'Z' move, by 32: 'A' (65) becomes 'a' (97), while '[' (91) stays as it is.
        EXPECT_EQ(lower[c], c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : ch) << c;
        EXPECT_EQ(upper[c], c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : ch) << c;
    }
    struct Case {
        std::string a, b;
        bool same;
    };
    // é is spelled with the same bytes in both strings and compares equal; É has different bytes
    // and is not folded to it.
    const std::vector<Case> cases = {
        {"HKEY_Current_User", "hkey_current_user", true},
        {"Vidéo", "VIDéO", true},
        {"Vidéo", "VIDÉO", false}, // only ASCII folds
        {"a", "a ", false},
        {"[", "{", false},           // 0x5B and 0x7B differ by 32 but are no letters
        {"", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SameTextIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(TextTest, SplitLinesFollowsTheChosenLineBreaks)
{
    using V = std::vector<std::string_view>;
    struct Case {
        std::string text;
        V any, lineFeed;
    };
    // The first column splits on \r\n, \r or \n alike; LineFeed splits on \n alone and leaves any
    // \r in the line. A final break adds no empty line, so "a\r\n" gives one line, while "a\r\r\n"
    // holds an empty line between.
    const std::vector<Case> cases = {
        {"", V{}, V{}},
        {"a", V{"a"}, V{"a"}},
        {"a\r\n", V{"a"}, V{"a\r"}},
        {"a\r\nb\rc\nd", V{"a", "b", "c", "d"}, V{"a\r", "b\rc", "d"}},
        {"a\n\nb", V{"a", "", "b"}, V{"a", "", "b"}},
        {"a\r\r\nb", V{"a", "", "b"}, V{"a\r\r", "b"}},
        {"\n", V{""}, V{""}},
        {"\r", V{""}, V{"\r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitLines(c.text), c.any);
        EXPECT_EQ(SplitLines(c.text, TLineBreaks::LineFeed), c.lineFeed);
    }
    // The spans cover the text without gaps, each with its own line break.
    const std::string text = "ab\r\nc\rd\n\ne";
    const auto spans = SplitLineSpans(text);
    ASSERT_EQ(spans.size(), 5u);
    size_t at = 0;
    for (const TTextLine& line : spans) {
        EXPECT_EQ(line.Begin, at);
        EXPECT_EQ(text.substr(line.Begin, line.Text.size()), line.Text);
        at = line.End;
    }
    EXPECT_EQ(at, text.size());
    // The first span runs from Begin to End over "ab\r\n", while its Text is only "ab".
    EXPECT_EQ(text.substr(spans[0].Begin, spans[0].End - spans[0].Begin), "ab\r\n");
}

} // namespace
