// SPDX-License-Identifier: GPL-3.0-or-later
// The remains reader on FAT12, FAT16 and FAT32 volumes made by mkfs.fat and
// mtools: files in subfolders with short and long names, as written, with
// their files deleted (and one folder tree deleted), and formatted over.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdlib>

#include "RemainsSupport.h"
#include "support/TempDir.h"

namespace {

bool Shell(const std::string& Line)
{
    return std::system(("export MTOOLS_SKIP_CHECK=1 TZ=UTC; " + Line).c_str()) == 0;
}

struct Planted {
    const char* Path;    // on the card
    const char* Deleted; // what its entry reads as once deleted
    bool Root;           // in the root folder, which a format empties
};

const Planted Files[] = {
    {"DCIM/100MEDIA/MVI_0001.MOV", "DCIM/100MEDIA/_VI_0001.MOV", false},
    {"DCIM/100MEDIA/holiday by the sea.mov", "DCIM/100MEDIA/holiday by the sea.mov", false},
    {"DCIM/100MEDIA/clip.mov", "DCIM/100MEDIA/_lip.mov", false},
    {"PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", "_RIVATE/_VCHD/_DMV/_TREAM/_0000.MTS", false},
    {"ROOT.AVI", "_OOT.AVI", true},
};

// The sector where the file that begins with Marker starts.
uint64_t SectorOf(const std::string& Image, const std::string& Marker)
{
    const size_t at = Image.find(Marker);
    EXPECT_NE(at, std::string::npos) << Marker;
    EXPECT_EQ(at % 512, 0u) << Marker;
    return at / 512;
}

} // namespace

TEST(RemainsFat, NamesComeBackWrittenDeletedAndFormattedOver)
{
    struct Case {
        const char* Mkfs;
        const char* Size;
        const char* System;
    };
    const std::vector<Case> cases = {
        {"mkfs.fat -F 12 -s 4", "4M", "FAT12"},
        {"mkfs.fat -F 16 -s 8", "40M", "FAT16"},
        {"mkfs.fat -F 32 -s 1", "40M", "FAT32"},
    };
    enum class TState { Written, Deleted, Formatted };
    for (const Case& c : cases) {
        for (TState state : {TState::Written, TState::Deleted, TState::Formatted}) {
            SCOPED_TRACE(std::string(c.System) + (state == TState::Written   ? " as written"
                                                  : state == TState::Deleted ? " with its files deleted"
                                                                             : " formatted over"));
            TempDir dir;
            const std::string image = dir.File("card.img");
            std::string make = "truncate -s " + std::string(c.Size) + " '" + image + "' && " + c.Mkfs + " '" + image +
                               "' >/dev/null && mmd -i '" + image +
                               "' ::/DCIM ::/DCIM/100MEDIA ::/PRIVATE ::/PRIVATE/AVCHD ::/PRIVATE/AVCHD/BDMV "
                               "::/PRIVATE/AVCHD/BDMV/STREAM";
            for (size_t k = 0; k < std::size(Files); ++k) {
                const std::string source = dir.File("f" + std::to_string(k));
                make += " && (printf 'MARK%d|' " + std::to_string(k) + "; head -c 3000 /dev/zero) > '" + source +
                        "' && touch -d '2021-06-15 10:20:30' '" + source + "' && mcopy -m -i '" + image + "' '" +
                        source + "' '::/" + Files[k].Path + "'";
            }
            ASSERT_TRUE(Shell(make));
            if (state == TState::Deleted) {
                ASSERT_TRUE(Shell("mdel -i '" + image + "' ::/DCIM/100MEDIA/MVI_0001.MOV '::/DCIM/100MEDIA/holiday by "
                                  "the sea.mov' ::/DCIM/100MEDIA/clip.mov ::/ROOT.AVI && mdeltree -i '" +
                                  image + "' ::/PRIVATE"));
            }
            if (state == TState::Formatted) {
                ASSERT_TRUE(Shell(std::string(c.Mkfs) + " '" + image + "' >/dev/null"));
            }

            const std::string bytes = ReadFileText(image);
            const TDirectoryRemains r = ReadRemains(bytes);
            for (size_t k = 0; k < std::size(Files); ++k) {
                const Planted& f = Files[k];
                SCOPED_TRACE(f.Path);
                const uint64_t sector = SectorOf(bytes, "MARK" + std::to_string(k) + "|");
                if (state == TState::Formatted && f.Root) {
                    EXPECT_TRUE(r.NamesAt(sector).empty());
                    continue;
                }
                const TRemainsName n = OneNameAt(r, sector);
                EXPECT_EQ(n.Size, 3000u + 6);
                EXPECT_EQ(n.Modified.Text(), "2021-06-15T10:20:30");
                EXPECT_EQ(n.System, c.System);
                EXPECT_EQ((n.Flags & EntryDeleted) != 0, state == TState::Deleted);
                if (state == TState::Formatted) {
                    // The top folder's entry was in the root folder.
                    EXPECT_THAT(n.Path(), ::testing::MatchesRegex("\\(folder at cluster [0-9]+\\)/" +
                                                                  std::string(f.Path).substr(std::string(f.Path).find('/') + 1)));
                    EXPECT_FALSE(n.FolderNamed);
                } else {
                    EXPECT_EQ(n.Path(), state == TState::Deleted ? f.Deleted : f.Path);
                    EXPECT_EQ(n.FolderNamed, state == TState::Written || std::string(f.Path).rfind("DCIM", 0) == 0 ||
                                                 f.Root);
                }
            }
            std::vector<std::string> folders;
            for (const TRemainsFolder& f : r.Folders())
                folders.push_back(f.Path);
            if (state == TState::Written) {
                EXPECT_THAT(folders, ::testing::UnorderedElementsAre("/", "DCIM/100MEDIA", "PRIVATE/AVCHD/BDMV/STREAM"));
            }
        }
    }
}

