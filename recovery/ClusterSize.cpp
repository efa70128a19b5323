// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/ClusterSize.h"

#include <bit>
#include <cstring>
#include <string>

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool ReadExFat(const uint8_t* b, uint32_t BytesPerSector, uint64_t Sector, TClusterGeometry& Out)
{
    const uint8_t sectorShift = b[108];
    const uint8_t clusterShift = b[109];
    const uint32_t heapOffset = Le32(b + 88);
    const uint32_t clusterCount = Le32(b + 92);
    if (sectorShift < 9 || sectorShift > 12 || (1u << sectorShift) != BytesPerSector)
        return false;
    if (clusterShift > 25 - sectorShift || heapOffset == 0 || clusterCount == 0 || b[110] == 0 || b[110] > 2)
        return false;
    Out.SectorsPerCluster = 1u << clusterShift;
    Out.Origin = Sector + heapOffset;
    Out.Source = "the exFAT boot sector at sector ";
    return true;
}

bool ReadFat(const uint8_t* b, uint32_t BytesPerSector, uint64_t Sector, TClusterGeometry& Out)
{
    if (!(b[0] == 0xEB && b[2] == 0x90) && b[0] != 0xE9)
        return false;
    const uint16_t bytesPerSector = Le16(b + 11);
    const uint8_t sectorsPerCluster = b[13];
    const uint16_t reserved = Le16(b + 14);
    const uint8_t fats = b[16];
    const uint16_t rootEntries = Le16(b + 17);
    const uint8_t media = b[21];
    uint32_t fatSize = Le16(b + 22);
    const bool fat32 = fatSize == 0;
    if (fat32)
        fatSize = Le32(b + 36);
    const uint32_t totalSectors = Le16(b + 19) != 0 ? Le16(b + 19) : Le32(b + 32);
    if (bytesPerSector != BytesPerSector || !std::has_single_bit(unsigned(sectorsPerCluster)) || reserved == 0 ||
        fats == 0 || fats > 2 || (media != 0xF0 && media < 0xF8) || fatSize == 0 || totalSectors == 0)
        return false;
    if (fat32 && rootEntries != 0)
        return false;
    const uint64_t rootSectors = (uint64_t(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector;
    const uint64_t dataStart = reserved + uint64_t(fats) * fatSize + rootSectors;
    if (dataStart >= totalSectors)
        return false;
    Out.SectorsPerCluster = sectorsPerCluster;
    Out.Origin = Sector + dataStart;
    Out.Source = fat32 ? "the FAT32 boot sector at sector " : "the FAT boot sector at sector ";
    return true;
}

} // namespace

bool ReadBootSector(const uint8_t* Bytes, uint32_t BytesPerSector, uint64_t Sector, TClusterGeometry& Out)
{
    if (BytesPerSector < 512 || Bytes[510] != 0x55 || Bytes[511] != 0xAA)
        return false;
    TClusterGeometry g;
    const bool found = std::memcmp(Bytes + 3, "EXFAT   ", 8) == 0 ? ReadExFat(Bytes, BytesPerSector, Sector, g)
                                                                    : ReadFat(Bytes, BytesPerSector, Sector, g);
    if (!found)
        return false;
    g.Source += std::to_string(Sector);
    g.OriginIsDataStart = true;
    Out = g;
    return true;
}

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
    if (Boot.Known() && (Starts.Starts() < TStartAlignment::MinStarts || Starts.Fits(Boot)))
        return Boot;
    const TClusterGeometry fromStarts = Starts.Geometry();
    if (!fromStarts.Known())
        return Boot;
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
