// SPDX-License-Identifier: GPL-3.0-or-later
#include "remains/BootSector.h"

#include <bit>
#include <cstring>

#include "remains/Bytes.h"

const char* VolumeKindName(TVolumeKind Kind)
{
    switch (Kind) {
    case TVolumeKind::Fat12:
        return "FAT12";
    case TVolumeKind::Fat16:
        return "FAT16";
    case TVolumeKind::Fat32:
        return "FAT32";
    case TVolumeKind::ExFat:
        return "exFAT";
    }
    return "FAT";
}

// Copies the layout and moves every medium-sector position back by Sectors. Sectors is first
// clamped to Sector, so the boot sector never lands before medium sector 0. For example, Sector 3
// shifted back by 6 moves every position back by 3.
TBootLayout TBootLayout::ShiftedBack(uint64_t Sectors) const
{
    TBootLayout l = *this;
    if (Sectors > Sector)
        Sectors = Sector;
    l.Sector -= Sectors;
    l.DataStart -= Sectors;
    // RootStart stays 0 on FAT32 and exFAT layouts, which have no fixed root folder, so 0 is kept
    // rather than wrapped around.
    if (l.RootStart != 0)
        l.RootStart -= Sectors;
    return l;
}

namespace {

bool ReadExFat(const uint8_t* b, uint32_t BytesPerSector, uint64_t Sector, TBootLayout& Out)
{
    // The old BIOS parameter block's bytes are all zero on exFAT.
    for (int i = 11; i < 64; ++i)
        if (b[i] != 0)
            return false;
    // Both shifts are log2 values. The FAT offset, heap offset and volume length count sectors
    // from the volume's first sector.
    const uint8_t sectorShift = b[108];
    const uint8_t clusterShift = b[109];
    const uint32_t fatOffset = Le32(b + 80);
    const uint32_t heapOffset = Le32(b + 88);
    const uint32_t clusterCount = Le32(b + 92);
    const uint32_t rootCluster = Le32(b + 96);
    const uint64_t volumeLength = Le64(b + 72);
    // Sectors must be 512 to 4096 bytes and must match the medium's. For example, shift 9 means
    // 512 bytes.
    if (sectorShift < 9 || sectorShift > 12 || (1u << sectorShift) != BytesPerSector)
        return false;
    // This limits a cluster to 2^25 bytes, so with 512-byte sectors clusterShift can be at most
    // 16. Byte 110 is the FAT count and must be 1 or 2.
    if (clusterShift > 25 - sectorShift || heapOffset == 0 || clusterCount == 0 || b[110] == 0 || b[110] > 2)
        return false;
    if (fatOffset >= heapOffset)
        return false;
    // A length of 0 skips this test. Otherwise the heap must fit in the volume: heap offset 2048
    // plus 1000 clusters of 8 sectors needs at least 10048 sectors.
    if (volumeLength != 0 && volumeLength < heapOffset + (uint64_t(clusterCount) << clusterShift))
        return false;
    Out.Kind = TVolumeKind::ExFat;
    Out.SectorsPerCluster = 1u << clusterShift;
    Out.DataStart = Sector + heapOffset;
    Out.VolumeSectors = volumeLength;
    Out.Clusters = clusterCount;
    // A root cluster outside 2 to clusterCount+1 is stored as 0, meaning unknown.
    Out.RootCluster = rootCluster >= 2 && rootCluster - 2 < clusterCount ? rootCluster : 0;
    Out.BackupAt = 12;
    return true;
}

bool ReadFat(const uint8_t* b, uint32_t BytesPerSector, uint64_t Sector, TBootLayout& Out)
{
    // The sector must begin with a short jump followed by a NOP, or with a near jump.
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
    // The 16-bit total is used when it is nonzero; otherwise the 32-bit total is used.
    const uint32_t totalSectors = Le16(b + 19) != 0 ? Le16(b + 19) : Le32(b + 32);
    // The media byte must be 0xF0 or 0xF8 to 0xFF. There must be one or two FATs, and the cluster
    // size must be a power of two.
    if (bytesPerSector != BytesPerSector || !std::has_single_bit(unsigned(sectorsPerCluster)) || reserved == 0 ||
        fats == 0 || fats > 2 || (media != 0xF0 && media < 0xF8) || fatSize == 0 || totalSectors == 0)
        return false;
    if (fat32 && rootEntries != 0)
        return false;
    // The fixed root folder's size is rounded up to whole sectors. For example, 512 entries take
    // 16384 bytes, which is 32 sectors of 512 bytes.
    const uint64_t rootSectors = (uint64_t(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector;
    const uint64_t rootStart = reserved + uint64_t(fats) * fatSize;
    const uint64_t dataStart = rootStart + rootSectors;
    // This test also keeps the subtraction on the next line from wrapping.
    if (dataStart >= totalSectors)
        return false;
    const uint64_t clusters = (totalSectors - dataStart) / sectorsPerCluster;
    // The cluster count decides the FAT's kind; FAT32 says so by its zero
    // 16-bit FAT size.
    TVolumeKind kind = fat32 ? TVolumeKind::Fat32 : clusters < 4085 ? TVolumeKind::Fat12 : TVolumeKind::Fat16;
    Out.Kind = kind;
    Out.SectorsPerCluster = sectorsPerCluster;
    Out.DataStart = Sector + dataStart;
    Out.VolumeSectors = totalSectors;
    // The cluster count is capped at 0x0FFFFFF5 so that it fits the 32-bit field.
    Out.Clusters = static_cast<uint32_t>(clusters > 0x0FFFFFF5 ? 0x0FFFFFF5 : clusters);
    if (fat32) {
        Out.RootCluster = Le32(b + 44);
        const uint16_t backup = Le16(b + 50);
        // The backup position is kept only if it is inside the reserved area. Both 0 and 0xFFFF
        // mean there is no backup.
        Out.BackupAt = backup != 0 && backup != 0xFFFF && backup < reserved ? backup : 0;
    } else {
        Out.RootStart = Sector + rootStart;
        Out.RootSectors = static_cast<uint32_t>(rootSectors);
    }
    return true;
}

} // namespace

bool ReadBootSector(const uint8_t* Bytes, uint32_t BytesPerSector, uint64_t Sector, TBootLayout& Out)
{
    // The size test comes before bytes 510 and 511 are read. Those two bytes must hold the 0x55
    // 0xAA signature.
    if (BytesPerSector < 512 || Bytes[510] != 0x55 || Bytes[511] != 0xAA)
        return false;
    TBootLayout l;
    l.Sector = Sector;
    // The name field at offset 3 chooses which parser reads the sector. Each parser fills a local
    // copy, so Out is left unchanged whenever false is returned.
    const bool found = std::memcmp(Bytes + 3, "EXFAT   ", 8) == 0 ? ReadExFat(Bytes, BytesPerSector, Sector, l)
                                                                    : ReadFat(Bytes, BytesPerSector, Sector, l);
    if (!found)
        return false;
    Out = l;
    return true;
}
