// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>

#include "catalogue/DataStorage.h"
#include "platform/AppPath.h"
#include "recovery/RecoveryRun.h"
#include "recovery/RunReport.h"
#include "recovery/RunFakes.h"
#include "settings/Settings.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

// The run joins the destination and the file names with the platform's
// separator; expected paths are built the same way.
const std::string Sep(1, PathSeparator);

using namespace runfakes;

namespace {

class RecoveryRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DataStorage = std::make_unique<TDataStorage>();
        AddFormat("Test", "file", "UNKNOWN", "0=#$54,1=#$53");
        RecoveryTargetFolder = dir.Path() + Sep + "out";
        RecoverySectorsToRead = 5;
        RecoveryRetryCount = 1;
    }
    void TearDown() override { DataStorage.reset(); }

    std::string Out(const std::string& name) const { return ReadFileText(dir.Path() + Sep + "out" + Sep + name); }
    std::set<std::string> OutNames() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.Path() + Sep + "out"))
            if (e.path().filename().string().rfind("Corvalen report", 0) != 0)
                names.insert(e.path().filename().string());
        return names;
    }

    TempDir dir;
    FakeDrive drive;
    Recorder seen;
    TRecoveryRun run{seen};
};

TEST_F(RecoveryRunTest, FilesRunFromOneStartToTheNextAcrossChunks)
{
    drive.starts = {3, 7, 8, 19}; // 7 and 8 inside one chunk, 19 the last sector
    EXPECT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::Finished);

    // The run adds the separator to its own copy; the setting stays as it is.
    EXPECT_EQ(run.Result().DestinationFolder, dir.Path() + Sep + "out" + Sep);
    EXPECT_EQ(RecoveryTargetFolder, dir.Path() + Sep + "out");
    EXPECT_EQ(seen.log, (std::vector<std::string>{
                            "Recovery started. Current disk E:\\",
                            "Recovering file: file1.UNKNOWN...",
                            "Recovering file: file2.UNKNOWN...",
                            "Recovering file: file3.UNKNOWN...",
                            "Recovering file: file4.UNKNOWN...",
                            "Recovery finished.",
                        }));
    EXPECT_EQ(Out("file1.UNKNOWN"), drive.Expected(3, 7));
    EXPECT_EQ(Out("file2.UNKNOWN"), drive.Expected(7, 8));
    EXPECT_EQ(Out("file3.UNKNOWN"), drive.Expected(8, 19));
    EXPECT_EQ(Out("file4.UNKNOWN"), drive.Expected(19, 20));
    EXPECT_EQ(OutNames().size(), 4u);
    EXPECT_EQ(drive.reads, (std::vector<std::pair<uint64_t, uint16_t>>{{0, 5}, {5, 5}, {10, 5}, {15, 5}}));
    EXPECT_EQ(run.FilesFound(), 4);
    EXPECT_FALSE(run.Running());
    EXPECT_TRUE(run.RecoveryDone());
    EXPECT_EQ(seen.setUps, 1);
    EXPECT_EQ(seen.checkStates, 1);
    EXPECT_EQ(seen.endings, 1);

    // A second run skips the names the first one left and appends to the log.
    EXPECT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::Finished);
    EXPECT_EQ(run.FilesFound(), 4);
    EXPECT_EQ(run.Result().CollisionCount, 4);
    EXPECT_EQ(seen.log.size(), 12u);
    EXPECT_EQ(seen.log[7], "Recovering file: file5.UNKNOWN...");
    EXPECT_EQ(Out("file8.UNKNOWN"), drive.Expected(19, 20));
}

