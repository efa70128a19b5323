// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a medium's file systems still say about its files after a quick
// format or a deletion: boot sectors (where the clusters lie) and the
// directory entries left in the data area (names, folders, sizes, first
// clusters, times). It is shown the sectors of a scan as they are read, in
// medium order, and never reads the medium itself; after the scan it settles
// where each folder's clusters lie and answers, for a medium sector, which
// entries name a file whose first cluster begins there.
//
// Nothing in it is taken on trust: a directory sector must be well formed
// throughout, long names and exFAT entry sets must match their checksums,
// a cluster grid from a boot sector must be borne out by the folders' own
// "." entries where there are any (else the folders give the grid), and
// folder paths are followed only as far as their links hold. Its memory is
// bounded: beyond MaxEntries entries (or MaxNameBytes bytes of names) the
// rest are counted, not kept.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "remains/BootSector.h"
#include "remains/DirectoryEntries.h"

// What the first bytes of a directory sector may be: a FAT short entry's
// first character (0xE5 deleted, 0x05, "." of a folder's own entry), a long
// name part's number (0xE5 deleted), an exFAT sector's first entry (a File
// entry, in use or deleted, or the bitmap, up-case or label entry of a root
// folder; a sector that opens inside an entry set is read because the one
// before began it) and its second entry.
namespace remains_lead {
inline constexpr uint8_t Short = 1, Long = 2, ExFatFirst = 4, ExFatSecond = 8;
constexpr std::array<uint8_t, 256> Table()
{
    std::array<uint8_t, 256> t{};
    for (int b = 0x21; b < 256; ++b) {
        const bool refused = b == '"' || (b >= '*' && b <= ',') || b == '/' || (b >= ':' && b <= '?') ||
                             (b >= '[' && b <= ']') || b == '|' || (b >= 'a' && b <= 'z') || b == 0x7F;
        if (!refused)
            t[b] = Short;
    }
    t[0x05] = t['.'] = Short;
    for (int b = 0x01; b <= 0x14; ++b)
        t[b] |= Long;
    for (int b = 0x41; b <= 0x54; ++b)
        t[b] |= Long;
    t[0xE5] |= Long;
    for (int b : {0x81, 0x82, 0x83, 0x85, 0x05})
        t[b] |= ExFatFirst;
    for (int b : {0xC0, 0x40, 0x81, 0x82, 0x83, 0x85, 0x05, 0xA0, 0xA1, 0xA2})
        t[b] |= ExFatSecond;
    return t;
}
inline constexpr std::array<uint8_t, 256> Bytes = Table();
} // namespace remains_lead

// What an entry says of a file that begins at a medium sector.
struct TRemainsName {
    // The folders from the root down and the file's name; a folder whose
    // name is lost is "(folder at cluster N)".
    std::vector<std::string> Parts;
    std::string Path() const; // the parts joined by "/"
    uint64_t Size = 0;
    TEntryTime Modified;
    uint8_t Flags = 0;           // TEntryFlag
    bool FolderNamed = true;     // every folder on the path has its whole name
    std::string System;          // "FAT12", "FAT16", "FAT32", "FAT" (kind not known), "exFAT"
    uint64_t EntrySector = 0;    // where the entry lies
    // In words, for a report, with Base added to the sector number: "a
    // deleted FAT32 long name at sector 123".
    std::string Source(uint64_t Base = 0) const;
};

// A folder with entries, for the log.
struct TRemainsFolder {
    std::string Path;
    uint64_t FirstSector = 0; // where its first entry lies
    uint32_t Files = 0;
    uint32_t Deleted = 0;     // of those, deleted
};

class TDirectoryRemains {
public:
    static constexpr size_t MaxEntries = 1u << 17;
    static constexpr size_t MaxNameBytes = 4u << 20;
    static constexpr size_t MaxBootSectors = 16;
    static constexpr size_t MaxDirectorySectors = 1u << 18;
    static constexpr size_t MaxDotSectors = 1u << 16;

    // Forgets everything; the medium has BytesPerSector-byte sectors (FAT and
    // exFAT need 512 or more: on smaller ones nothing is looked at).
    void Start(uint32_t BytesPerSector);

    // Whether the sector at medium sector Number may be a boot sector or hold
    // directory entries, or completes an entry begun in the sector before:
    // a few byte tests, so that a scan may ask it of every sector. Sector
    // holds 512 bytes or more.
    bool Wants(const uint8_t* Sector, uint64_t Number) const
    {
        return MayHold(Sector) || Number == reader_.Expecting();
    }
    // The same without the entry begun: the byte tests alone, in the order
    // that turns most data sectors away soonest.
    static bool MayHold(const uint8_t* Sector)
    {
        using namespace remains_lead;
        if ((Sector[12] & 0xE7) == 0) {
            // A FAT entry's case byte: its attribute and name may tell.
            const uint8_t lead = remains_lead::Bytes[Sector[0]];
            const uint8_t attribute = Sector[11];
            if (attribute == 0x0F ? (lead & Long) != 0
                                  : (lead & Short) && (attribute & 0xC0) == 0 && Sector[1] >= 0x20 && Sector[10] >= 0x20)
                return true;
        }
        if ((remains_lead::Bytes[Sector[0]] & ExFatFirst) && (remains_lead::Bytes[Sector[32]] & ExFatSecond))
            return true;
        uint16_t signature;
        std::memcpy(&signature, Sector + 510, 2);
        return signature == (0x55 | 0xAA << 8) ? true : false;
    }
    // Looks at each of Count sectors from Buffer that it wants (the first is
    // at medium sector First): the scan's one call for a chunk read. true: a
    // boot sector was among them.
    bool LookAt(const uint8_t* Buffer, uint64_t First, uint32_t Count);

