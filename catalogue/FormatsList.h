// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <memory>
#include <vector>

#include "catalogue/Format.h"

// The ordered list of formats. It owns its items: what is still in the list
// when it is destroyed is destroyed with it. Duplicates are not prevented.
class TFormatsList {
public:
    TFormatsList() = default;
    TFormatsList(const TFormatsList&) = delete;
    TFormatsList& operator=(const TFormatsList&) = delete;

    // Appends the format; returns its index.
    int Add(std::unique_ptr<TFormat> format);

    // Takes the format out of the list without destroying it; the caller now
    // owns it. Null when the format is not in the list.
    std::unique_ptr<TFormat> Remove(const TFormat* format);

    // Index of the format in the list, or -1.
    int IndexOf(const TFormat* format) const;

    int Count() const { return static_cast<int>(items_.size()); }
    TFormat* operator[](int index) const { return items_[static_cast<size_t>(index)].get(); }
    TFormat* Items(int index) const { return (*this)[index]; }

    void Clear() { items_.clear(); }

    // Reorders the list by ascending Order with an unstable quicksort, whose
    // placing of equal Orders is part of the behaviour: among equal Orders
    // the first one in list order wins in detection. Two equal formats swap
    // places at every sort; three are reversed; A, B, C, D become C, D, A, B.
    void SortByOrder();

private:
    void QuickSort(int l, int r);

    std::vector<std::unique_ptr<TFormat>> items_;
};
