// SPDX-License-Identifier: GPL-3.0-or-later
#include "reassembly/Medium.h"

#include <algorithm>
#include <cstring>

// Source and Stats are held by reference, so both must outlive the medium.
TMedium::TMedium(TReassemblySource& Source, uint32_t BytesPerSector, uint64_t TotalSectors, TReassemblyStats& Stats)
    : source_(Source), bytesPerSector_(BytesPerSector), total_(TotalSectors), stats_(Stats)
{
}

// One read of the run; where it fails, sector by sector, zeros standing in
// for the sectors that still fail.
void TMedium::ReadInto(uint64_t First, uint32_t Count, uint8_t* Buffer, uint8_t* Unreadable)
{
    std::memset(Unreadable, 0, Count);
    // Each requested sector counts once as read, however many single-sector retries follow.
    stats_.SectorsRead += Count;
    if (source_.Read(First, Count, Buffer))
        return;
    for (uint32_t k = 0; k < Count; ++k) {
        uint8_t* at = Buffer + size_t(k) * bytesPerSector_;
        if (!source_.Read(First + k, 1, at)) {
            std::memset(at, 0, bytesPerSector_);
            Unreadable[k] = 1;
        }
    }
}

TMedium::TBlock& TMedium::Block(uint64_t Index)
{
    auto found = blocks_.find(Index);
    if (found != blocks_.end()) {
        // A hit moves the block to the front of ages_, so ages_.back() is the least recently used
        // block.
        ages_.splice(ages_.begin(), ages_, found->second.Age);
        return found->second;
    }
    // At CacheBlocks entries the oldest block is dropped before the new one is read, so the cache
    // never grows beyond that size.
    if (blocks_.size() >= CacheBlocks) {
        blocks_.erase(ages_.back());
        ages_.pop_back();
    }
    ages_.push_front(Index);
    TBlock& b = blocks_[Index];
    // Age points into ages_, so a later hit can splice it to the front without a search.
    b.Age = ages_.begin();
    const uint64_t first = Index * BlockSectors;
    // The last block may be short: with BlockSectors 64 and total_ 100, block 1 starts at 64 and
    // holds 36 sectors.
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(BlockSectors, total_ - first));
    b.Data.assign(size_t(count) * bytesPerSector_, 0);
    b.Unreadable.assign(count, 0);
    ReadInto(first, count, b.Data.data(), b.Unreadable.data());
    return b;
}

// S must lie below total_; the returned pointer lasts only until its block is evicted by a later
// call.
const uint8_t* TMedium::Sector(uint64_t S, bool* Unreadable)
{
    TBlock& b = Block(S / BlockSectors);
    const size_t k = static_cast<size_t>(S % BlockSectors);
    if (Unreadable)
        *Unreadable = b.Unreadable[k] != 0;
    return b.Data.data() + k * bytesPerSector_;
}

size_t TMedium::Bytes(uint64_t Offset, uint8_t* Out, size_t Size)
{
    size_t done = 0;
    while (done < Size) {
        // Reads cross sector boundaries: with 512-byte sectors, Offset 1000 and Size 100 copy 24
        // bytes of sector 1 from 488, then 76 of sector 2.
        const uint64_t s = (Offset + done) / bytesPerSector_;
        // The count returned is short at the medium's end, and unreadable sectors copy as zeros.
        if (s >= total_)
            break;
        const size_t within = static_cast<size_t>((Offset + done) % bytesPerSector_);
        const size_t n = std::min<size_t>(Size - done, bytesPerSector_ - within);
        std::memcpy(Out + done, Sector(s) + within, n);
        done += n;
    }
    return done;
}

// Reads straight into the caller's buffer, which must hold Count sectors, without touching the
// cache.
void TMedium::Stream(uint64_t First, uint32_t Count, uint8_t* Buffer, std::vector<uint8_t>& Unreadable)
{
    Unreadable.assign(Count, 0);
    ReadInto(First, Count, Buffer, Unreadable.data());
}

// ---- TClusterSet

void TClusterSet::Add(uint64_t First, uint64_t End)
{
    // Runs are half-open [First, End), keyed by First; an empty or reversed range is ignored.
    if (First >= End)
        return;
    auto it = runs_.upper_bound(First);
    if (it != runs_.begin()) {
        auto before = std::prev(it);
        // A run that reaches First, even one that only touches it, is merged: adding [5,8) to
        // [2,5) gives [2,8).
        if (before->second >= First) {
            First = before->first;
            End = std::max(End, before->second);
            it = runs_.erase(before);
        }
    }
    // Later runs starting at or before End are absorbed too, so stored runs never overlap or
    // touch.
    while (it != runs_.end() && it->first <= End) {
        End = std::max(End, it->second);
        it = runs_.erase(it);
    }
    runs_[First] = End;
}

void TClusterSet::Remove(uint64_t First, uint64_t End)
{
    if (First >= End)
        return;
    auto it = runs_.upper_bound(First);
    if (it != runs_.begin())
        --it;
    while (it != runs_.end() && it->first < End) {
        const uint64_t a = it->first, b = it->second;
        if (b <= First) {
            ++it;
            continue;
        }
        it = runs_.erase(it);
        // Removing [4,6) from [2,10) leaves [2,4) and [6,10).
        if (a < First)
            runs_[a] = First;
        if (b > End) {
            runs_[End] = b;
            break;
        }
    }
}

bool TClusterSet::Contains(uint64_t K) const
{
    auto it = runs_.upper_bound(K);
    if (it == runs_.begin())
        return false;
    --it;
    return K < it->second;
}

uint64_t TClusterSet::NextFrom(uint64_t K, uint64_t End) const
{
    auto it = runs_.upper_bound(K);
    if (it != runs_.begin()) {
        auto before = std::prev(it);
        if (K < before->second)
            return K;
    }
    // With runs [2,5) and [8,9), NextFrom(6,100) is 8, and NextFrom(9,100) is 100.
    return it == runs_.end() ? End : std::min(End, it->first);
}

uint64_t TClusterSet::PrevFrom(uint64_t K) const
{
    auto it = runs_.upper_bound(K);
    if (it == runs_.begin())
        return UINT64_MAX;
    --it;
    // With [2,5), PrevFrom(7) is 4, the last member; UINT64_MAX means that no run starts at or
    // before K.
    return K < it->second ? K : it->second - 1;
}

uint64_t TClusterSet::RunEnd(uint64_t K) const
{
    auto it = runs_.upper_bound(K);
    // With [2,5), RunEnd(3) is 5 and RunBegin(3) is 2; for a K before every run, each returns K.
    return it == runs_.begin() ? K : std::prev(it)->second;
}

uint64_t TClusterSet::RunBegin(uint64_t K) const
{
    auto it = runs_.upper_bound(K);
    return it == runs_.begin() ? K : std::prev(it)->first;
}
