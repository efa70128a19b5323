// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small text helpers shared by every layer: trimming with a given set of
// blanks, ASCII case folding (bytes outside A-Z and a-z are never changed,
// whatever the locale) and splitting text into lines.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The blank sets the callers trim.
inline constexpr std::string_view BlanksSpaceTab = " \t";          // INI and .reg files, version texts
inline constexpr std::string_view BlanksSpaceTabCr = " \t\r";      // line-feed text files (drive map, user-dirs.dirs)

// The text without the characters of `blanks` at its start and end.
std::string_view Trim(std::string_view text, std::string_view blanks = BlanksSpaceTab);
std::string_view TrimStart(std::string_view text, std::string_view blanks = BlanksSpaceTab);
std::string_view TrimEnd(std::string_view text, std::string_view blanks = BlanksSpaceTab);
// The text without the characters of code 32 or lower at its start and end.
std::string_view TrimControl(std::string_view text);

char ToLowerAscii(char c);
char ToUpperAscii(char c);
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
// Equal once ASCII letters are folded.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

enum class TLineBreaks {
    Any,      // CR LF, CR alone and LF alone each end a line
    LineFeed, // only LF ends a line; a CR stays in the line's text
};

// One line of a text: its text without the line break, and where the line
// lies in the whole text, its line break included ([Begin, End)).
struct TTextLine {
    std::string_view Text;
    size_t Begin = 0;
    size_t End = 0;
};

// Splits text into lines: a break at the very end starts no further line; an
// empty text has no lines.
std::vector<TTextLine> SplitLineSpans(std::string_view text, TLineBreaks breaks = TLineBreaks::Any);
std::vector<std::string_view> SplitLines(std::string_view text, TLineBreaks breaks = TLineBreaks::Any);