// A run into a folder with numbered files carries on after the highest
// number there, whatever the extensions; a name taken later in the run is
// skipped and shifts every later number.
TEST_F(RecoveryRunTest, NumberingCarriesOnAfterTheFolderAndSkipsTakenNames)
{
    drive.starts = {0, 4, 12};
    fs::create_directories(dir.Path() + Sep + "out");
    ASSERT_TRUE(WriteFileText(dir.Path() + "/out/file2.avi", "old"));
    ASSERT_TRUE(WriteFileText(dir.Path() + "/out/file4.UNKNOWN", "old"));
    ASSERT_TRUE(WriteFileText(dir.Path() + "/out/notes.txt", "mine"));
    EXPECT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::Finished);
    EXPECT_FALSE(fs::exists(dir.Path() + "/out/file1.UNKNOWN")); // no gap is filled
    EXPECT_EQ(Out("file5.UNKNOWN"), drive.Expected(0, 4));
    EXPECT_EQ(Out("file6.UNKNOWN"), drive.Expected(4, 12));
    EXPECT_EQ(Out("file7.UNKNOWN"), drive.Expected(12, 20));
    EXPECT_EQ(Out("file4.UNKNOWN"), "old");
    EXPECT_EQ(run.Result().CollisionCount, 4);
    EXPECT_EQ(run.FilesFound(), 3);

    // A name taken under the run's feet is skipped.
    TempDir fresh;
    RecoveryTargetFolder = fresh.Path();
    Recorder rec;
    rec.onFilesFound = [&](int32_t n) {
        if (n == 1)
            WriteFileText(fresh.File("file2.UNKNOWN"), "taken");
    };
    TRecoveryRun r(rec);
    EXPECT_EQ(r.StartRecovery(Request(drive)), TRecoveryOutcome::Finished);
    EXPECT_EQ(ReadFileText(fresh.File("file1.UNKNOWN")), drive.Expected(0, 4));
    EXPECT_EQ(ReadFileText(fresh.File("file2.UNKNOWN")), "taken");
    EXPECT_EQ(ReadFileText(fresh.File("file3.UNKNOWN")), drive.Expected(4, 12));
    EXPECT_EQ(ReadFileText(fresh.File("file4.UNKNOWN")), drive.Expected(12, 20));
    EXPECT_EQ(r.Result().CollisionCount, 1);
}

// A file that cannot be created ends the run at once, as a failure: no file
// of the same chunk is made after it, the scan stops at its start (where
// the next run goes on), and it is no recovered file: its row says it was
// not created.
TEST_F(RecoveryRunTest, AFileThatCannotBeCreatedEndsTheRunThereAndIsNotCounted)
{
    // A name longer than the file system allows cannot be created.
    AddFormat("Long", std::string(300, 'n'), "UNKNOWN", "0=#$4C,1=#$4E");
    drive.heads = {{1, "LN"}};
    drive.starts = {3, 8};
    EXPECT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::Fatal);
    const std::string lost = dir.Path() + Sep + "out" + Sep + std::string(300, 'n') + "1.UNKNOWN";
    ASSERT_EQ(run.Result().Files.All().size(), 1u);
    const TRecoveredFile row = run.Result().Files.All()[0];
#ifdef _WIN32
    // Windows words the reason its own way (and Wine its own again).
    const std::string tooLong = row.Why.substr(row.Why.find(": ") + 2);
    EXPECT_FALSE(tooLong.empty());
#else
    const std::string tooLong = "File name too long";
#endif
    EXPECT_EQ(seen.log, (std::vector<std::string>{
                            "Recovery started. Current disk E:\\",
                            "Error: Cannot create destination file: " + lost + ". " + tooLong + ".",
                            "Recovery encountered an fatal error.",
                        }));
    EXPECT_EQ(run.CurrentSector(), 1u); // its start: nothing after it was taken
    EXPECT_EQ(OutNames(), std::set<std::string>{});
    EXPECT_EQ(run.FilesFound(), 1);
    EXPECT_EQ(run.Result().FilesWritten(), 0);
    EXPECT_EQ(row.Verdict, TFileVerdict::NotSaved);
    EXPECT_EQ(row.Why, "not created: " + tooLong);
    EXPECT_EQ(row.FirstSector, 1u);
    EXPECT_EQ(row.BytesWritten, 0u);
    EXPECT_EQ(run.Result().FailureReason, "Error: Cannot create destination file: " + lost + ". " + tooLong + ".");
    // The report is whole, and names it.
    const std::string report = ReadFileText(run.Result().ReportFileName);
    EXPECT_NE(report.find("file\t" + std::string(300, 'n') + "1.UNKNOWN\tLong\t1\t0\t0\tnot-saved\t\tnot created: "),
              std::string::npos)
        << report;
}

