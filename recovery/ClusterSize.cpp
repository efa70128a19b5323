// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/ClusterSize.h"

#include <string>

// The grid starts at the volume's data start; Source names the boot sector's kind and its sector
// number for the report.
TClusterGeometry ClusterGeometryOf(const TBootLayout& Boot)
{
    TClusterGeometry g;
    g.SectorsPerCluster = Boot.SectorsPerCluster;
    g.Origin = Boot.DataStart;
    g.OriginIsDataStart = true;
    g.Source = std::string(Boot.Kind == TVolumeKind::ExFat   ? "the exFAT boot sector at sector "
                           : Boot.Kind == TVolumeKind::Fat32 ? "the FAT32 boot sector at sector "
                                                             : "the FAT boot sector at sector ") +
               std::to_string(Boot.Sector);
    return g;
}

// On failure Out is left as it was.
bool ReadBootSector(const uint8_t* Bytes, uint32_t BytesPerSector, uint64_t Sector, TClusterGeometry& Out)
{
    TBootLayout boot;
    if (!::ReadBootSector(Bytes, BytesPerSector, Sector, boot))
        return false;
    Out = ClusterGeometryOf(boot);
    return true;
}

// The bins for size s sit at s-1 to 2s-2, one per residue. Sector 13 counts in bin 0 (size 1), bin
// 2 (size 2, residue 1), bin 4 (size 4, residue 1), bin 12 (size 8, residue 5), and so on up to
// MaxSectors.
void TStartAlignment::Add(uint64_t Sector)
{
    ++starts_;
    for (uint32_t size = 1; size <= MaxSectors; size <<= 1)
        ++bins_[size - 1 + (Sector & (size - 1))];
}

TClusterGeometry TStartAlignment::Geometry() const
{
    TClusterGeometry g;
    if (starts_ < MinStarts)
        return g;
    // Sizes go largest first because starts on a large grid also lie on every smaller one, so a
    // small size would always pass. Ties go to the first residue with the most starts, and size 1
    // is never chosen.
    for (uint32_t size = MaxSectors; size >= 2; size >>= 1) {
        uint64_t best = 0, residue = 0;
        for (uint32_t r = 0; r < size; ++r)
            if (bins_[size - 1 + r] > best) {
                best = bins_[size - 1 + r];
                residue = r;
            }
        if (static_cast<double>(best) >= MinShare * static_cast<double>(starts_)) {
            g.SectorsPerCluster = size;
            g.Origin = residue;
            g.Source = "how the " + std::to_string(starts_) + " file starts lie";
            return g;
        }
    }
    return g;
}

bool TStartAlignment::Fits(const TClusterGeometry& Clusters) const
{
    if (!Clusters.Known() || Clusters.SectorsPerCluster > MaxSectors)
        return false;
    const uint32_t size = Clusters.SectorsPerCluster;
    const uint64_t n = bins_[size - 1 + (Clusters.Origin & (size - 1))];
    return static_cast<double>(n) >= MinShare * static_cast<double>(starts_);
}

TClusterGeometry ChooseClusterGeometry(const TClusterGeometry& Boot, const TStartAlignment& Starts,
                                       uint32_t BytesPerSector)
{
    (void)BytesPerSector;
    // The boot sector wins when there are too few starts to judge it, or when enough of them lie
    // on its grid.
    if (Boot.Known() && (Starts.Starts() < TStartAlignment::MinStarts || Starts.Fits(Boot)))
        return Boot;
    const TClusterGeometry fromStarts = Starts.Geometry();
    if (!fromStarts.Known())
        return Boot;
    // For example, if the boot sector says 8 sectors and the starts lie on 16 at residue 11, the
    // result keeps 8 with origin 3.
    if (Boot.Known() && Boot.SectorsPerCluster <= TStartAlignment::MaxSectors &&
        fromStarts.SectorsPerCluster >= Boot.SectorsPerCluster) {
        // The starts lie on the boot sector's size, on a grid shifted from
        // where it says (a backup boot sector, a moved partition).
        TClusterGeometry g = Boot;
        g.Origin = fromStarts.Origin % Boot.SectorsPerCluster;
        g.OriginIsDataStart = false;
        g.Source = Boot.Source + ", on the grid of " + fromStarts.Source;
        return g;
    }
    return fromStarts;
}
