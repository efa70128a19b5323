// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// FAT and exFAT directory entries read from the sectors of a medium, in use
// or deleted. A sector is taken as a directory sector only when every entry
// in it, up to the folder's end mark, is well formed; the names, sizes,
// first clusters and times of its files and folders come out of it, long
// names and exFAT entry sets checked against their checksums. Entries that
// go on into the next sector (a long name, an entry set) are followed there
// when that sector comes next.
#include <cstdint>
#include <string>
#include <vector>

#include "remains/EntryTime.h"

enum TEntryFlag : uint8_t {
    EntryDeleted = 1u << 0,       // the entry was deleted (its file's clusters were freed)
    EntryLongName = 1u << 1,      // the name is a FAT long name
    EntryFirstCharLost = 1u << 2, // a deleted short name whose first character is lost: shown as "_"
    EntryDirectory = 1u << 3,     // a folder
    EntryInOnePiece = 1u << 4,    // exFAT: the file's clusters follow one another
    EntryExFat = 1u << 5,         // an exFAT entry set (else a FAT entry)
};

struct TDirectoryEntry {
    std::string Name;          // UTF-8
    uint32_t FirstCluster = 0; // 0: no clusters
    uint64_t Size = 0;         // bytes; for exFAT the data length
    TEntryTime Modified;
    uint8_t Flags = 0;         // TEntryFlag
    uint64_t Sector = 0;       // the medium sector of its short entry or File entry
};

// How a directory sector read.
enum class TDirectoryKind : uint8_t { None, Fat, ExFat };

struct TDirectorySector {
    TDirectoryKind Kind = TDirectoryKind::None;
    // FAT: the sector opens with the "." and ".." entries of a folder's
    // first cluster; Self and Parent are the clusters they name (Parent 0:
    // the root folder).
    bool Dots = false;
    uint32_t Self = 0;
    uint32_t Parent = 0;
    // Every slot holds an entry: the folder goes on after this sector.
    bool Full = false;
};

class TDirectoryReader {
public:
    explicit TDirectoryReader(uint32_t BytesPerSector) : bytesPerSector_(BytesPerSector) {}

    // Reads the sector at medium sector Number as directory entries; the
    // entries found are appended to Found. Kind None: not a directory sector
    // (nothing is taken from it).
    TDirectorySector Read(const uint8_t* Sector, uint64_t Number, std::vector<TDirectoryEntry>& Found);
    // The medium sector that would complete an entry begun in the last
    // sector read; UINT64_MAX: none.
    uint64_t Expecting() const { return expecting_; }

private:
    struct TLongPart {
        uint8_t Ordinal;  // without the last-part bit; 0 for a deleted part
        uint8_t Checksum;
        bool Last;
        uint16_t Chars[13];
    };
    void ReadFat(const uint8_t* Sector, uint64_t Number, std::vector<TDirectoryEntry>& Found, TDirectorySector& Out);
    void FatShortEntry(const uint8_t* e, uint64_t Number, std::vector<TDirectoryEntry>& Found);
    void ReadExFat(const uint8_t* Sector, uint64_t Number, std::vector<TDirectoryEntry>& Found, TDirectorySector& Out);
    void ExFatSet(std::vector<TDirectoryEntry>& Found);
    void Reset();

    uint32_t bytesPerSector_;
    uint64_t expecting_ = UINT64_MAX;
    TDirectoryKind pendingKind_ = TDirectoryKind::None;
    // FAT: the long-name parts read so far, in the order they lie.
    std::vector<TLongPart> parts_;
    // exFAT: the entries of the set begun, and how many it has.
    std::vector<uint8_t> set_;
    size_t setEntries_ = 0;
    uint64_t setSector_ = 0;
};

// Whether the sector is well formed as FAT or exFAT directory entries.
TDirectoryKind DirectorySectorKind(const uint8_t* Sector, uint32_t BytesPerSector);

// The checksum of an 11-byte short name that its long-name parts carry.
uint8_t ShortNameChecksum(const uint8_t* Name);
// The checksum of an exFAT entry set of Entries 32-byte entries, with each
// entry's in-use bit taken as set (a deleted set keeps the checksum it had).
uint16_t EntrySetChecksum(const uint8_t* Set, size_t Entries);

// UTF-16 code units (up to the first 0, if any) as UTF-8; an unpaired
// surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const uint16_t* Units, size_t Count);
