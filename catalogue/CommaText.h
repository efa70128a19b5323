// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>
#include <string_view>
#include <vector>

// The comma text of a list of titles: each item written as it is, or in
// double quotes (inner quotes doubled) when it holds a character of code 32 or
// lower, a double quote or a comma; items joined by single commas. A list of
// one empty item is written as two double quotes.
std::string MakeCommaText(const std::vector<std::string>& items);

// Splits a comma text back into items. An item not in quotes ends at a blank
// or a comma; a quoted item ends at its closing quote, and one whose quote is
// never closed runs to the end of the text. The text ends at a NUL character.
// Every list MakeCommaText writes splits back into the same list.
std::vector<std::string> SplitCommaText(std::string_view text);
