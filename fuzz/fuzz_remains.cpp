// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary sectors to the reader of directory remains as a scan would
// and asks it everything after: the folders, the names at every sector fed
// and near them, the grid note. The input is records of a two-byte gap and a
// 512-byte sector: each sector's number is the last one's plus one plus the
// gap, so far-apart clusters and sectors that follow one another both occur
// (remains-seeds.py makes seeds of real volumes). It must never read outside
// a sector, loop, or leave a path unbounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "remains/DirectoryRemains.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t Record = 2 + 512;
    TDirectoryRemains remains;
    remains.Start(512);
    std::vector<uint8_t> sector(512);
    std::vector<uint64_t> fed;
    uint64_t number = 0;
    for (size_t at = 0; at + 2 < size; at += Record) {
        const uint64_t gap = uint64_t(data[at]) | uint64_t(data[at + 1]) << 8;
        number += gap;
        const size_t n = size - at - 2 < 512 ? size - at - 2 : 512;
        std::memset(sector.data(), 0, sector.size());
        std::memcpy(sector.data(), data + at + 2, n);
        if (remains.Wants(sector.data(), number))
            remains.Look(sector.data(), number);
        fed.push_back(number);
        ++number;
    }
    remains.Settle();
    size_t parts = 0;
    for (const TRemainsFolder& f : remains.Folders())
        parts += f.Path.size();
    for (uint64_t s : fed)
        for (uint64_t near = s; near < s + 64; ++near)
            for (const TRemainsName& name : remains.NamesAt(near)) {
                if (name.Parts.empty() || name.Parts.size() > 34)
                    std::abort(); // a path is its name below at most 32 folders and a mark
                parts += name.Path().size() + name.Source(near).size() + name.Modified.Text().size();
                int64_t seconds = 0;
                uint32_t nanoseconds = 0;
                name.Modified.UnixTime(seconds, nanoseconds);
            }
    parts += remains.GridNote(7).size();
    return parts == SIZE_MAX;
}