// A folder, or a link to one, under an output name is skipped like a file.
TEST_F(RecoveryRunTest, FoldersAndLinksUnderOutputNamesAreSkipped)
{
    drive.starts = {1, 3, 10};
    fs::create_directories(dir.Path() + "/out/file2.UNKNOWN");
    fs::create_directories(dir.Path() + "/elsewhere");
    std::error_code linkError;
    fs::create_directory_symlink(dir.Path() + "/elsewhere", dir.Path() + "/out/file3.UNKNOWN", linkError);
    if (linkError)
        GTEST_SKIP() << "no symbolic links here: " << linkError.message();
    EXPECT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::Finished);
    // The numbering carries on after them, and writes through neither.
    EXPECT_EQ(Out("file4.UNKNOWN"), drive.Expected(1, 3));
    EXPECT_EQ(Out("file5.UNKNOWN"), drive.Expected(3, 10));
    EXPECT_EQ(Out("file6.UNKNOWN"), drive.Expected(10, 20));
    EXPECT_TRUE(fs::is_empty(dir.Path() + "/elsewhere"));
    EXPECT_TRUE(fs::is_directory(dir.Path() + "/out/file2.UNKNOWN"));
    EXPECT_EQ(run.Result().CollisionCount, 3);
}

TEST_F(RecoveryRunTest, FailedReadsAreRetriedOneSectorAtATimeAndCounted)
{
    struct Case {
        int32_t retries;
        int32_t readErrors;
        std::set<uint64_t> zeroed;
        std::vector<std::pair<uint64_t, uint16_t>> reads;
    };
    // After a failed chunk its sectors are read one by one: each good one
    // once, the bad one once plus the retries; only the bad one is zeros.
    const std::vector<Case> cases = {
        {0, 1, {6}, {{0, 4}, {4, 4}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 4}}},
        {1, 2, {6}, {{0, 4}, {4, 4}, {4, 1}, {5, 1}, {6, 1}, {6, 1}, {7, 1}, {8, 4}}},
        {3, 4, {6}, {{0, 4}, {4, 4}, {4, 1}, {5, 1}, {6, 1}, {6, 1}, {6, 1}, {6, 1}, {7, 1}, {8, 4}}},
        {-2, 1, {6}, {{0, 4}, {4, 4}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retries);
        TempDir fresh;
        RecoveryTargetFolder = fresh.Path();
        RecoverySectorsToRead = 4;
        RecoveryRetryCount = c.retries;
        Recorder rec;
        FakeDrive d;
        d.total = 12;
        d.starts = {0};
        d.bad = {6};
        TRecoveryRun r(rec);
        const TRunRequest rRequest = Request(d);
        EXPECT_EQ(r.StartRecovery(rRequest), TRecoveryOutcome::Finished);
        EXPECT_EQ(r.ReadErrorCount(), c.readErrors);
        EXPECT_EQ(rec.readErrors.size(), size_t(c.readErrors));
        EXPECT_EQ(rec.readErrors.back(), c.readErrors);
        EXPECT_EQ(d.reads, c.reads);
        // The file keeps its length: unreadable sectors are written as zeros.
        EXPECT_EQ(ReadFileText(fresh.File("file1.UNKNOWN")), d.Expected(0, 12, c.zeroed));
        // The stretch is named once, and listed in the run's summary.
        EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "Unreadable sectors: 6 to 6 (1)"), 1);
        ASSERT_EQ(r.Result().Unreadable.All().size(), 1u);
        EXPECT_EQ(r.Result().Unreadable.All()[0].First, 6u);
        EXPECT_EQ(r.Result().Unreadable.All()[0].Count, 1u);
    }
}

