// SPDX-License-Identifier: GPL-3.0-or-later
// Original names in the run: when an entry's size fits a recovered file, how
// an original path is made safe for the destination, and a whole run over an
// exFAT card (the tests' own writer) that names, dates and moves its files,
// and rebuilds fragmented clips to the sizes their entries give.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>

#include "catalogue/DataStorage.h"
#include "platform/AppPath.h"
#include "recovery/OriginalNames.h"
#include "recovery/RecoveryRun.h"
#include "recovery/RunFakes.h"
#include "recovery/RunReport.h"
#include "settings/Settings.h"
#include "support/ExFatImage.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

TRecoveredFile File(TFileVerdict Verdict, uint64_t Bytes, uint64_t DamagedAt = 0)
{
    TRecoveredFile f;
    f.Verdict = Verdict;
    f.BytesWritten = Bytes;
    f.DamagedAt = DamagedAt;
    return f;
}

} // namespace

TEST(OriginalNames, AnEntryFitsAFileOnlyWhereItsStructureAllows)
{
    struct Case {
        const char* What;
        TRecoveredFile File;
        uint64_t Size;
        TEntryFit Fit;
    };
    const std::vector<Case> cases = {
        {"complete, the same size", File(TFileVerdict::Complete, 1000), 1000, TEntryFit::Agrees},
        {"complete, one byte less", File(TFileVerdict::Complete, 1000), 999, TEntryFit::Contradicts},
        {"complete, larger", File(TFileVerdict::Complete, 1000), 4096, TEntryFit::Contradicts},
        {"an entry without a size", File(TFileVerdict::Complete, 1000), 0, TEntryFit::Fits},
        {"end unconfirmed, the same size", File(TFileVerdict::EndUnconfirmed, 1000), 1000, TEntryFit::Agrees},
        {"end unconfirmed, longer", File(TFileVerdict::EndUnconfirmed, 1000), 5000, TEntryFit::Fits},
        {"end unconfirmed, shorter", File(TFileVerdict::EndUnconfirmed, 1000), 500, TEntryFit::Contradicts},
        {"damaged, shorter than where it broke", File(TFileVerdict::Damaged, 8192, 3000), 2999, TEntryFit::Contradicts},
        {"damaged, as long as where it broke", File(TFileVerdict::Damaged, 8192, 3000), 3000, TEntryFit::Fits},
        {"damaged, longer than written", File(TFileVerdict::Damaged, 8192, 3000), 100000, TEntryFit::Fits},
        {"no walker, shorter", File(TFileVerdict::NextStart, 4096), 4000, TEntryFit::Fits},
        {"no walker, the same size", File(TFileVerdict::NextStart, 4096), 4096, TEntryFit::Agrees},
        {"unidentified, longer", File(TFileVerdict::Unidentified, 4096), 9999, TEntryFit::Fits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(EntryFit(c.File, c.Size), c.Fit);
    }
}

TEST(OriginalNames, PathsFromTheMediumAreMadeSafeForAnyDestination)
{
    const std::string e = "\xC3\xA9"; // é, two bytes
    std::string longName;
    for (int i = 0; i < 200; ++i)
        longName += e;
    struct Case {
        std::vector<std::string> Parts;
        std::vector<std::string> Safe;
        std::vector<std::string> Changes;
    };
    const std::vector<Case> cases = {
        {{"DCIM", "100MEDIA", "MVI_0001.MOV"}, {"DCIM", "100MEDIA", "MVI_0001.MOV"}, {}},
        {{"..", "..", "x.mov"}, {"__", "__", "x.mov"}, {"a name of dots"}},
        {{".", "x.mov"}, {"_", "x.mov"}, {"a name of dots"}},
        {{"a/b", "c\\d.mov"}, {"a_b", "c_d.mov"}, {"characters the destination refuses"}},
        {{"a:b*?<>|\".mov"}, {"a_b______.mov"}, {"characters the destination refuses"}},
        {{"tab\there\x7F.mov"}, {"tab_here_.mov"}, {"characters the destination refuses"}},
        {{""}, {"_"}, {"an empty name"}},
        {{"name. ", "x. "}, {"name__", "x__"}, {"a name that ends in a dot or a space"}},
        {{"CON.mov"}, {"_CON.mov"}, {"a device name"}},
        {{"lpt1", "nul .txt", "COM\xC2\xB9.mov"}, {"_lpt1", "_nul .txt", "_COM\xC2\xB9.mov"}, {"a device name"}},
        {{"CONSOLE.mov", "COM10.mov"}, {"CONSOLE.mov", "COM10.mov"}, {}},
        {{"Corvalen report.tsv"}, {"_Corvalen report.tsv"}, {"a report's name"}},
        {{"corvalen REPORT (2).tsv"}, {"_corvalen REPORT (2).tsv"}, {"a report's name"}},
        {{"DCIM", "Corvalen report.tsv"}, {"DCIM", "Corvalen report.tsv"}, {}},
        {{"clip.repaired.mov"}, {"clip_repaired.mov"}, {"a companion's name"}},
        {{"clip.PART2.mov", "clip.mov.repaired"}, {"clip.PART2.mov", "clip.mov_repaired"}, {"a companion's name"}},
        {{"clip.part2.mov"}, {"clip_part2.mov"}, {"a companion's name"}},
        {{"clip.partial.mov", "x.repairedness"}, {"clip.partial.mov", "x.repairedness"}, {}},
        {{"x.repaired", "y.mov"}, {"x.repaired", "y.mov"}, {}}, // a folder has no companions
        {{longName + ".mov"}, {longName.substr(0, 250) + ".mov"}, {"a name too long"}},
        {{longName}, {longName.substr(0, 254)}, {"a name too long"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Parts.back());
        std::vector<std::string> changes;
        EXPECT_EQ(SafeNameParts(c.Parts, changes), c.Safe);
        EXPECT_EQ(changes, c.Changes);
    }
}

namespace {

// An image in memory as the medium.
class ImageSource : public TSectorSource {
public:
    explicit ImageSource(const std::string& Bytes) : bytes_(Bytes) {}
    bool GetDriveGeometry(uint8_t, TDriveGeometry& g) override
    {
        g.TotalSectors = bytes_.size() / 512;
        g.BytesPerSector = 512;
        return true;
    }
    bool ReadSectors(uint8_t, uint64_t First, uint16_t Count, void* Buffer) override
    {
        if ((First + Count) * 512 > bytes_.size())
            return false;
        std::memcpy(Buffer, bytes_.data() + First * 512, size_t(Count) * 512);
        return true;
    }

private:
    const std::string& bytes_;
};

// A file's content: the test format's signature, then bytes of its own.
std::string Content(char Fill, size_t Size)
{
    return "TS" + std::string(Size - 2, Fill);
}

int64_t ModifiedSeconds(const std::string& Path)
{
    const auto t = fs::last_write_time(PathOf(Path));
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::file_clock::to_sys(t).time_since_epoch())
        .count();
}

class OriginalNamesRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        runfakes::UseTestCatalogue();
        RecoveryTargetFolder = dir.File("out");
        RecoverySectorsToRead = 64;
        RecoveryOriginalNames = false;
        // A card whose root folder still names DCIM, and names that a
        // destination cannot take as they are.
        TExFatEntry at2;
        at2.UtcOffset = 0x80 | 8; // +02:00
        dcim = card.AddFolder(TExFatImage::RootCluster, u"DCIM");
        media = card.AddFolder(dcim, u"100MEDIA");
        sub = card.AddFolder(TExFatImage::RootCluster, u"sub");
        first = card.AddFile(media, u"MVI_0001.MP4", Content('a', 3000), at2);
        clusters["MVI_0001.MP4"] = first;
        clusters["CON.mp4"] = card.AddFile(media, u"CON.mp4", Content('b', 3000), at2);
        clusters[".."] = card.AddFile(media, u"..", Content('c', 3000), at2);
        clusters["clip.repaired.mp4"] = card.AddFile(media, u"clip.repaired.mp4", Content('d', 3000), at2);
        clusters["Corvalen report.tsv"] =
            card.AddFile(TExFatImage::RootCluster, u"Corvalen report.tsv", Content('e', 3000), at2);
        clusters["in sub.mp4"] = card.AddFile(sub, u"in sub.mp4", Content('f', 3000), at2);
        unnamed = card.AddData(Content('g', 3000));
    }
    void TearDown() override { DataStorage.reset(); }

    TRecoveredFile RowAt(const TRunResult& Result, uint32_t Cluster) const
    {
        for (const TRecoveredFile& f : Result.Files.All())
            if (f.FirstSector == card.ClusterSector(Cluster))
                return f;
        ADD_FAILURE() << "no file at cluster " << Cluster;
        return {};
    }

    TempDir dir;
    TExFatImage card;
    uint32_t dcim = 0, media = 0, sub = 0, first = 0, unnamed = 0;
    std::map<std::string, uint32_t> clusters;
    runfakes::Recorder seen;
};

} // namespace

