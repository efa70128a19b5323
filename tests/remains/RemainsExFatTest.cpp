// SPDX-License-Identifier: GPL-3.0-or-later
// The remains reader on exFAT volumes written by the tests' own writer:
// entry sets in use and deleted, names over several entries and sets over
// two sectors, a set whose checksum is off, a quick format, a lost boot
// sector, and a volume inside a partition.
#include <gtest/gtest.h>

#include "RemainsSupport.h"
#include "support/ExFatImage.h"

namespace {

struct Card {
    TExFatImage image;
    uint32_t dcim = 0, media = 0;
    uint32_t shortName = 0, longName = 0, deleted = 0, broken = 0, crossing = 0, timed = 0, pieces = 0;

    explicit Card(uint32_t Offset = 0) : image(16384, Offset)
    {
        dcim = image.AddFolder(TExFatImage::RootCluster, u"DCIM");
        media = image.AddFolder(dcim, u"100MEDIA");
        shortName = image.AddFile(media, u"MVI_0001.MP4", std::string(5000, 'a'));
        longName = image.AddFile(media, u"A day at the sea, filmed from the boat \u00E9t\u00E9.mp4",
                                 std::string(9000, 'b'));
        TExFatEntry gone;
        gone.Deleted = true;
        deleted = image.AddFile(media, u"deleted clip.mp4", std::string(100, 'c'), gone);
        TExFatEntry bad;
        bad.BadChecksum = true;
        broken = image.AddFile(media, u"BROKEN.MP4", std::string(100, 'd'), bad);
        // Three sets of three entries lie before: the next set begins at
        // entry 14 of the folder's first sector and ends in the second.
        crossing = image.AddFile(media, u"a name across two sectors.mp4", std::string(100, 'e'));
        TExFatEntry timedEntry;
        timedEntry.Centis = 125;
        timedEntry.UtcOffset = 0x80 | 8;
        timed = image.AddFile(media, u"MVI_0002.MP4", std::string(100, 'f'), timedEntry);
        TExFatEntry chained;
        chained.InOnePiece = false;
        pieces = image.AddFile(media, u"MVI_0003.MP4", std::string(100, 'g'), chained);
    }
};

} // namespace

TEST(RemainsExFat, EntrySetsGiveNamesFoldersSizesAndTimes)
{
    Card card;
    const TDirectoryRemains r = ReadRemains(card.image.Bytes());
    const TExFatImage& i = card.image;

    const TRemainsName a = OneNameAt(r, i.ClusterSector(card.shortName));
    EXPECT_EQ(a.Path(), "DCIM/100MEDIA/MVI_0001.MP4");
    EXPECT_EQ(a.Size, 5000u);
    EXPECT_EQ(a.Flags, EntryExFat | EntryInOnePiece);
    EXPECT_TRUE(a.FolderNamed);
    EXPECT_EQ(a.Modified.Text(), "2021-06-15T10:20:30");
    EXPECT_EQ(a.Source(1000), "an exFAT entry set at sector " + std::to_string(1000 + i.ClusterSector(card.media)));

    EXPECT_EQ(OneNameAt(r, i.ClusterSector(card.longName)).Path(),
              "DCIM/100MEDIA/A day at the sea, filmed from the boat \xC3\xA9t\xC3\xA9.mp4");
    const TRemainsName gone = OneNameAt(r, i.ClusterSector(card.deleted));
    EXPECT_EQ(gone.Path(), "DCIM/100MEDIA/deleted clip.mp4");
    EXPECT_EQ(gone.Flags, EntryExFat | EntryInOnePiece | EntryDeleted);
    EXPECT_EQ(gone.Source(), "a deleted exFAT entry set at sector " + std::to_string(i.ClusterSector(card.media)));
    EXPECT_TRUE(r.NamesAt(i.ClusterSector(card.broken)).empty());
    EXPECT_EQ(OneNameAt(r, i.ClusterSector(card.crossing)).Path(), "DCIM/100MEDIA/a name across two sectors.mp4");
    EXPECT_EQ(OneNameAt(r, i.ClusterSector(card.timed)).Modified.Text(), "2021-06-15T10:20:31.25+02:00");
    EXPECT_EQ(OneNameAt(r, i.ClusterSector(card.pieces)).Flags, EntryExFat);

    const std::vector<TRemainsFolder> folders = r.Folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].Path, "DCIM/100MEDIA");
    EXPECT_EQ(folders[0].Files, 6u); // the set with the wrong checksum is not one
    EXPECT_EQ(folders[0].Deleted, 1u);
}

// A quick format empties the root folder: the folders below keep their
// entries, and the top one its place but not its name. Where only the backup
// boot sector is left, the folders show which grid it stands for. A volume
// inside a partition counts from its own first sector.
TEST(RemainsExFat, FormattedOrWithoutItsBootSectorTheFoldersBelowStillName)
{
    struct Case {
        const char* What;
        uint32_t Offset;
        bool Format, LoseBoot;
        std::string Path;
    };
    const std::vector<Case> cases = {
        {"formatted", 0, true, false, "(folder at cluster 5)/100MEDIA/MVI_0001.MP4"},
        {"boot sector lost", 0, false, true, "DCIM/100MEDIA/MVI_0001.MP4"},
        {"in a partition, formatted", 2048, true, false, "(folder at cluster 5)/100MEDIA/MVI_0001.MP4"},
        {"in a partition, boot sector lost", 2048, false, true, "DCIM/100MEDIA/MVI_0001.MP4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Card card(c.Offset);
        if (c.Format)
            card.image.QuickFormat();
        if (c.LoseBoot)
            card.image.LoseBootSector();
        const TDirectoryRemains r = ReadRemains(card.image.Bytes());
        const TRemainsName n = OneNameAt(r, card.image.ClusterSector(card.shortName));
        EXPECT_EQ(n.Path(), c.Path);
        EXPECT_EQ(n.FolderNamed, !c.Format);
        EXPECT_NE(r.GridNote().find(c.LoseBoot ? "from the backup boot sector at sector " +
                                                     std::to_string(c.Offset + 12)
                                               : "from the boot sector at sector " + std::to_string(c.Offset)),
                  std::string::npos)
            << r.GridNote();
    }
}