// A card pulled out (or an image cut short) mid-run is noticed after a few
// failed sectors, whether the source can tell (a fresh length query) or not
// (the last good sector no longer reads): the run ends as fatal, naming the
// cause, and keeps what was recovered up to then.
TEST_F(RecoveryRunTest, AMediumThatDisappearsEndsTheRunWithItsCause)
{
    for (const bool tells : {true, false}) {
        SCOPED_TRACE(tells);
        TempDir fresh;
        RecoveryTargetFolder = fresh.Path();
        RecoverySectorsToRead = 4;
        RecoveryRetryCount = 2;
        Recorder rec;
        FakeDrive d;
        d.total = 100000;
        d.starts = {1};
        d.goneAfter = 10;
        d.tells = tells;
        TRecoveryRun r(rec);
        const TRunRequest rRequest = Request(d);
        EXPECT_EQ(r.StartRecovery(rRequest), TRecoveryOutcome::Fatal);
        EXPECT_LT(d.reads.size(), 60u);
        // The chunk 8..11 reaches the lost part, so from sector 8 on nothing
        // reads; the eighth failure in a row (sector 15) looks at the medium.
        // Those failures only told that it went away: the scan ends at the
        // last sector read.
        EXPECT_EQ(r.CurrentSector(), 8u);
        const std::string expected = tells ? "Error: The scanned medium cannot be read any more: the medium is no longer there."
                                           : "Error: The scanned medium cannot be read any more: sector 7, read before, cannot "
                                             "be read any more.";
        EXPECT_NE(std::find(rec.log.begin(), rec.log.end(), expected), rec.log.end());
        EXPECT_EQ(rec.log.back(), "Recovery encountered an fatal error.");
        // What was read stays; no zeros for the sectors after the loss.
        EXPECT_EQ(ReadFileText(fresh.File("file1.UNKNOWN")), d.Expected(1, 8));
        EXPECT_TRUE(r.Result().Unreadable.Empty());
        ASSERT_EQ(r.Result().Files.All().size(), 1u);
        EXPECT_EQ(r.Result().Files.All()[0].Verdict, TFileVerdict::MediumEnd);
    }
}

// A retry count far beyond reason is bounded, and Stop acts between the
// attempts on one sector.
TEST_F(RecoveryRunTest, RetriesAreBoundedAndStopActsBetweenAttempts)
{
    drive.starts = {0};
    drive.bad = {3};
    RecoveryRetryCount = 1000000000;
    EXPECT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::Finished);
    EXPECT_EQ(run.ReadErrorCount(), MaxReadRetries + 1);

    TempDir fresh;
    RecoveryTargetFolder = fresh.Path();
    Recorder rec;
    FakeDrive d;
    d.starts = {0};
    d.bad = {3};
    rec.onMessages = [&] {
        if (!rec.readErrors.empty() && rec.readErrors.back() >= 5)
            rec.stop = true;
    };
    TRecoveryRun r(rec);
        const TRunRequest rRequest = Request(d);
    EXPECT_EQ(r.StartRecovery(rRequest), TRecoveryOutcome::Cancelled);
    EXPECT_LE(r.ReadErrorCount(), 7);
    EXPECT_EQ(r.CurrentSector(), 3u); // stopped on the bad sector, before it
    EXPECT_EQ(ReadFileText(fresh.File("file1.UNKNOWN")), d.Expected(0, 3));
}

// The report lists every file with its verdict, and the stretches that could
// not be read or went to no file; it never replaces an earlier report.
TEST_F(RecoveryRunTest, TheRunReportTellsWhatBecameOfEverySector)
{
    drive.starts = {2, 9};
    drive.bad = {5};
    RecoveryRetryCount = 0;
    EXPECT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::Finished);
    EXPECT_EQ(run.Result().ReportFileName, dir.Path() + Sep + "out" + Sep + "Corvalen report.tsv");
    EXPECT_EQ(Out("Corvalen report.tsv"),
              "kind\tname\tformat\tfirst_sector\tsectors\tbytes\tverdict\tdamaged_at\tnote\t"
              "flags\tpieces\tframes\tdecode_errors\tduration\toriginal_path\toriginal_time\n"
              "file\tfile1.UNKNOWN\tTest\t2\t7\t3584\tnext-start\t\t"
              "1 unreadable sector(s) written as zeros, the first at byte 1536\tunreadable-sectors\t\t\t\t\t\t\n"
              "file\tfile2.UNKNOWN\tTest\t9\t11\t5632\tmedium-end\t\t\t\t\t\t\t\t\t\n"
              "unreadable\t\t\t5\t1\t512\t\t\t\t\t\t\t\t\t\t\n"
              "unassigned\t\t\t0\t2\t1024\t\t\t\t\t\t\t\t\t\t\n");
    EXPECT_EQ(VerdictCounts(run.Result()), "1 ended at the next start, 1 cut by the end of the medium");

    EXPECT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::Finished);
    EXPECT_EQ(run.Result().ReportFileName, dir.Path() + Sep + "out" + Sep + "Corvalen report (2).tsv");
    EXPECT_NE(Out("Corvalen report.tsv").find("file1.UNKNOWN"), std::string::npos);
    EXPECT_NE(Out("Corvalen report (2).tsv").find("file3.UNKNOWN"), std::string::npos);
}

