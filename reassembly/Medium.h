// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The medium as the reassembly reads it: sectors through a small cache of
// blocks (candidates are looked at near one another, and a trial reads the
// clusters a prefilter looked at just before), the cluster grid, and sets of
// clusters.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "reassembly/Reassembly.h"

class TMedium {
public:
    TMedium(TReassemblySource& Source, uint32_t BytesPerSector, uint64_t TotalSectors, TReassemblyStats& Stats);

    uint32_t BytesPerSector() const { return bytesPerSector_; }
    uint64_t TotalSectors() const { return total_; }

    // Sector S's bytes (zeros where it could not be read: Unreadable then
    // true). Valid until the next call.
    const uint8_t* Sector(uint64_t S, bool* Unreadable = nullptr);
    // Copies up to Size bytes from byte Offset of the medium; returns how
    // many (fewer at the medium's end).
    size_t Bytes(uint64_t Offset, uint8_t* Out, size_t Size);
    // Reads Count sectors from First into Buffer past the cache (long runs
    // read once); Unreadable gets one flag per sector.
    void Stream(uint64_t First, uint32_t Count, uint8_t* Buffer, std::vector<uint8_t>& Unreadable);

    TReassemblySource& Source() { return source_; }

    static constexpr uint32_t BlockSectors = 128;
    static constexpr size_t CacheBlocks = 96;

private:
    struct TBlock {
        std::vector<uint8_t> Data;
        std::vector<uint8_t> Unreadable;
        std::list<uint64_t>::iterator Age;
    };
    TBlock& Block(uint64_t Index);
    void ReadInto(uint64_t First, uint32_t Count, uint8_t* Buffer, uint8_t* Unreadable);

    TReassemblySource& source_;
    uint32_t bytesPerSector_;
    uint64_t total_;
    TReassemblyStats& stats_;
    std::unordered_map<uint64_t, TBlock> blocks_;
    std::list<uint64_t> ages_; // most recent first
};

// Where clusters lie: cluster K covers the sectors from Base + K * Size on.
struct TGrid {
    uint64_t Base = 0;  // the first cluster's sector (less than Size)
    uint64_t Size = 1;  // sectors per cluster
    uint64_t Count = 0; // whole clusters on the medium

    TGrid() = default;
    TGrid(uint32_t SectorsPerCluster, uint64_t Origin, uint64_t TotalSectors)
        : Base(Origin % SectorsPerCluster), Size(SectorsPerCluster),
          Count(TotalSectors > Base ? (TotalSectors - Base) / SectorsPerCluster : 0)
    {
    }
    uint64_t First(uint64_t K) const { return Base + K * Size; }
    // The cluster a sector lies in (sectors before Base: cluster 0).
    uint64_t Of(uint64_t S) const { return S < Base ? 0 : (S - Base) / Size; }
    bool Starts(uint64_t S) const { return S >= Base && (S - Base) % Size == 0; }
};

// A set of clusters, kept as runs.
class TClusterSet {
public:
    void Add(uint64_t First, uint64_t End);
    void Remove(uint64_t First, uint64_t End);
    bool Contains(uint64_t K) const;
    // The first member at or after K; End when none.
    uint64_t NextFrom(uint64_t K, uint64_t End) const;
    // The last member at or before K; UINT64_MAX when none.
    uint64_t PrevFrom(uint64_t K) const;
    // The end of the run holding K (K a member).
    uint64_t RunEnd(uint64_t K) const;
    // The first cluster of the run holding K (K a member).
    uint64_t RunBegin(uint64_t K) const;
    bool Empty() const { return runs_.empty(); }
    size_t Runs() const { return runs_.size(); }
    template <class F> void ForEach(F Visit) const
    {
        for (const auto& [first, end] : runs_)
            Visit(first, end);
    }

private:
    std::map<uint64_t, uint64_t> runs_; // first -> end (exclusive), disjoint, not touching
};