    enum class TSeen : uint8_t { Nothing, BootSector, Directory };
    // Looks at the sector (sectors come in medium order). A boot sector is
    // kept (BootSectors()); a directory sector's entries are kept.
    TSeen Look(const uint8_t* Sector, uint64_t Number);

    // The boot sectors seen (the first MaxBootSectors).
    const std::vector<TBootLayout>& BootSectors() const { return boots_; }
    uint64_t EntriesSeen() const { return entriesSeen_; }
    uint64_t EntriesDropped() const { return entriesDropped_; }

    // After the scan: settles the cluster grids of the FAT and the exFAT
    // entries found, the folders and their paths. Call once, before the
    // questions below.
    void Settle();
    // How the cluster grids of the entries were found, for the log, with
    // Base added to sector numbers (empty when there are no entries).
    std::string GridNote(uint64_t Base = 0) const;
    // The folders that hold file entries, by path.
    std::vector<TRemainsFolder> Folders() const;
    // The file entries whose first cluster begins at the medium sector.
    std::vector<TRemainsName> NamesAt(uint64_t Sector) const;
    // How many file entries could be placed on the medium.
    size_t Placed() const { return bySector_.size(); }

private:
    struct TStored {
        uint64_t Sector;
        uint64_t Size;
        uint32_t FirstCluster;
        uint32_t NameAt;
        uint16_t NameBytes;
        uint16_t Date, Time;
        uint8_t Centis, UtcOffset;
        uint8_t Flags;
    };
    struct TDirSector {
        uint64_t Sector;
        bool ExFat;
        bool Full;
    };
    struct TDots {
        uint64_t Sector;
        uint32_t Self, Parent;
    };
    struct TGrid {
        bool Known = false;
        TBootLayout Layout;
        std::string How;         // "the boot sector at sector ", "the folders' own entries"
        bool FromSector = false; // How ends with the sector Layout.Sector + Backup
        uint64_t Backup = 0;
        int Folders = 0;         // folders that bear it out
    };
    // A folder of one family, by its first cluster (0: the root).
    struct TFolderKey {
        bool ExFat;
        uint32_t Cluster;
        auto operator<=>(const TFolderKey&) const = default;
    };

    void Keep(const TDirectoryEntry& Entry);
    void ChooseFatGrid();
    void ChooseExFatGrid();
    // How well the folders found fit a grid: each folder whose own entries
    // lie where the grid puts its first cluster. Folders: how many folders
    // that is (some count twice: by their "." entry and by their name).
    int Score(const TBootLayout& Layout, bool ExFat, int* Folders = nullptr) const;
    bool IsDirSector(uint64_t Sector, bool ExFat, bool* Full = nullptr) const;
    bool ClusterHasDirSector(const TGrid& Grid, uint32_t Cluster, bool ExFat) const;
    // The folder whose entries lie in the sector; false: not placed.
    bool FolderOfSector(uint64_t Sector, bool ExFat, TFolderKey& Folder) const;
    TFolderKey FolderOfCluster(uint32_t Cluster, bool ExFat) const;
    const TStored* NamingEntry(const TFolderKey& Folder) const;
    // The folder parts from the root down; false where a name is lost.
    bool FolderParts(const TFolderKey& Folder, std::vector<std::string>& Parts) const;
    std::string NameOf(const TStored& Entry) const { return names_.substr(Entry.NameAt, Entry.NameBytes); }
    TRemainsName Describe(const TStored& Entry) const;


    uint32_t bytesPerSector_ = 512;
    TDirectoryReader reader_{512};
    std::vector<TBootLayout> boots_;
    std::vector<TStored> entries_;
    std::string names_;
    std::vector<TDirSector> dirSectors_;
    std::vector<TDots> dots_;
    std::vector<TDirectoryEntry> found_; // reused for each sector
    uint64_t entriesSeen_ = 0;
    uint64_t entriesDropped_ = 0;
    TGrid fat_, exfat_;
    // File entries by the medium sector of their first cluster, sorted.
    std::vector<std::pair<uint64_t, uint32_t>> bySector_;
    // Folder entries of each family by first cluster, sorted.
    std::vector<std::pair<uint32_t, uint32_t>> fatFolders_, exfatFolders_;
    // exFAT folders stored in one piece: first cluster and the cluster after.
    std::vector<std::pair<uint32_t, uint64_t>> exfatExtents_;
    std::string fatSystem_ = "FAT";
};
