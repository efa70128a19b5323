// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue/CommaText.h"

namespace {
// Any byte of code 32 or lower (blank, control, NUL), a double quote or a comma forces quotes,
// because SplitCommaText ends an unquoted item at exactly those; bytes of 128 and up, as in UTF-8,
// stay bare.
bool NeedsQuotes(const std::string& item)
{
    for (unsigned char c : item)
        if (c <= 32 || c == '"' || c == ',')
            return true;
    return false;
}

// NUL is left out, but SplitCommaText has already cut the text at its first NUL.
bool IsSkippable(char c) { return c >= 1 && static_cast<unsigned char>(c) <= 32; }
} // namespace

std::string MakeCommaText(const std::vector<std::string>& items)
{
    // Without this a lone empty item gives empty text, which splits into no items at all.
    if (items.size() == 1 && items[0].empty())
        return "\"\"";
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        const std::string& item = items[i];
        if (!NeedsQuotes(item)) {
            out += item;
            continue;
        }
        out.push_back('"');
        // Inner quotes are doubled, so a"b is written as "a""b".
        for (char c : item) {
            if (c == '"')
                out.push_back('"');
            out.push_back(c);
        }
        out.push_back('"');
    }
    return out;
}

std::vector<std::string> SplitCommaText(std::string_view text)
{
    const auto nul = text.find('\0');
    if (nul != std::string_view::npos)
        text = text.substr(0, nul);

    std::vector<std::string> items;
    size_t p = 0;
    const size_t n = text.size();
    while (p < n && IsSkippable(text[p]))
        ++p;
    while (p < n) {
        std::string item;
        if (text[p] == '"') {
            ++p;
            while (p < n) {
                if (text[p] == '"') {
                    if (p + 1 < n && text[p + 1] == '"') {
                        item.push_back('"');
                        p += 2;
                        continue;
                    }
                    ++p; // past the closing quote
                    break;
                }
                item.push_back(text[p++]);
            }
        } else {
            while (p < n && static_cast<unsigned char>(text[p]) > 32 && text[p] != ',')
                item.push_back(text[p++]);
        }
        items.push_back(std::move(item));

        while (p < n && IsSkippable(text[p]))
            ++p;
        if (p < n && text[p] == ',') {
            // A comma that is the text's very last byte adds an empty item: "a," splits into "a"
            // and "". Between two commas, "a,,b", the unquoted branch reads an empty item.
            if (p == n - 1)
                items.emplace_back();
            ++p;
            while (p < n && IsSkippable(text[p]))
                ++p;
        }
    }
    return items;
}