// Formatted again with another cluster size, the new boot sector's grid does
// not fit the old folders; their "." entries give the old one. With only
// the backup boot sector left, the folders tell that it is the backup.
TEST(RemainsFat, TheFoldersDecideWhichGridTheirClustersLieOn)
{
    TempDir dir;
    const std::string image = dir.File("card.img");
    const std::string source = dir.File("f");
    ASSERT_TRUE(Shell("truncate -s 80M '" + image + "' && mkfs.fat -F 32 -s 1 '" + image + "' >/dev/null && mmd -i '" +
                      image + "' ::/DCIM ::/DCIM/100MEDIA && (printf 'MARK|'; head -c 3000 /dev/zero) > '" + source +
                      "' && mcopy -i '" + image + "' '" + source + "' ::/DCIM/100MEDIA/MVI_0001.MOV"));
    const std::string written = ReadFileText(image);
    const uint64_t sector = SectorOf(written, "MARK|");

    ASSERT_TRUE(Shell("mkfs.fat -F 32 -s 2 '" + image + "' >/dev/null"));
    const TDirectoryRemains reformatted = ReadRemains(ReadFileText(image));
    // The old root folder lies beyond the new one's FAT, and still names DCIM.
    EXPECT_EQ(OneNameAt(reformatted, sector).Path(), "DCIM/100MEDIA/MVI_0001.MOV");
    EXPECT_NE(reformatted.GridNote().find("clusters of 1 sector(s)"), std::string::npos) << reformatted.GridNote();

    std::string lost = written;
    lost.replace(0, 512, std::string(512, '\0'));
    const TDirectoryRemains backup = ReadRemains(lost);
    EXPECT_EQ(OneNameAt(backup, sector).Path(), "DCIM/100MEDIA/MVI_0001.MOV");
    EXPECT_NE(backup.GridNote().find("from the backup boot sector at sector 6"), std::string::npos)
        << backup.GridNote();
}