// A format with a walker: its file ends where its structure ends, a start
// inside it is kept in the file when the chunk that covers it is followed by
// the header its length promises, and ends the file (damaged) when not.
TEST_F(RecoveryRunTest, AWalkerEndsTheFileWhereItsStructureEndsAndKeepsClaimedStarts)
{
    auto le32 = [](uint32_t v) {
        return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
    };
    // RIFF AVI: a movi list with a 3000-byte chunk and a 100-byte chunk. The
    // file starts at sector 2; file offset 2048 (sector 6) lies inside the
    // first chunk and begins with the test format's "TS".
    std::string chunk1(3000, 'x');
    chunk1.replace(2048 - 32, 2, "TS"); // the chunk's bytes begin at file offset 32
    const std::string movi = "movi" + std::string("00dc") + le32(3000) + chunk1 + "00dc" + le32(100) + std::string(100, 'y');
    const std::string avi = "RIFF" + le32(uint32_t(4 + 8 + movi.size())) + "AVI " + "LIST" + le32(uint32_t(movi.size())) + movi;
    AddFormat("AVI", "video", "avi", "0=#$52,1=#$49,2=#$46,3=#$46,8=#$41,9=#$56,10=#$49,11=#$20");
    DataStorage->Formats[1]->Structure = "riff";
    auto layOut = [&](FakeDrive& d, const std::string& file) {
        for (size_t at = 0; at < file.size(); at += 512)
            d.heads[2 + at / 512] = file.substr(at, 512);
        d.total = 30;
        d.starts = {20};
    };

    for (const bool intact : {true, false}) {
        SCOPED_TRACE(intact);
        TempDir fresh;
        RecoveryTargetFolder = fresh.Path();
        Recorder rec;
        FakeDrive d;
        std::string file = avi;
        if (!intact)
            file.replace(12 + 12 + 8 + 3000, 4, "\x01\x02\x03\x04"); // the second chunk's header is gone
        layOut(d, file);
        TRecoveryRun r(rec);
        const TRunRequest rRequest = Request(d);
        EXPECT_EQ(r.StartRecovery(rRequest), TRecoveryOutcome::Finished);
        if (intact) {
            const std::vector<TRecoveredFile> files = r.Result().Files.All();
            ASSERT_EQ(files.size(), 3u);
            EXPECT_EQ(ReadFileText(fresh.File("video1.avi")), avi); // exact: cut inside its last sector
            EXPECT_EQ(files[0].Verdict, TFileVerdict::Complete);
            EXPECT_EQ(files[1].FirstSector, 20u);
            // The rest of the AVI's last sector and the sectors after it, up
            // to sector 20, went to no file in the scan; the second look
            // writes them as data of their own, from that last sector on.
            const uint64_t last = 2 + avi.size() / 512;
            EXPECT_EQ(files[2].Verdict, TFileVerdict::Unidentified);
            EXPECT_EQ(files[2].Pass, TRunPass::SecondLook);
            EXPECT_EQ(files[2].FirstSector, last);
            EXPECT_EQ(ReadFileText(fresh.File(files[2].Name)).substr(512), d.Expected(last + 1, 20));
            EXPECT_EQ(r.Result().Unassigned.All(), (std::vector<TSectorRange>{{0, 2}}));
        } else {
            ASSERT_EQ(r.Result().Files.All().size(), 3u);
            EXPECT_EQ(r.Result().Files.All()[0].Verdict, TFileVerdict::Damaged);
            EXPECT_EQ(r.Result().Files.All()[0].DamagedAt, 2048u);
            EXPECT_EQ(ReadFileText(fresh.File("video1.avi")), file.substr(0, 2048));
            EXPECT_EQ(r.Result().Files.All()[1].FirstSector, 6u); // the start inside was not trusted
        }
    }
}

