// SPDX-License-Identifier: GPL-3.0-or-later
// The remains reader on sectors written by hand: which sectors count as
// directory sectors, how long names and deleted entries read, how folders
// are put together, and entry times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "RemainsSupport.h"
#include "remains/DirectoryEntries.h"

namespace {

// A FAT12 volume at sector 0: cluster 2 begins at sector 64, one sector a
// cluster, so cluster N is sector 62 + N.
constexpr uint64_t DataStart = 64;
uint64_t ClusterSector(uint32_t Cluster) { return DataStart + Cluster - 2; }

struct Medium {
    std::string bytes = std::string(256 * 512, '\0');
    Medium() { Put(0, FatBootSector(256, DataStart, 1)); }
    void Put(uint64_t Sector, const std::string& Text) { bytes.replace(Sector * 512, Text.size(), Text); }
    void PutCluster(uint32_t Cluster, const std::string& Text) { Put(ClusterSector(Cluster), Text); }
};

// Short entries of small files, to fill slots.
std::string Fillers(int Count, uint32_t FirstCluster)
{
    std::string out;
    for (int i = 0; i < Count; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "FILL%04d   ", i);
        out += ShortEntry(std::string(name, 11), 0x20, FirstCluster + i, 100);
    }
    return out;
}

std::string Deleted(std::string Entries)
{
    for (size_t at = 0; at < Entries.size(); at += 32)
        Entries[at] = '\xE5';
    return Entries;
}

bool RunningOnWindows()
{
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

} // namespace

