// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Blank bytes: only zeros, or only 0xFF (erased flash). A blank stretch is
// listed, never written as a file.
#include <cstddef>
#include <cstdint>
#include <cstring>

// Whether the Size bytes at Data are all 0 or all 0xFF; Value tells which
// (the first byte). Size 0 is blank. Compares eight bytes at a time: the
// second look tests every sector of every stretch no file claimed.
inline bool IsBlank(const uint8_t* Data, size_t Size, uint8_t* Value = nullptr)
{
    if (Size == 0)
        return true;
    const uint8_t b = Data[0];
    if (Value)
        *Value = b;
    if (b != 0 && b != 0xFF)
        return false;
    const uint64_t word = b == 0 ? 0 : ~uint64_t{0};
    size_t i = 0;
    for (; i + 8 <= Size; i += 8) {
        uint64_t w;
        std::memcpy(&w, Data + i, 8);
        if (w != word)
            return false;
    }
    for (; i < Size; ++i)
        if (Data[i] != b)
            return false;
    return true;
}