TEST_F(RecoveryRunTest, ChunkSizeIsCappedByTheBufferAndTheSixteenBitCount)
{
    struct Case {
        int32_t setting;
        uint32_t bytesPerSector;
        uint64_t total;
        uint16_t firstRead;
    };
    const std::vector<Case> cases = {
        {0, 512, 10, 1},
        {-7, 512, 10, 1},
        {1000, 512, 200, 200},       // larger than the drive: one chunk
        {100000, 512, 30000, 20480}, // the buffer: 20480 * 512 fits, 20481 would not
        {100000, 128, 70000, 65535}, // the 16-bit count
        {5000, 4096, 6000, 2560},    // 2560 * 4096 fits the buffer, 2561 would not
        {10000, 2048, 9000, 5120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        TempDir fresh;
        RecoveryTargetFolder = fresh.Path();
        RecoverySectorsToRead = c.setting;
        Recorder rec;
        FakeDrive d;
        d.total = c.total;
        d.bytesPerSector = c.bytesPerSector;
        TRecoveryRun r(rec);
        const TRunRequest rRequest = Request(d);
        EXPECT_EQ(r.StartRecovery(rRequest), TRecoveryOutcome::Finished);
        ASSERT_FALSE(d.reads.empty());
        EXPECT_EQ(d.reads.front().second, c.firstRead);
        EXPECT_EQ(r.CurrentSector(), c.total);
    }
}

TEST_F(RecoveryRunTest, ProgressIsTakenBeforeEachSectorAndRoundsHalvesToEven)
{
    drive.total = 200;
    RecoverySectorsToRead = 64;
    EXPECT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::Finished);
    ASSERT_EQ(seen.progress.size(), 200u);
    ASSERT_EQ(seen.sectors.size(), 200u);
    EXPECT_EQ(seen.sectors[0], 0u);
    EXPECT_EQ(seen.sectors[199], 199u);
    EXPECT_EQ(seen.progress[0], 0);
    EXPECT_EQ(seen.progress[100], 50);
    EXPECT_EQ(seen.progress[1], 0);  // 0.5
    EXPECT_EQ(seen.progress[3], 2);  // 1.5
    EXPECT_EQ(seen.progress[5], 2);  // 2.5
    EXPECT_EQ(seen.progress[199], 100);
    EXPECT_EQ(seen.endings, 1);
}

TEST_F(RecoveryRunTest, StopTakesEffectAfterTheChunkInProgress)
{
    drive.starts = {2};
    seen.onMessages = [&] {
        if (!seen.sectors.empty() && seen.sectors.back() == 6)
            seen.stop = true;
    };
    EXPECT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::Cancelled);
    EXPECT_TRUE(run.StopRequested());
    EXPECT_EQ(run.CurrentSector(), 10u);
    EXPECT_EQ(Out("file1.UNKNOWN"), drive.Expected(2, 10));
    EXPECT_EQ(seen.log.back(), "Recovery cancelled.");
    // The reader ahead may have read the ring's chunks after those two; they
    // are dropped. Read inline, nothing after them is read.
    ASSERT_GE(drive.reads.size(), 2u);
    EXPECT_LE(drive.reads.size(), 2u + TSectorReader::MaxSlots);
    EXPECT_EQ(drive.reads[1], (std::pair<uint64_t, uint16_t>{5, 5}));

    TempDir fresh;
    RecoveryTargetFolder = fresh.Path();
    FakeDrive d;
    d.starts = {2};
    Recorder rec;
    rec.onMessages = [&] {
        if (!rec.sectors.empty() && rec.sectors.back() == 6)
            rec.stop = true;
    };
    TRecoveryRun r(rec);
    TRunRequest inlineRequest = Request(d);
    inlineRequest.ReadAhead = false;
    EXPECT_EQ(r.StartRecovery(inlineRequest), TRecoveryOutcome::Cancelled);
    EXPECT_EQ(r.CurrentSector(), 10u);
    EXPECT_EQ(d.reads.size(), 2u);
}

