// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Text.h"

std::string_view TrimStart(std::string_view text, std::string_view blanks)
{
    const size_t first = text.find_first_not_of(blanks);
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

std::string_view TrimEnd(std::string_view text, std::string_view blanks)
{
    const size_t last = text.find_last_not_of(blanks);
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

std::string_view Trim(std::string_view text, std::string_view blanks)
{
    return TrimEnd(TrimStart(text, blanks), blanks);
}

std::string_view TrimControl(std::string_view text)
{
    // The cast to unsigned char keeps bytes of 128 and above, such as UTF-8 sequences, from being
    // taken as negative and trimmed.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
        text.remove_suffix(1);
    return text;
}

char ToLowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char ToUpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ToLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = ToLowerAscii(c);
    return out;
}

std::string ToUpper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = ToUpperAscii(c);
    return out;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b)
{
    // Folding changes no byte's length, so texts of different lengths can never match.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ToLowerAscii(a[i]) != ToLowerAscii(b[i]))
            return false;
    return true;
}

std::vector<TTextLine> SplitLineSpans(std::string_view text, TLineBreaks breaks)
{
    std::vector<TTextLine> lines;
    const bool any = breaks == TLineBreaks::Any;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // In LineFeed mode a CR does not end the line and stays in its text.
        if (text[i] != '\n' && !(any && text[i] == '\r'))
            continue;
        const size_t textEnd = i;
        // Example: for "a\r\nb", the CR at 1 sets textEnd to 1 and i to 2, giving the line {"a",
        // 0, 3}; the next line starts at 3.
        if (any && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        lines.push_back({text.substr(start, textEnd - start), start, i + 1});
        start = i + 1;
    }
    // Adds the last line when it has no break; when the text ends in a break, start equals the
    // size and no empty line is added.
    if (start < text.size())
        lines.push_back({text.substr(start), start, text.size()});
    return lines;
}

std::vector<std::string_view> SplitLines(std::string_view text, TLineBreaks breaks)
{
    std::vector<std::string_view> lines;
    // The views point into the caller's text, so that text must outlive them.
    for (const TTextLine& line : SplitLineSpans(text, breaks))
        lines.push_back(line.Text);
    return lines;
}
