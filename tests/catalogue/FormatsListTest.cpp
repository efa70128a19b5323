// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "catalogue/DataStorage.h"

namespace {

// Formats titled A, B, C... with the given Orders.
void Fill(TFormatsList& list, std::initializer_list<int32_t> orders)
{
    // Titles run A, B, C... in the order the Orders are given, so Titles() shows where each format
    // ended up.
    char name = 'A';
    for (int32_t order : orders) {
        auto f = std::make_unique<TFormat>();
        f->Title = std::string(1, name++);
        f->Order = order;
        list.Add(std::move(f));
    }
}

std::string Titles(const TFormatsList& list)
{
    std::string s;
    for (int i = 0; i < list.Count(); ++i)
        s += list[i]->Title;
    return s;
}

} // namespace

TEST(TFormat, NewFormatHasDefaults)
{
    const TFormat f;
    EXPECT_EQ(f.Category, "Miscelaneous");
    EXPECT_EQ(f.Title, "Untitled");
    EXPECT_EQ(f.Order, 0);
    EXPECT_EQ(f.FileExtension, "UNKNOWN");
    EXPECT_EQ(f.TypeDescription, "");
    EXPECT_EQ(f.FilePrefix, "file");
    EXPECT_FALSE(f.Search);
    EXPECT_EQ(f.ScanBytes, "");
    EXPECT_FALSE(f.Prepared);
    EXPECT_EQ(f.LineCount, 0);
}

// SortByOrder is not stable. Distinct Orders come out ascending, even at the int32 limits. Equal
// Orders are reshuffled, and a second sort can move them again: two formats with Order 4 go from
// AB to BA and back to AB. The expected strings pin that exact placement.
TEST(TFormatsList, SortByOrderPlacesItemsLikeTheQuicksort)
{
    struct Case {
        std::initializer_list<int32_t> orders;
        const char* once;
        const char* twice;
    };
    const Case cases[] = {
        {{}, "", ""},
        {{7}, "A", "A"},
        {{3, 1, 2}, "BCA", "BCA"},
        {{5, -1}, "BA", "BA"},
        {{INT32_MIN, INT32_MAX, 0}, "ACB", "ACB"},
        {{4, 4}, "BA", "AB"},
        {{4, 4, 4}, "CBA", "ABC"},
        {{4, 4, 4, 4}, "CDAB", "ABCD"},
        {{2, 1, 2, 1, 2}, "DBEAC", "BDCAE"},
    };
    for (const Case& c : cases) {
        TFormatsList list;
        Fill(list, c.orders);
        list.SortByOrder();
        EXPECT_EQ(Titles(list), c.once) << "after one sort";
        list.SortByOrder();
        EXPECT_EQ(Titles(list), c.twice) << "after two sorts";
    }
}

// Remove hands ownership of the format to the caller and takes it out of the list. A pointer that
// is no longer in the list gives null.
TEST(TFormatsList, RemoveHandsTheFormatToTheCaller)
{
    TFormat* kept = nullptr;
    std::unique_ptr<TFormat> taken;
    {
        TFormatsList list;
        Fill(list, {1, 2, 3});
        kept = list[1];
        taken = list.Remove(kept);
        EXPECT_EQ(taken.get(), kept);
        EXPECT_EQ(Titles(list), "AC");
        EXPECT_EQ(list.Remove(kept), nullptr);
    }
    // The list is gone; the removed format still lives with its values.
    EXPECT_EQ(taken->Title, "B");
    EXPECT_EQ(taken->Order, 2);
}