TEST_F(RecoveryRunTest, DestinationOnTheScannedDriveCancelsBeforeAnyRead)
{
#ifdef _WIN32
    const std::string onE = "e:\\Recovered";
#else
    const std::string onE = dir.Path() + "/e:/Recovered";
#endif
    RecoveryTargetFolder = onE;
    drive.starts = {0};
    EXPECT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::DestinationOnSource);
    EXPECT_EQ(seen.warnings, std::vector<std::string>{TRecoveryRun::SameDriveWarning});
    // The wizard's log: the start, then how it ended (a front end that
    // speaks in its own words holds these until ShowBusy, which never came).
    EXPECT_EQ(seen.log, (std::vector<std::string>{"Recovery started. Current disk E:\\", "Recovery cancelled."}));
    EXPECT_EQ(seen.busy, 0);
    EXPECT_TRUE(drive.reads.empty());
    // Nothing is created before the check: a folder made there would change
    // the medium being rescued.
    EXPECT_FALSE(fs::exists(onE));
    EXPECT_TRUE(run.RecoveryDone());
    EXPECT_FALSE(run.Running());
}

TEST_F(RecoveryRunTest, NoSectorsOrNoDestinationChangeNothing)
{
    drive.total = 0;
    EXPECT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::NothingToScan);
    EXPECT_EQ(RecoveryTargetFolder, dir.Path() + Sep + "out"); // not even the separator
    EXPECT_EQ(seen.setUps + seen.endings, 0);
    EXPECT_TRUE(seen.log.empty());
    EXPECT_FALSE(run.RecoveryDone());

    drive.total = 20;
    RecoveryTargetFolder.clear();
    EXPECT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::NoDestination);
    EXPECT_EQ(seen.warnings, std::vector<std::string>{TRecoveryRun::NoDestinationWarning});
    EXPECT_TRUE(seen.log.empty());
    EXPECT_TRUE(drive.reads.empty());
    EXPECT_FALSE(run.Running());
    EXPECT_FALSE(run.RecoveryDone());
    EXPECT_FALSE(fs::exists(dir.Path() + Sep + "out"));
}

TEST_F(RecoveryRunTest, CatalogueNamesCannotLeaveTheDestinationFolder)
{
    DataStorage->Formats.Clear();
    AddFormat("Evil", "../../x/", "a/../b\n", "0=#$54,1=#$53");
    drive.starts = {1};
    EXPECT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::Finished);
    EXPECT_EQ(OutNames(), std::set<std::string>{".._.._x_1.a_.._b_"});
    EXPECT_TRUE(fs::exists(dir.Path() + "/out/Corvalen report.tsv"));
    EXPECT_EQ(seen.log[1], "Recovering file: .._.._x_1.a_.._b_...");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST_F(RecoveryRunTest, AfterAHundredThousandSkippedNamesTheUserIsAsked)
{
    if (RunningUnderWine())
        GTEST_SKIP() << "100 001 files in one folder take hours under Wine";
    const std::string out = dir.Path() + Sep + "out" + Sep;
    fs::create_directories(out);
    for (int i = 1; i <= MaxCollisions + 1; ++i)
        std::ofstream(out + "file" + std::to_string(i) + ".UNKNOWN");
    drive.starts = {2, 5, 9};
    seen.answer = false;
    EXPECT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::Finished);
    const std::string last = out + "file" + std::to_string(MaxCollisions + 1) + ".UNKNOWN";
    EXPECT_EQ(seen.questions, std::vector<std::string>{"File " + last + " already exists. Are you shure you want to overwrite it?"});
    EXPECT_EQ(seen.log[1], "Skipped: " + last + " exists and was kept; this file was not saved.");
    EXPECT_EQ(seen.log[2], "Recovering file: file100001.UNKNOWN...");
    EXPECT_EQ(ReadFileText(last), ""); // refused: nothing written until the next start
    EXPECT_EQ(run.FilesFound(), 3);
    // The file kept is not counted as recovered.
    EXPECT_EQ(run.Result().FilesWritten(), 2);
    EXPECT_EQ(run.Result().Files.All()[0].Verdict, TFileVerdict::NotSaved);
    EXPECT_EQ(seen.log[3], "Recovering file: file100003.UNKNOWN...");
    EXPECT_EQ(ReadFileText(out + "file100003.UNKNOWN"), drive.Expected(5, 9));
    EXPECT_EQ(ReadFileText(out + "file100004.UNKNOWN"), drive.Expected(9, 20));
}

