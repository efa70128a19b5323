// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue/FormatsList.h"

#include <algorithm>
#include <utility>

int TFormatsList::Add(std::unique_ptr<TFormat> format)
{
    items_.push_back(std::move(format));
    return Count() - 1;
}

int TFormatsList::IndexOf(const TFormat* format) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == format)
            return static_cast<int>(i);
    return -1;
}

std::unique_ptr<TFormat> TFormatsList::Remove(const TFormat* format)
{
    const int i = IndexOf(format);
    if (i < 0)
        return nullptr;
    std::unique_ptr<TFormat> taken = std::move(items_[static_cast<size_t>(i)]);
    items_.erase(items_.begin() + i);
    return taken;
}

void TFormatsList::SortByOrder()
{
    if (!items_.empty())
        QuickSort(0, Count() - 1);
}

namespace {
int CompareOrder(const TFormat* x, const TFormat* y)
{
    return x->Order < y->Order ? -1 : (x->Order > y->Order ? 1 : 0);
}
} // namespace

// The classic pointer-list quicksort: middle pivot, Hoare-style partition that
// also exchanges an item with itself, recursion on the left part and a loop on
// the right part. Which equal items end where follows from these exact steps.
void TFormatsList::QuickSort(int l, int r)
{
    do {
        int i = l;
        int j = r;
        const TFormat* pivot = items_[static_cast<size_t>((l + r) / 2)].get();
        do {
            while (CompareOrder(items_[static_cast<size_t>(i)].get(), pivot) < 0)
                ++i;
            while (CompareOrder(items_[static_cast<size_t>(j)].get(), pivot) > 0)
                --j;
            if (i <= j) {
                std::swap(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (l < j)
            QuickSort(l, j);
        l = i;
    } while (l < r);
}
