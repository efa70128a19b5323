// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small exFAT volume written in memory for tests (no mkfs.exfat here): a
// boot region (and its backup), a cluster heap of 4 KiB clusters, a root
// folder with its bitmap, up-case and label entries, folders and files with
// entry sets as a system writes them, in use or deleted. Only what a reader
// of directory remains looks at is filled in: the FAT and the bitmap stay
// zero. A quick format writes a new boot region and an empty root folder
// and leaves the rest, as a camera's does.
#include <cstdint>
#include <string>
#include <vector>

struct TExFatEntry {
    bool Deleted = false;
    bool InOnePiece = true;   // the stream extension's no-FAT-chain flag
    bool BadChecksum = false; // the set's checksum is off by one
    uint16_t Date = (41 << 9) | (6 << 5) | 15; // 2021-06-15
    uint16_t Time = (10 << 11) | (20 << 5) | 15; // 10:20:30
    uint8_t Centis = 0;
    uint8_t UtcOffset = 0;    // bit 7: known; bits 0-6: quarters of an hour
    int64_t Size = -1;        // the size the entry gives; -1: the content's
};

class TExFatImage {
public:
    static constexpr uint32_t BytesPerSector = 512;
    static constexpr uint32_t SectorsPerCluster = 8;
    static constexpr uint32_t HeapOffset = 128;
    static constexpr uint32_t RootCluster = 4;

    // A volume of Sectors sectors that begins at medium sector Offset.
    explicit TExFatImage(uint32_t Sectors = 16384, uint32_t Offset = 0);

    // A folder entry set in Parent (a folder's first cluster) for a new
    // folder of one cluster; returns that cluster.
    uint32_t AddFolder(uint32_t Parent, const std::u16string& Name, const TExFatEntry& Entry = {});
    // Content in clusters that follow one another, and its entry set in
    // Parent; returns its first cluster.
    uint32_t AddFile(uint32_t Parent, const std::u16string& Name, const std::string& Content,
                     const TExFatEntry& Entry = {});
    // Content in clusters of its own that no entry names; returns the first.
    uint32_t AddData(const std::string& Content);
    // An entry set in Parent for a file whose content lies at FirstCluster.
    void AddEntry(uint32_t Parent, const std::u16string& Name, uint32_t FirstCluster, uint64_t Size, bool Folder,
                  const TExFatEntry& Entry);
    // A new boot region and FAT and an empty root folder.
    void QuickFormat();
    // Writes over the boot sector (its backup stays).
    void LoseBootSector();

    const std::string& Bytes() const { return bytes_; }
    uint64_t ClusterSector(uint32_t Cluster) const
    {
        return offset_ + HeapOffset + uint64_t(Cluster - 2) * SectorsPerCluster;
    }

private:
    void WriteBootRegion(uint64_t At);
    void FreshRoot();
    uint32_t NewClusters(uint64_t Bytes);

    std::string bytes_;
    uint32_t offset_;
    uint32_t sectors_;
    uint32_t clusterCount_;
    uint32_t nextCluster_ = RootCluster + 1;
    std::vector<size_t> slots_; // per folder cluster: its next free entry
};

// The entry-set checksum, written out here apart from the reader's own.
uint16_t ExFatSetChecksum(const uint8_t* Set, size_t Entries);