TEST_F(RecoveryRunTest, ErrorsRaisedByTheWindowNeverLeaveTheRunRunning)
{
    drive.starts = {0};
    seen.onFilesFound = [&](int32_t) {
        if (seen.sectors.back() == 6)
            throw std::runtime_error("window gone");
    };
    EXPECT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::Finished);
    EXPECT_EQ(Out("file1.UNKNOWN"), drive.Expected(0, 7)); // sectors processed before the error are kept
    EXPECT_FALSE(run.Running());

    struct FailingSetUp : Recorder {
        void CheckState() override { throw std::bad_alloc(); }
    } failing;
    TRecoveryRun r(failing);
        const TRunRequest rRequest = Request(drive);
    EXPECT_EQ(r.StartRecovery(rRequest), TRecoveryOutcome::Fatal);
    EXPECT_FALSE(r.Running());
    EXPECT_TRUE(r.RecoveryDone());
    EXPECT_EQ(failing.log.back(), "Recovery encountered an fatal error.");
}

} // namespace

namespace {

// The whole road through drive access: an image file given a letter at run
// time, the delivered catalogue, and the destination beside the image.
TEST(RecoveryRunOnImage, CarvesAviFilesFromAnImageAndLeavesTheImageUntouched)
{
    TempDir dir;
    std::string image(64 * 512, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 13 % 256);
    const std::string riff = "RIFF\x10\x20\x30\x40" "AVI LIST";
    for (size_t sector : {5, 40})
        image.replace(sector * 512, riff.size(), riff);
    ASSERT_TRUE(WriteFileText(dir.File("card.img"), image));

    DataStorage = std::make_unique<TDataStorage>();
    DataStorage->LoadFromIni(BinDir() + "/Corvalen.ini");
    ASSERT_GT(DataStorage->Formats.Count(), 0);
    RecoveryTargetFolder = dir.Path() + "/recovered";
    RecoverySectorsToRead = 16;
    RecoveryRetryCount = 1;

    TRecoveryObserver quiet;
    TRecoveryRun run(quiet);
    TRunRequest request = RequestFromSettings();
    request.DriveNumber = AttachDrivePath(dir.File("card.img"));
    ASSERT_NE(request.DriveNumber, 0);
    request.DriveLetter = DriveLetterOf(request.DriveNumber);
    request.SourcePath = dir.File("card.img");
    EXPECT_EQ(run.StartRecovery(request), TRecoveryOutcome::Finished);
    EXPECT_EQ(run.FilesFound(), 2);
    EXPECT_EQ(ReadFileText(dir.File("recovered/video1.avi")), image.substr(5 * 512, 35 * 512));
    EXPECT_EQ(ReadFileText(dir.File("recovered/video2.avi")), image.substr(40 * 512));
    EXPECT_EQ(ReadFileText(dir.File("card.img")), image);

    // An image cut inside its last sector keeps that part sector, padded
    // with zeros, instead of dropping it.
    const std::string cut = image.substr(0, 60 * 512 + 100);
    ASSERT_TRUE(WriteFileText(dir.File("cut.img"), cut));
    RecoveryTargetFolder = dir.Path() + "/recovered-cut";
    TRecoveryRun cutRun(quiet);
    request = RequestFromSettings();
    request.DriveNumber = AttachDrivePath(dir.File("cut.img"));
    ASSERT_NE(request.DriveNumber, 0);
    request.DriveLetter = DriveLetterOf(request.DriveNumber);
    request.SourcePath = dir.File("cut.img");
    EXPECT_EQ(cutRun.StartRecovery(request), TRecoveryOutcome::Finished);
    EXPECT_EQ(cutRun.DriveGeometry().TotalSectors, 61u);
    EXPECT_EQ(cutRun.ReadErrorCount(), 0);
    EXPECT_EQ(ReadFileText(dir.File("recovered-cut/video2.avi")), cut.substr(40 * 512) + std::string(412, '\0'));
    DataStorage.reset();
}

} // namespace
