// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The medium's cluster size and where its cluster grid begins: from a
// surviving FAT or exFAT boot sector, else from how the file starts found lie
// relative to one another (each file begins on a cluster).
#include <cstdint>

#include "recovery/RunResult.h"
#include "remains/BootSector.h"

// The cluster grid of a FAT12/16/32 or exFAT boot sector read by the
// remains layer (remains/BootSector.h): the cluster size in sectors and the
// sector where cluster 2 begins.
TClusterGeometry ClusterGeometryOf(const TBootLayout& Boot);
// A boot sector in Bytes, found at sector Sector (of a medium with
// BytesPerSector-byte sectors), as a cluster grid. false: not a boot sector
// this can use.
bool ReadBootSector(const uint8_t* Bytes, uint32_t BytesPerSector, uint64_t Sector, TClusterGeometry& Out);

// Counts where file starts lie, for the cluster sizes a medium may have
// (1 to MaxSectors sectors, powers of two), without keeping the starts.
class TStartAlignment {
public:
    static constexpr uint32_t MaxSectors = 256; // 128 KiB clusters on 512-byte sectors
    void Add(uint64_t Sector);
    uint64_t Starts() const { return starts_; }
    // The largest cluster size on which nearly every start lies (at least
    // MinStarts starts, MinShare of them on one grid); none when the starts
    // do not tell.
    TClusterGeometry Geometry() const;
    // Whether nearly every start lies on the grid of Clusters.
    bool Fits(const TClusterGeometry& Clusters) const;

    static constexpr uint64_t MinStarts = 6;
    static constexpr double MinShare = 0.9;

private:
    // bins_[k] counts starts by their sector modulo 2^k, at offset 2^k - 1.
    uint64_t bins_[2 * MaxSectors - 1] = {};
    uint64_t starts_ = 0;
};

// The cluster grid the run goes by: the boot sector's where it fits the
// starts (or there are too few starts to tell), else the starts' own grid
// (with the boot sector's size where the starts agree with it on a shifted
// grid, as for a backup boot sector), else the boot sector's, else none.
TClusterGeometry ChooseClusterGeometry(const TClusterGeometry& Boot, const TStartAlignment& Starts,
                                       uint32_t BytesPerSector);
