// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <random>

#include "catalogue/CommaText.h"

using Items = std::vector<std::string>;

// Each case is checked both ways: the items must write exactly this text, and the text must read
// back as the same items. A lone empty item is quoted, because empty text reads as no items, while
// an empty item between others is written bare. Spaces, tabs and commas force quotes, and an inner
// quote is doubled.
TEST(CommaText, WritesQuotesOnlyWhereNeeded)
{
    struct Case {
        Items items;
        const char* text;
    };
    const Case cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"AVI", "Canon MOV", "JPEG"}, "AVI,\"Canon MOV\",JPEG"},
        {{"Canon MOV"}, "\"Canon MOV\""},
        {{"a b", "c d"}, "\"a b\",\"c d\""},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"a,b", "c"}, "\"a,b\",c"},
        {{"a", "", "b"}, "a,,b"},
        {{"tab\there"}, "\"tab\there\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeCommaText(c.items), c.text);
        EXPECT_EQ(SplitCommaText(c.text), c.items) << c.text;
    }
}

// Hand-written text may separate items with spaces as well as commas, and blanks around items are
// dropped. A leading or trailing comma gives an empty item, text right after a closing quote
// starts a new item, and an unclosed quote runs to the end.
TEST(CommaText, ReadsHandWrittenLists)
{
    struct Case {
        const char* text;
        Items items;
    };
    const Case cases[] = {
        {"AVI MOV", {"AVI", "MOV"}},
        {"  AVI ,  MOV  ", {"AVI", "MOV"}},
        {"a,", {"a", ""}},
        {",a", {"", "a"}},
        {"\"a\"b,c", {"a", "b", "c"}},
        {"\"never closed, at all", {"never closed, at all"}},
        {"\"x\"\"", {"x\""}},
        {"\"", {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommaText(c.text), c.items) << c.text;
    // The view is six bytes, "a,b", a NUL, then ",c". Reading stops at the NUL, so the last item
    // never appears.
    EXPECT_EQ(SplitCommaText(std::string_view("a,b\0,c", 6)), (Items{"a", "b"}));
}

TEST(CommaText, EveryWrittenListReadsBack)
{
    // A fixed seed makes all 5000 rounds repeat the same lists on every run.
    std::mt19937 rng(20261215);
    const std::string alphabet = std::string("ab ,\"\t;[]=%$") + '\x01' + '\xe9';
    for (int round = 0; round < 5000; ++round) {
        // Each round builds 0 to 4 items of 0 to 5 characters, drawn from separators, quotes, a
        // tab, a control byte and a byte above 127.
        Items items(rng() % 5);
        for (auto& item : items) {
            const size_t len = rng() % 6;
            for (size_t i = 0; i < len; ++i)
                item.push_back(alphabet[rng() % alphabet.size()]);
        }
        const std::string text = MakeCommaText(items);
        // ASSERT stops at the first list that fails to read back and prints its written text.
        ASSERT_EQ(SplitCommaText(text), items) << text;
    }
}