// Without the setting the files keep their numbers, and the report and their
// times say what the card said.
TEST_F(OriginalNamesRun, EveryNamedFileGetsItsTimeAndTheReportItsOriginalPath)
{
    ImageSource source(card.Bytes());
    TRecoveryRun run(seen);
    TRunRequest request = runfakes::Request(source);
    EXPECT_FALSE(request.OriginalNames);
    ASSERT_EQ(run.StartRecovery(request), TRecoveryOutcome::Finished);
    const TRecoveredFile f = RowAt(run.Result(), first);
    EXPECT_EQ(f.Name.rfind("file", 0), 0u);
    EXPECT_EQ(f.OriginalPath, "DCIM/100MEDIA/MVI_0001.MP4");
    EXPECT_EQ(f.OriginalTime, "2021-06-15T10:20:30+02:00");
    EXPECT_EQ(f.OriginalSize, 3000u);
    EXPECT_TRUE(f.OriginalInOnePiece);
    EXPECT_NE(f.Why.find("original name from an exFAT entry set at sector " +
                         std::to_string(card.ClusterSector(media))),
              std::string::npos)
        << f.Why;
    EXPECT_EQ(ModifiedSeconds(run.Result().DestinationFolder + f.Name), 1623752430 - 7200);
    EXPECT_EQ(RowAt(run.Result(), unnamed).OriginalPath, "");
    const std::string report = ReadFileText(run.Result().ReportFileName);
    EXPECT_NE(report.find("\tDCIM/100MEDIA/MVI_0001.MP4\t2021-06-15T10:20:30+02:00\n"), std::string::npos);
    EXPECT_NE(std::find(seen.log.begin(), seen.log.end(), "Folder found: DCIM/100MEDIA (4 file(s), 0 deleted; entries at sector " +
                                                              std::to_string(card.ClusterSector(media)) + ")"),
              seen.log.end());
}

