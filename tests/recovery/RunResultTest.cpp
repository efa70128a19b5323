// SPDX-License-Identifier: GPL-3.0-or-later
// The run's result keeps any number of rows in bounded memory, and the
// medium's cluster grid is found from a boot sector or from the starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "recovery/ClusterSize.h"
#include "recovery/RunReport.h"
#include "recovery/RunResult.h"
#include "support/TempDir.h"

namespace {

TRecoveredFile Row(size_t i)
{
    TRecoveredFile f;
    f.Name = "file" + std::to_string(i) + ".bin";
    f.Title = i % 3 ? "AVI" : "";
    f.FirstSector = i * 10;
    f.SectorCount = 10;
    f.BytesWritten = 5120 - i % 7;
    f.Verdict = static_cast<TFileVerdict>(i % 11);
    f.Flags = static_cast<uint32_t>(i % 4);
    f.Why = std::string(i % 5, 'w');
    if (i % 13 == 0)
        f.Pieces = {{i * 10, 4}, {i * 10 + 100, 6}};
    if (i % 17 == 0)
        f.OutputParts = {{"file" + std::to_string(i) + ".part2.bin", 4096}, {"file" + std::to_string(i) + ".part3.bin", 8192}};
    f.Continuable = i % 2;
    if (i % 3 == 1) {
        f.Check.Checked = true;
        f.Check.Opened = i % 2;
        f.Check.Kind = static_cast<uint8_t>(i % 3);
        f.Check.Frames = static_cast<int64_t>(i * 25);
        f.Check.DecodeErrors = static_cast<int64_t>(i % 9);
        f.Check.Duration = static_cast<double>(i) / 7;
        f.Check.Codec = i % 2 ? "h264" : "mjpeg";
        f.Check.Width = static_cast<int32_t>(i % 1920);
        f.Check.Height = -1;
        f.Check.Thumbnail = "/cache/" + std::to_string(i) + ".png";
    }
    return f;
}

bool Same(const TFileCheck& a, const TFileCheck& b)
{
    return a.Checked == b.Checked && a.Opened == b.Opened && a.Kind == b.Kind && a.Frames == b.Frames &&
           a.DecodeErrors == b.DecodeErrors && a.Duration == b.Duration && a.Codec == b.Codec && a.Width == b.Width &&
           a.Height == b.Height && a.Thumbnail == b.Thumbnail;
}

bool Same(const TRecoveredFile& a, const TRecoveredFile& b)
{
    return a.Name == b.Name && a.Title == b.Title && a.FirstSector == b.FirstSector && a.SectorCount == b.SectorCount &&
           a.BytesWritten == b.BytesWritten && a.Verdict == b.Verdict && a.Flags == b.Flags && a.Why == b.Why &&
           a.Pieces == b.Pieces && a.OutputParts == b.OutputParts && a.Continuable == b.Continuable &&
           Same(a.Check, b.Check);
}

// Rows and ranges beyond the memory budget go to a scratch file in the
// folder and come back whole and in order, changes to spilled rows included;
// the scratch files leave nothing behind.
TEST(RunResult, RowsAndRangesBeyondTheBudgetComeBackWhole)
{
    TempDir dir;
    const size_t rows = 5 * TFileRows::MemoryBudget + 17;
    {
        TRunResult result;
        auto folder = std::make_shared<TOutputFolder>();
        std::string why;
        ASSERT_TRUE(folder->Open(dir.Path(), why)) << why;
        result.SetSpillFolder(folder);
        for (size_t i = 0; i < rows; ++i)
            EXPECT_EQ(result.Files.Add(Row(i)), i);
        TRecoveredFile changed = Row(3);
        changed.Verdict = TFileVerdict::Complete;
        changed.Pieces = {{1, 2}, {5, 6}};
        result.Files.Update(3, changed);
        result.Files.Update(rows - 1, changed);
        const std::vector<TRecoveredFile> all = result.Files.All();
        ASSERT_EQ(all.size(), rows);
        for (size_t i = 0; i < rows; ++i) {
            const TRecoveredFile& want = i == 3 || i == rows - 1 ? changed : Row(i);
            ASSERT_TRUE(Same(all[i], want)) << i;
        }
        EXPECT_TRUE(Same(result.Files.Last(), changed));

        // Ranges: touching ones merge, the last ones can be taken back.
        const size_t ranges = 3 * TRangeList::MemoryBudget + 5;
        for (size_t i = 0; i < ranges; ++i) {
            result.Unassigned.Add(i * 10, 2);
            result.Unassigned.Add(i * 10 + 2, 1);
        }
        result.Unassigned.DropLast(2);
        const std::vector<TSectorRange> back = result.Unassigned.All();
        ASSERT_EQ(back.size(), ranges);
        for (size_t i = 0; i + 1 < ranges; ++i)
            ASSERT_EQ(back[i], (TSectorRange{i * 10, 3})) << i;
        EXPECT_EQ(back.back(), (TSectorRange{(ranges - 1) * 10, 1}));
        EXPECT_EQ(result.Unassigned.Sectors(), 3 * ranges - 2);
        EXPECT_NE(RunReportText(result).find("file" + std::to_string(rows - 2) + ".bin"), std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// Boot sectors of real FAT file systems of every kind, and an exFAT one:
// the cluster size and where cluster 2 begins.
TEST(ClusterSize, BootSectorsGiveTheClusterGrid)
{
    struct Case {
        const char* Size;
        const char* Mkfs;
        uint32_t SectorsPerCluster;
        uint32_t RootClusters; // FAT32 keeps its root folder in cluster 2
    };
    const std::vector<Case> cases = {
        {"4M", "mkfs.fat -F 12 -s 4", 4, 0},
        {"40M", "mkfs.fat -F 16 -s 8", 8, 0},
        {"40M", "mkfs.fat -F 32 -s 1", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mkfs);
        TempDir dir;
        const std::string image = dir.File("fs.img");
        ASSERT_EQ(std::system(("truncate -s " + std::string(c.Size) + " '" + image + "' && " + c.Mkfs + " '" + image + "' >/dev/null").c_str()),
                  0);
        // Where mtools puts the first file's first byte is where cluster 2
        // begins (cluster 3 on FAT32).
        ASSERT_EQ(std::system(("printf 'MARKER-MARKER' > '" + dir.File("m") + "' && MTOOLS_SKIP_CHECK=1 mcopy -i '" +
                               image + "' '" + dir.File("m") + "' ::/M")
                                  .c_str()),
                  0);
        const std::string bytes = ReadFileText(image);
        const size_t marker = bytes.find("MARKER-MARKER");
        ASSERT_NE(marker, std::string::npos);
        TClusterGeometry g;
        ASSERT_TRUE(ReadBootSector(reinterpret_cast<const uint8_t*>(bytes.data()), 512, 7, g));
        EXPECT_EQ(g.SectorsPerCluster, c.SectorsPerCluster);
        EXPECT_EQ(g.Origin + c.RootClusters * c.SectorsPerCluster, 7 + marker / 512);
        EXPECT_TRUE(g.OriginIsDataStart);
        // The same sector elsewhere on the medium gives the grid there; any
        // other sector gives none.
        EXPECT_FALSE(ReadBootSector(reinterpret_cast<const uint8_t*>(bytes.data()) + 512, 512, 8, g));
    }

    // exFAT: the heap offset and the cluster shift.
    std::vector<uint8_t> ex(512, 0);
    ex[0] = 0xEB;
    std::memcpy(ex.data() + 3, "EXFAT   ", 8);
    ex[88] = 0x00;
    ex[89] = 0x40; // cluster heap at sector 16384
    ex[92] = 0x10; // cluster count
    ex[108] = 9;   // 512-byte sectors
    ex[109] = 8;   // 256 sectors a cluster
    ex[110] = 1;   // one FAT
    ex[510] = 0x55;
    ex[511] = 0xAA;
    TClusterGeometry g;
    ASSERT_TRUE(ReadBootSector(ex.data(), 512, 2048, g));
    EXPECT_EQ(g.SectorsPerCluster, 256u);
    EXPECT_EQ(g.Origin, 2048u + 16384u);
    ex[108] = 12; // sectors of 4096 bytes do not fit a 512-byte medium
    EXPECT_FALSE(ReadBootSector(ex.data(), 512, 2048, g));
}

// Without a boot sector the starts tell the grid: the largest size on which
// nearly all of them lie, from where they lie; too few or scattered starts
// tell nothing. A boot sector that the starts contradict gives way to them.
TEST(ClusterSize, FileStartsGiveTheGridWhenNoBootSectorDoes)
{
    struct Case {
        std::vector<uint64_t> Starts;
        uint32_t Size;
        uint64_t Origin;
    };
    const std::vector<Case> cases = {
        {{104, 168, 360, 488, 1000, 1064, 4200}, 64, 40},
        {{3, 67, 131, 195, 259, 323, 451, 643, 1027, 2051}, 64, 3},
        {{8, 16, 24, 40, 56, 72, 80, 88}, 8, 0},
        {{1, 2, 3, 5, 8, 13, 21, 34}, 0, 0},           // no grid
        {{64, 128, 192}, 0, 0},                        // too few to tell
        {{0, 64, 128, 192, 256, 320, 384, 448, 512, 576, 13}, 64, 0}, // one stray start
    };
    for (const Case& c : cases) {
        TStartAlignment a;
        for (uint64_t s : c.Starts)
            a.Add(s);
        const TClusterGeometry g = a.Geometry();
        EXPECT_EQ(g.SectorsPerCluster, c.Size) << ::testing::PrintToString(c.Starts);
        if (c.Size) {
            EXPECT_EQ(g.Origin % c.Size, c.Origin % c.Size);
        }
    }

    TClusterGeometry boot;
    boot.SectorsPerCluster = 8;
    boot.Origin = 6; // a backup boot sector six sectors on: the grid is off by 6
    boot.OriginIsDataStart = true;
    TStartAlignment a;
    for (uint64_t s : {1000, 1016, 1040, 1096, 1200, 1208, 2000})
        a.Add(s);
    const TClusterGeometry chosen = ChooseClusterGeometry(boot, a, 512);
    EXPECT_EQ(chosen.SectorsPerCluster, 8u);
    EXPECT_EQ(chosen.Origin % 8, 0u);
    EXPECT_FALSE(chosen.OriginIsDataStart);
    TStartAlignment fits;
    for (uint64_t s : {1006, 1014, 1030, 1102, 1206, 1214, 2006})
        fits.Add(s);
    EXPECT_EQ(ChooseClusterGeometry(boot, fits, 512).Origin, 6u);
}

} // namespace
