// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// FAT12/16/32 boot sectors and exFAT boot sectors: how a volume's clusters
// lie on the medium, and where its root folder is.
#include <cstdint>

enum class TVolumeKind : uint8_t { Fat12, Fat16, Fat32, ExFat };
// "FAT12", "FAT16", "FAT32", "exFAT".
const char* VolumeKindName(TVolumeKind Kind);

struct TBootLayout {
    TVolumeKind Kind = TVolumeKind::Fat32;
    uint64_t Sector = 0;            // the medium sector the boot sector was found at
    uint32_t SectorsPerCluster = 0;
    uint64_t DataStart = 0;         // the medium sector where cluster 2 begins
    uint64_t VolumeSectors = 0;     // the volume's length in sectors
    uint32_t Clusters = 0;          // clusters in the data area
    uint32_t RootCluster = 0;       // FAT32 and exFAT: the root folder's first cluster
    uint64_t RootStart = 0;         // FAT12/16: the medium sector of the fixed root folder
    uint32_t RootSectors = 0;       // FAT12/16: its length
    // Where a copy of this boot sector lies, in sectors after the volume's
    // first (FAT32: the field that says so, usually 6; exFAT: 12); 0: none.
    // A boot sector found alone may be that copy, its volume then starting
    // BackupAt sectors earlier.
    uint32_t BackupAt = 0;

    bool operator==(const TBootLayout&) const = default;
    // The medium sector where cluster Cluster begins (Cluster >= 2).
    uint64_t ClusterSector(uint64_t Cluster) const { return DataStart + (Cluster - 2) * SectorsPerCluster; }
    // The same layout for a volume that begins Sectors earlier.
    TBootLayout ShiftedBack(uint64_t Sectors) const;
};

// A FAT12/16/32 or exFAT boot sector in Bytes, found at medium sector Sector
// of a medium with BytesPerSector-byte sectors (512 or more). false: not a
// boot sector of a volume on this medium's sector size. Every field is
// checked against the others, so random data and other boot code (a
// partition table, an NTFS boot sector) give false.
bool ReadBootSector(const uint8_t* Bytes, uint32_t BytesPerSector, uint64_t Sector, TBootLayout& Out);