// With the setting each named file moves to its original path inside the
// destination, made safe where the destination cannot take it as it is or
// where the name is taken; the report says what was changed.
TEST_F(OriginalNamesRun, TheSettingMovesFilesToTheirOriginalPathsMadeSafe)
{
    RecoveryOriginalNames = true;
    const std::string out = dir.File("out");
    fs::create_directories(PathOf(out + "/DCIM/100MEDIA"));
    ASSERT_TRUE(WriteFileText(out + "/DCIM/100MEDIA/MVI_0001.MP4", "mine"));
    ASSERT_TRUE(WriteFileText(out + "/sub", "mine too"));
    ImageSource source(card.Bytes());
    TRecoveryRun run(seen);
    ASSERT_EQ(run.StartRecovery(runfakes::Request(source)), TRecoveryOutcome::Finished);
    const std::string sep(1, PathSeparator);
    struct Expected {
        const char* Original;
        std::string Name;
        const char* Note; // what the report says was changed; empty: nothing
    };
    const std::vector<Expected> expected = {
        {"MVI_0001.MP4", "DCIM" + sep + "100MEDIA" + sep + "MVI_0001 (2).MP4", "its name was taken"},
        {"CON.mp4", "DCIM" + sep + "100MEDIA" + sep + "_CON.mp4", "a device name"},
        {"..", "DCIM" + sep + "100MEDIA" + sep + "__", "a name of dots"},
        {"clip.repaired.mp4", "DCIM" + sep + "100MEDIA" + sep + "clip_repaired.mp4", "a companion's name"},
        {"Corvalen report.tsv", "_Corvalen report.tsv", "a report's name"},
        {"in sub.mp4", "sub (2)" + sep + "in sub.mp4", "a folder's name was taken"},
    };
    const char fill[] = "abcdef";
    for (size_t k = 0; k < expected.size(); ++k) {
        const Expected& x = expected[k];
        SCOPED_TRACE(x.Original);
        const TRecoveredFile f = RowAt(run.Result(), clusters[x.Original]);
        EXPECT_EQ(f.Name, x.Name);
        EXPECT_EQ(f.Flags & FlagNameMadeSafe, FlagNameMadeSafe);
        EXPECT_NE(f.Why.find("original name made safe (" + std::string(x.Note) + ")"), std::string::npos) << f.Why;
        const std::string content = ReadFileText(out + sep + f.Name);
        EXPECT_EQ(content.substr(0, 3000), Content(fill[k], 3000));
        EXPECT_EQ(ModifiedSeconds(out + sep + f.Name), 1623752430 - 7200);
    }
    EXPECT_EQ(ReadFileText(out + "/DCIM/100MEDIA/MVI_0001.MP4"), "mine");
    EXPECT_EQ(ReadFileText(out + "/sub"), "mine too");
    const TRecoveredFile rest = RowAt(run.Result(), unnamed);
    EXPECT_EQ(rest.Name.find(PathSeparator), std::string::npos);
    EXPECT_TRUE(fs::exists(PathOf(out + sep + rest.Name)));
    EXPECT_NE(std::find(seen.log.begin(), seen.log.end(), "6 file(s) named by their original path"), seen.log.end());
    // A later run into the same folder names its files beside these.
    runfakes::Recorder again;
    TRecoveryRun second(again);
    ASSERT_EQ(second.StartRecovery(runfakes::Request(source)), TRecoveryOutcome::Finished);
    EXPECT_EQ(RowAt(second.Result(), clusters["CON.mp4"]).Name, "DCIM" + sep + "100MEDIA" + sep + "_CON (2).mp4");
    EXPECT_EQ(ReadFileText(out + sep + "DCIM" + sep + "100MEDIA" + sep + "_CON.mp4").substr(0, 3000), Content('b', 3000));
}

