// SPDX-License-Identifier: GPL-3.0-or-later
// Whole runs through the system's drive access on a medium and a destination
// that fail for real: a FUSE file system (corvalen-faultfs) fails chosen
// sectors, pulls the medium mid-run, and makes writes fail once or for good.
// Recovered files are compared byte for byte with what the medium holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "catalogue/DataStorage.h"
#include "drive/IORoutines.h"
#include "recovery/RecoveryRun.h"
#include "recovery/RunFakes.h"
#include "settings/Settings.h"
#include "support/FaultFs.h"
#include "support/TempDir.h"

namespace {

constexpr size_t Sector = 512;

class Log : public TRecoveryObserver {
public:
    std::vector<std::string> lines;
    void LogLine(const std::string& line) override { lines.push_back(line); }
    bool Has(const std::string& text) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
};

class FailingMediaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A medium of 600 sectors with two "TS" file starts.
        image = runfakes::TestImage(600, {20, 300}, Sector);
        ASSERT_TRUE(WriteFileText(dir.File("card.img"), image));
        runfakes::UseTestCatalogue();
        RecoverySectorsToRead = 64;
        RecoveryRetryCount = 1;
        InitializeIORoutines();
    }
    void TearDown() override
    {
        FinalizeIORoutines(); // closes the volume, so that the mount can go
        DataStorage.reset();
    }
    TRecoveryOutcome Run(FaultFs& fs, const std::string& destination, Log& log)
    {
        RecoveryTargetFolder = destination;
        TRecoveryRun run(log);
        TRunRequest request = RequestFromSettings();
        request.DriveNumber = AttachDrivePath(fs.ImagePath());
        EXPECT_NE(request.DriveNumber, 0);
        request.DriveLetter = DriveLetterOf(request.DriveNumber);
        request.SourcePath = fs.ImagePath();
        const TRecoveryOutcome outcome = run.StartRecovery(request);
        files = run.Result().Files.All();
        unreadable = run.Result().Unreadable.All();
        FinalizeIORoutines();
        return outcome;
    }
    std::string Range(size_t from, size_t to, const std::set<size_t>& zeroed = {}) const
    {
        std::string out = image.substr(from * Sector, (to - from) * Sector);
        for (size_t s : zeroed)
            std::fill_n(out.begin() + static_cast<std::ptrdiff_t>((s - from) * Sector), Sector, '\0');
        return out;
    }

    TempDir dir;
    std::string image;
    std::vector<TRecoveredFile> files;
    std::vector<TSectorRange> unreadable;
};

// Only the sectors that really fail are zeros: their neighbours, read again
// one by one, keep their bytes, and the medium is unchanged.
TEST_F(FailingMediaTest, OnlyTheBadSectorsAreLost)
{
    FaultFs fs(dir.File("card.img"), {100, 101, 350});
    if (!fs.Mounted())
        GTEST_SKIP() << fs.Why();
    Log log;
    EXPECT_EQ(Run(fs, dir.File("out"), log), TRecoveryOutcome::Finished);
    EXPECT_EQ(ReadFileText(dir.File("out/file1.UNKNOWN")), Range(20, 300, {100, 101}));
    EXPECT_EQ(ReadFileText(dir.File("out/file2.UNKNOWN")), Range(300, 600, {350}));
    ASSERT_EQ(unreadable.size(), 2u);
    EXPECT_EQ(unreadable[0].First, 100u);
    EXPECT_EQ(unreadable[0].Count, 2u);
    EXPECT_TRUE(log.Has("Unreadable sectors: 100 to 101 (2)"));
    EXPECT_EQ(ReadFileText(dir.File("card.img")), image);
}

// A card pulled mid-run: the run ends as fatal, naming the cause, after a
// handful of failed reads, and what was read before stays.
TEST_F(FailingMediaTest, APulledCardEndsTheRunWithItsCause)
{
    FaultFs fs(dir.File("card.img"));
    if (!fs.Mounted())
        GTEST_SKIP() << fs.Why();
    ASSERT_TRUE(fs.Command("gone-at 200"));
    Log log;
    EXPECT_EQ(Run(fs, dir.File("out"), log), TRecoveryOutcome::Fatal);
    EXPECT_TRUE(log.Has("Error: The scanned medium cannot be read any more")) << log.lines.back();
    EXPECT_EQ(log.lines.back(), "Recovery encountered an fatal error.");
    const std::string got = ReadFileText(dir.File("out/file1.UNKNOWN"));
    ASSERT_GE(got.size(), 172 * Sector);
    EXPECT_EQ(got.substr(0, 172 * Sector), Range(20, 192)); // the chunks read whole before the loss
    EXPECT_LE(got.size(), 300 * Sector);                    // no zeros to the end of the medium
}

// A write that fails once is made again at the same place: nothing is
// skipped or shifted, and the run finishes.
TEST_F(FailingMediaTest, AFlakyDestinationLosesNothing)
{
    FaultFs fs(dir.File("card.img"));
    if (!fs.Mounted())
        GTEST_SKIP() << fs.Why();
    ASSERT_TRUE(fs.Command("flaky 3"));
    Log log;
    EXPECT_EQ(Run(fs, fs.DestPath(), log), TRecoveryOutcome::Finished);
    EXPECT_EQ(ReadFileText(fs.RealDestFolder() + "/file1.UNKNOWN"), Range(20, 300));
    EXPECT_EQ(ReadFileText(fs.RealDestFolder() + "/file2.UNKNOWN"), Range(300, 600));
}

// A destination that fills up: one line with the system's reason, the run
// fails, and the file holds exactly the bytes that fitted.
TEST_F(FailingMediaTest, AFullDestinationFailsTheRunWithOneLine)
{
    FaultFs fs(dir.File("card.img"));
    if (!fs.Mounted())
        GTEST_SKIP() << fs.Why();
    ASSERT_TRUE(fs.Command("full 70000"));
    Log log;
    EXPECT_EQ(Run(fs, fs.DestPath(), log), TRecoveryOutcome::Fatal);
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const std::string& l) { return l.rfind("Error: Cannot write to destination file", 0) == 0; }),
              1);
    EXPECT_TRUE(log.Has("No space left on device"));
    const std::string got = ReadFileText(fs.RealDestFolder() + "/file1.UNKNOWN");
    EXPECT_EQ(got, Range(20, 300).substr(0, got.size()));
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files[0].Verdict, TFileVerdict::WriteFailed);
    EXPECT_EQ(files[0].BytesWritten, got.size());
}

} // namespace