TEST(RemainsSectors, OnlyWellFormedSectorsReadAsDirectoryEntries)
{
    const std::string dots = DotEntries(3, 0);
    struct Case {
        const char* What;
        std::string Sector;
        TDirectoryKind Kind;
    };
    std::string text;
    while (text.size() < 512)
        text += "The quick brown fox jumps over the lazy dog. 0123456789 ";
    std::string fat(512, '\0');
    for (size_t i = 0; i < 512; i += 4) // a FAT32 table: chains of clusters
        fat.replace(i, 4, std::string{char(i / 4 + 3), 0, 0, 0});
    std::string badAttribute = Sector(dots + ShortEntry("MVI_0001MOV", 0x20, 10, 5));
    badAttribute[64 + 11] = '\x40';
    std::string lowerCase = Sector(dots + ShortEntry("mvi_0001MOV", 0x20, 10, 5));
    std::string badTime = Sector(dots + ShortEntry("MVI_0001MOV", 0x20, 10, 5, (41 << 9) | (13 << 5) | 1));
    std::string garbageAfter = Sector(dots + ShortEntry("MVI_0001MOV", 0x20, 10, 5) + std::string(32, '\x11'));
    std::string endThenGarbage = Sector(dots + std::string(32, '\0') + std::string(32, '\x11'));
    const std::vector<Case> cases = {
        {"zeros", std::string(512, '\0'), TDirectoryKind::None},
        {"0xFF", std::string(512, '\xFF'), TDirectoryKind::None},
        {"text", text.substr(0, 512), TDirectoryKind::None},
        {"a FAT", fat, TDirectoryKind::None},
        {"a boot sector", FatBootSector(256, 64, 1), TDirectoryKind::None},
        {"an attribute with reserved bits", badAttribute, TDirectoryKind::None},
        {"a lower-case short name", lowerCase, TDirectoryKind::None},
        {"month 13", badTime, TDirectoryKind::None},
        {"garbage before the end mark", garbageAfter, TDirectoryKind::None},
        {"dots and a file", Sector(dots + ShortEntry("MVI_0001MOV", 0x20, 10, 5)), TDirectoryKind::Fat},
        {"anything after the end mark", endThenGarbage, TDirectoryKind::Fat},
        {"deleted entries only", Sector(Deleted(ShortEntry("MVI_0001MOV", 0x20, 10, 5))), TDirectoryKind::Fat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(DirectorySectorKind(reinterpret_cast<const uint8_t*>(c.Sector.data()), 512), c.Kind);
    }
    // Random bytes: not one sector in a hundred thousand.
    std::mt19937 random(7);
    std::string sector(512, '\0');
    int taken = 0;
    for (int i = 0; i < 100000; ++i) {
        for (char& b : sector)
            b = static_cast<char>(random());
        taken += DirectorySectorKind(reinterpret_cast<const uint8_t*>(sector.data()), 512) != TDirectoryKind::None;
    }
    EXPECT_EQ(taken, 0);
}

// Long names hold only where their parts follow one another and carry the
// short entry's checksum; a deleted short name gets its first character
// from its long name, else "_".
TEST(RemainsSectors, LongNamesAndDeletedEntriesReadAsTheyWereWritten)
{
    const std::string sfn = ShortEntry("HOLIDA~1MOV", 0x20, 10, 5000);
    const std::string lfn = LongEntries("holiday by the sea.mov", "HOLIDA~1MOV");
    std::string brokenSequence = lfn;
    brokenSequence.erase(32, 32); // the middle part is missing
    struct Case {
        const char* What;
        std::string Entries;
        std::string Name;
        uint8_t Flags;
    };
    const std::vector<Case> cases = {
        {"in use", lfn + sfn, "holiday by the sea.mov", EntryLongName},
        {"the checksum of another short name", LongEntries("holiday by the sea.mov", "HOLIDA~2MOV") + sfn,
         "HOLIDA~1.MOV", 0},
        {"a part missing", brokenSequence + sfn, "HOLIDA~1.MOV", 0},
        {"deleted", Deleted(lfn + sfn), "holiday by the sea.mov", EntryDeleted | EntryLongName},
        {"deleted, its long name another's", Deleted(LongEntries("x.mov", "X       MOV") + sfn), "_OLIDA~1.MOV",
         EntryDeleted | EntryFirstCharLost},
        {"deleted, no long name", Deleted(ShortEntry("MVI_0001MOV", 0x20, 10, 5000)), "_VI_0001.MOV",
         EntryDeleted | EntryFirstCharLost},
        {"lower case by the case bits", ShortEntry("CLIP    MOV", 0x20, 10, 5000, 0x52CF, 0x528F, 0x18), "clip.mov",
         0},
        {"a short name in code page 437", ShortEntry("\x84" "BER    MOV", 0x20, 10, 5000), "\xC3\xA4" "BER.MOV", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Medium m;
        m.PutCluster(3, Sector(DotEntries(3, 0) + c.Entries));
        const TDirectoryRemains r = ReadRemains(m.bytes);
        const TRemainsName n = OneNameAt(r, ClusterSector(10));
        EXPECT_EQ(n.Parts, (std::vector<std::string>{"(folder at cluster 3)", c.Name}));
        EXPECT_EQ(n.Flags, c.Flags);
        EXPECT_EQ(n.Size, 5000u);
        EXPECT_EQ(n.EntrySector, ClusterSector(3));
    }
}

// A long name that begins at the end of one sector holds only when its short
// entry opens the very next one; a later cluster of a folder belongs to it
// when it follows a full cluster of it.
TEST(RemainsSectors, EntriesAcrossSectorsAndFoldersAcrossClusters)
{
    // Cluster 3: ".", "..", 12 files, then the long name's two parts.
    const std::string head = DotEntries(3, 0) + Fillers(12, 100);
    const std::string lfn = LongEntries("holiday by the sea.mov", "HOLIDA~1MOV");
    ASSERT_EQ(head.size() + lfn.size(), 512u);
    const std::string sfn = ShortEntry("HOLIDA~1MOV", 0x20, 10, 5000);
    {
        Medium m;
        m.Put(32, Sector(ShortEntry("DCIM       ", 0x10, 3, 0))); // the fixed root folder
        m.PutCluster(3, head + lfn);
        m.PutCluster(4, Sector(sfn));
        const TDirectoryRemains r = ReadRemains(m.bytes);
        const TRemainsName n = OneNameAt(r, ClusterSector(10));
        EXPECT_EQ(n.Parts, (std::vector<std::string>{"DCIM", "holiday by the sea.mov"}));
        EXPECT_TRUE(n.FolderNamed);
        EXPECT_EQ(OneNameAt(r, ClusterSector(100)).Path(), "DCIM/FILL0000");
    }
    {
        // The short entry two sectors on: no long name, and its cluster
        // follows none of a folder.
        Medium m;
        m.PutCluster(3, head + lfn);
        m.PutCluster(5, Sector(sfn));
        const TDirectoryRemains r = ReadRemains(m.bytes);
        const TRemainsName n = OneNameAt(r, ClusterSector(10));
        EXPECT_EQ(n.Parts, (std::vector<std::string>{"(folder at cluster 5)", "HOLIDA~1.MOV"}));
        EXPECT_FALSE(n.FolderNamed);
    }
    {
        // After a cluster that is not full, the next is not the folder's.
        Medium m;
        m.PutCluster(3, Sector(DotEntries(3, 0) + Fillers(3, 100)));
        m.PutCluster(4, Sector(sfn));
        const TDirectoryRemains r = ReadRemains(m.bytes);
        EXPECT_EQ(OneNameAt(r, ClusterSector(10)).Path(), "(folder at cluster 4)/HOLIDA~1.MOV");
        EXPECT_EQ(OneNameAt(r, ClusterSector(100)).Path(), "(folder at cluster 3)/FILL0000");
    }
}

// Folder paths go up through ".." entries and the names in the parents; a
// loop of links ends the path there, unnamed.
TEST(RemainsSectors, FolderPathsFollowTheirLinksAndStopAtLoops)
{
    Medium m;
    // DCIM (3) in the root; 100MEDIA (4) in DCIM; a deleted folder (5) in
    // 100MEDIA; two folders (6, 7) that name each other as parents.
    m.Put(64 - 32, Sector(ShortEntry("DCIM       ", 0x10, 3, 0))); // the fixed root folder
    m.PutCluster(3, Sector(DotEntries(3, 0) + ShortEntry("100MEDIA   ", 0x10, 4, 0)));
    m.PutCluster(4, Sector(DotEntries(4, 3) + ShortEntry("MVI_0001MOV", 0x20, 20, 10) +
                           Deleted(ShortEntry("OLD        ", 0x10, 5, 0))));
    m.PutCluster(5, Sector(DotEntries(5, 4) + ShortEntry("MVI_0002MOV", 0x20, 21, 10)));
    m.PutCluster(6, Sector(DotEntries(6, 7) + ShortEntry("B          ", 0x10, 7, 0) +
                           ShortEntry("MVI_0003MOV", 0x20, 22, 10)));
    m.PutCluster(7, Sector(DotEntries(7, 6) + ShortEntry("A          ", 0x10, 6, 0)));
    const TDirectoryRemains r = ReadRemains(m.bytes);
    EXPECT_EQ(OneNameAt(r, ClusterSector(20)).Path(), "DCIM/100MEDIA/MVI_0001.MOV");
    const TRemainsName old = OneNameAt(r, ClusterSector(21));
    EXPECT_EQ(old.Path(), "DCIM/100MEDIA/_LD/MVI_0002.MOV");
    EXPECT_FALSE(old.FolderNamed); // a folder's first character is lost
    const TRemainsName loop = OneNameAt(r, ClusterSector(22));
    EXPECT_EQ(loop.Parts.back(), "MVI_0003.MOV");
    EXPECT_FALSE(loop.FolderNamed);
    EXPECT_LE(loop.Parts.size(), 33u);
    EXPECT_NE(r.GridNote().find("FAT12 entries: clusters of 1 sector(s), cluster 2 at sector 64, from the boot sector at sector 0, "
                                 "borne out by 5 folder(s)"),
              std::string::npos)
        << r.GridNote();
}

// Without a boot sector, or with one whose grid the folders contradict (the
// card was formatted again with another cluster size), the folders' own "."
// entries give the grid.
TEST(RemainsSectors, FoldersGiveTheGridWhereNoBootSectorFits)
{
    for (bool boot : {false, true}) {
        SCOPED_TRACE(boot ? "a boot sector of another grid" : "no boot sector");
        std::string bytes(512 * 512, '\0');
        if (boot)
            bytes.replace(0, 512, FatBootSector(512, 40, 8));
        // Clusters of 4 sectors from sector 100: cluster N at 100 + 4 (N - 2).
        auto at = [](uint32_t cluster) { return 100 + 4 * uint64_t(cluster - 2); };
        bytes.replace(at(5) * 512, 512, Sector(DotEntries(5, 0) + ShortEntry("A          ", 0x10, 9, 0)));
        bytes.replace(at(9) * 512, 512, Sector(DotEntries(9, 5) + ShortEntry("MVI_0001MOV", 0x20, 30, 10)));
        const TDirectoryRemains r = ReadRemains(bytes);
        EXPECT_EQ(OneNameAt(r, at(30)).Path(), "(folder at cluster 5)/A/MVI_0001.MOV");
        EXPECT_NE(r.GridNote().find("from the folders' own entries, borne out by"), std::string::npos) << r.GridNote();
    }
}

TEST(RemainsSectors, EntryTimesReadAndConvert)
{
    struct Case {
        TEntryTime Time;
        const char* Text;
        int64_t Unix; // with TZ=UTC where the offset is not known
    };
    const uint16_t date = (41 << 9) | (6 << 5) | 15; // 2021-06-15
    const uint16_t time = (10 << 11) | (20 << 5) | 15; // 10:20:30
    const std::vector<Case> cases = {
        {{date, time, 0, 0}, "2021-06-15T10:20:30", 1623752430},
        {{date, time, 125, 0x80 | 8}, "2021-06-15T10:20:31.25+02:00", 1623752431 - 7200},
        {{date, time, 0, 0x80 | (128 - 22)}, "2021-06-15T10:20:30-05:30", 1623752430 + 19800},
        {{(44 << 9) | (2 << 5) | 29, 0, 0, 0x80}, "2024-02-29T00:00:00+00:00", 1709164800},
        {{(43 << 9) | (2 << 5) | 29, 0, 0, 0}, "", 0},      // no 29 February in 2023
        {{(41 << 9) | (13 << 5) | 1, 0, 0, 0}, "", 0},      // month 13
        {{date, (24 << 11), 0, 0}, "", 0},                  // hour 24
        {{date, time, 200, 0}, "", 0},                      // 2 seconds of hundredths
        {{0, 0, 0, 0}, "", 0},                              // no date
    };
#ifndef _WIN32
    // A time without its offset is this computer's local time: here UTC.
    const char* zone = std::getenv("TZ");
    const std::string saved = zone ? zone : "";
    setenv("TZ", "UTC", 1);
    tzset();
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(c.Time.Text(), c.Text);
        int64_t seconds = 0;
        uint32_t nanoseconds = 0;
        EXPECT_EQ(c.Time.UnixTime(seconds, nanoseconds), *c.Text != 0);
        if (*c.Text && (c.Time.OffsetKnown() || !RunningOnWindows())) {
            EXPECT_EQ(seconds, c.Unix);
            EXPECT_EQ(nanoseconds, (c.Time.Centis % 100) * 10000000u);
        }
    }
#ifndef _WIN32
    if (zone)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
#endif
}