namespace {

// A transport stream of one PID whose continuity counter goes on from packet
// to packet; only its first packet begins a unit, so the test's signature
// finds it at its start alone. A packet in Lost has no sync byte.
std::string Stream(size_t Packets, char Seed, size_t Lost = SIZE_MAX)
{
    std::string ts;
    for (size_t p = 0; p < Packets; ++p) {
        std::string packet(188, '\0');
        packet[0] = p == Lost ? '\0' : '\x47';
        packet[1] = p == 0 ? '\x41' : '\x01';
        packet[3] = static_cast<char>(0x10 | (p & 0x0F));
        for (size_t i = 4; i < 188; ++i)
            packet[i] = static_cast<char>((p * 31 + i * Seed) & 0xFF);
        ts += packet;
    }
    return ts;
}

} // namespace

// Two clips on an exFAT card, formatted over; their entries, in a folder the
// format left, give their sizes. The first lies in two chained pieces, and
// after its last packet an older, longer take of the same stream: rebuilt,
// it ends at exactly its entry's size. The second lies in one piece, but a
// packet that lost its sync byte ended the scan's walk: its extent is taken
// whole, damaged where the packet is. Both come back with exactly their bytes.
TEST(OriginalNamesReassembly, TheEntriesSizesGiveRebuiltClipsExactlyTheirBytes)
{
    DataStorage = std::make_unique<TDataStorage>();
    runfakes::AddFormat("MPEG transport stream", "video", "ts", "0=#$47,1=#$41,188=#$47", "mpeg-ts");
    TempDir dir;
    RecoveryTargetFolder = dir.File("out");
    RecoverySectorsToRead = 64;
    RecoveryOriginalNames = false;
    RecoveryReassemblyGap = DefaultReassemblyGap;

    constexpr size_t Cluster = TExFatImage::SectorsPerCluster * TExFatImage::BytesPerSector;
    const std::string first = Stream(400, 3);   // 75,200 bytes
    const std::string longer = Stream(520, 3);  // the older take
    const std::string second = Stream(400, 5, 150);
    TExFatImage card;
    const uint32_t folder = card.AddFolder(TExFatImage::RootCluster, u"DCIM");
    const uint32_t at = card.AddData(first.substr(0, 8 * Cluster));
    std::string noise(Cluster, '\0');
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 7919 + i / 13) % 253 + 1);
    card.AddData(noise);
    card.AddData(longer.substr(8 * Cluster));
    TExFatEntry chained;
    chained.InOnePiece = false;
    card.AddEntry(folder, u"CLIP0001.TS", at, first.size(), false, chained);
    const uint32_t onePiece = card.AddFile(folder, u"CLIP0002.TS", second);
    card.QuickFormat();

    ImageSource source(card.Bytes());
    runfakes::Recorder seen;
    TRecoveryRun run(seen);
    ASSERT_EQ(run.StartRecovery(runfakes::Request(source)), TRecoveryOutcome::Finished);
    const struct {
        uint32_t Cluster;
        const std::string& Bytes;
        TFileVerdict Verdict;
        uint64_t DamagedAt;
        const char* Note;
    } clips[] = {
        {at, first, TFileVerdict::Rebuilt, 0, "length from the card's directory entry (75200 bytes)"},
        {onePiece, second, TFileVerdict::Damaged, 150 * 188,
         "its 75200 bytes kept in one piece, as the card's directory entry gives them"},
    };
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.Note);
        bool found = false;
        for (const TRecoveredFile& f : run.Result().Files.All()) {
            if (f.FirstSector != card.ClusterSector(clip.Cluster))
                continue;
            if (f.Pass != TRunPass::Reassembly) {
                EXPECT_EQ(f.OriginalSize, clip.Bytes.size()) << f.Why;
                continue;
            }
            found = true;
            EXPECT_EQ(f.Verdict, clip.Verdict) << f.Why;
            // The packet after the lost one breaks its counters: damaged
            // within a packet of the lost sync byte.
            EXPECT_GE(f.DamagedAt, clip.DamagedAt) << f.Why;
            EXPECT_LE(f.DamagedAt, clip.DamagedAt + (clip.DamagedAt != 0 ? 188 : 0)) << f.Why;
            EXPECT_TRUE(ReadFileText(run.Result().DestinationFolder + f.Name) == clip.Bytes)
                << f.Name << ": " << f.BytesWritten << " bytes";
            EXPECT_NE(f.Why.find(clip.Note), std::string::npos) << f.Why;
        }
        EXPECT_TRUE(found) << "not rebuilt";
    }
    DataStorage.reset();
}
