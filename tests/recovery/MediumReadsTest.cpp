// SPDX-License-Identifier: GPL-3.0-or-later
// Whole runs through the system's drive access on a FUSE medium that counts
// every read it gets (corvalen-faultfs): a bad sector is read on its own 1 +
// retries times and once in the chunk read that found it, no more; the read
// errors the run counts are the medium's failed reads; the reader ahead
// leaves the same files and report as the inline one; Stop on a slow medium
// acts within one read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "catalogue/DataStorage.h"
#include "drive/IORoutines.h"
#include "recovery/RecoveryRun.h"
#include "recovery/RunFakes.h"
#include "settings/Settings.h"
#include "support/FaultFs.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t Sector = 512;

class Quiet : public TRecoveryObserver {
public:
    std::atomic<bool> stop{false};
    std::vector<std::string> lines;
    bool StopRequested() override { return stop; }
    void LogLine(const std::string& line) override { lines.push_back(line); }
};

// One counter of the control file ("image-reads 12").
uint64_t Counter(const std::string& status, const std::string& name)
{
    std::istringstream in(status);
    for (std::string key; in >> key;) {
        std::string value;
        std::getline(in, value);
        if (key == name)
            return std::stoull(value);
    }
    return 0;
}

// The reads that touched each counted sector.
std::map<uint64_t, uint64_t> SectorReads(const std::string& status)
{
    std::map<uint64_t, uint64_t> out;
    std::istringstream in(status);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("sector-reads", 0) != 0)
            continue;
        std::istringstream words(line.substr(12));
        for (std::string w; words >> w;)
            out[std::stoull(w.substr(0, w.find(':')))] = std::stoull(w.substr(w.find(':') + 1));
    }
    return out;
}

class MediumReadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        image = runfakes::TestImage(2400, {20, 300, 1000, 2000}, Sector);
        ASSERT_TRUE(WriteFileText(dir.File("card.img"), image));
        runfakes::UseTestCatalogue();
        RecoverySectorsToRead = 64;
        RecoveryRetryCount = 1;
        InitializeIORoutines();
    }
    void TearDown() override
    {
        FinalizeIORoutines();
        DataStorage.reset();
    }
    TRecoveryOutcome Run(FaultFs& fs, const std::string& destination, Quiet& log, bool ahead = true)
    {
        RecoveryTargetFolder = destination;
        TRecoveryRun run(log);
        TRunRequest request = RequestFromSettings();
        request.DriveNumber = AttachDrivePath(fs.ImagePath());
        EXPECT_NE(request.DriveNumber, 0);
        request.DriveLetter = DriveLetterOf(request.DriveNumber);
        request.SourcePath = fs.ImagePath();
        request.ReadAhead = ahead;
        const TRecoveryOutcome outcome = run.StartRecovery(request);
        readErrors = run.ReadErrorCount();
        current = run.CurrentSector();
        FinalizeIORoutines();
        return outcome;
    }

    TempDir dir;
    std::string image;
    int32_t readErrors = 0;
    uint64_t current = 0;
};

// One bad sector, with retries 0 / 1 / 5: read on its own 1 + retries
// times, plus the one chunk read that failed (the drive layer's own
// fallback once multiplied this to 4 / 6 / 14); each neighbour twice; the
// run's read errors are the medium's failed reads but that chunk read.
TEST_F(MediumReadsTest, ABadSectorIsReadOnItsOwnOnePlusRetriesTimes)
{
    for (const bool ahead : {true, false}) {
        for (const int32_t retries : {0, 1, 5}) {
            SCOPED_TRACE(std::to_string(retries) + (ahead ? " ahead" : " inline"));
            RecoveryRetryCount = retries;
            FaultFs fs(dir.File("card.img"), {100});
            if (!fs.Mounted())
                GTEST_SKIP() << fs.Why();
            ASSERT_TRUE(fs.Command("count 99 101 127 128 10"));
            Quiet log;
            const std::string out = dir.File("out" + std::to_string(retries) + (ahead ? "a" : "i"));
            EXPECT_EQ(Run(fs, out, log, ahead), TRecoveryOutcome::Finished);
            const std::string status = fs.Status();
            const auto reads = SectorReads(status);
            EXPECT_EQ(reads.at(100), uint64_t(2 + retries)) << status;
            EXPECT_EQ(reads.at(99), 2u);
            EXPECT_EQ(reads.at(101), 2u);
            EXPECT_EQ(reads.at(127), 2u);
            EXPECT_EQ(reads.at(128), 1u);
            EXPECT_EQ(reads.at(10), 1u);
            EXPECT_EQ(readErrors, 1 + retries);
            EXPECT_EQ(Counter(status, "image-read-failures"), uint64_t(readErrors) + 1);
            std::string expected = image.substr(20 * Sector, 280 * Sector);
            std::fill_n(expected.begin() + 80 * Sector, Sector, '\0');
            EXPECT_EQ(ReadFileText(out + "/file1.UNKNOWN"), expected);
        }
    }
}

// A stretch of 600 bad sectors: each read on its own 1 + retries times and
// in one chunk read, the last good sector before it read at most once more
// (a check that the medium is still there), and the failures the medium
// counts are the run's read errors and the chunk reads that failed.
TEST_F(MediumReadsTest, ABadStretchIsReadNoMoreThanItsAttempts)
{
    RecoveryRetryCount = 1;
    FaultFs fs(dir.File("card.img"));
    if (!fs.Mounted())
        GTEST_SKIP() << fs.Why();
    std::string bad = "bad", counted = "count 499";
    for (int s = 500; s < 1100; ++s)
        bad += " " + std::to_string(s);
    ASSERT_TRUE(fs.Command(bad + "\n" + counted));
    Quiet log;
    EXPECT_EQ(Run(fs, dir.File("out"), log), TRecoveryOutcome::Finished);
    const std::string status = fs.Status();
    const auto reads = SectorReads(status);
    uint64_t most = 0;
    for (int s = 500; s < 1100; ++s)
        most = std::max(most, reads.at(s));
    EXPECT_EQ(most, 3u) << status;
    EXPECT_LE(reads.at(499), 3u);
    EXPECT_EQ(readErrors, 1200);
    const uint64_t chunks = (1100 + 63) / 64 - 500 / 64; // the chunk reads that met the stretch
    EXPECT_EQ(Counter(status, "image-read-failures"), 1200 + chunks);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "Unreadable sectors: 500 to 1099 (600)"), log.lines.end());
}

// The same failing medium read ahead and inline: the same output folder,
// report included, byte for byte, and the same log.
TEST_F(MediumReadsTest, TheReaderAheadLeavesWhatTheInlineReaderLeaves)
{
    std::map<bool, std::map<std::string, std::string>> folders;
    std::map<bool, std::vector<std::string>> logs;
    FaultFs fs(dir.File("card.img"), {5, 100, 101, 350, 1999, 2000, 2001, 2399});
    if (!fs.Mounted())
        GTEST_SKIP() << fs.Why();
    for (const bool ahead : {false, true}) {
        Quiet log;
        const std::string out = dir.File(ahead ? "ahead" : "inline");
        EXPECT_EQ(Run(fs, out, log, ahead), TRecoveryOutcome::Finished);
        for (const auto& e : fs::directory_iterator(out))
            folders[ahead][e.path().filename().string()] = ReadFileText(e.path().string());
        logs[ahead] = log.lines;
    }
    EXPECT_EQ(logs[true], logs[false]);
    EXPECT_EQ(folders[true].size(), folders[false].size());
    EXPECT_TRUE(folders[true] == folders[false]);
    EXPECT_TRUE(folders[true].count("Corvalen report.tsv"));
    EXPECT_NE(folders[true]["Corvalen report.tsv"].find("unreadable\t\t\t2399\t1\t"), std::string::npos);
}

// A medium that answers in 150 ms a read, with a bad sector retried 100
// times: Stop ends the run within one read, not after the chunk's sector by
// sector reading (which, at a second a read, took minutes).
TEST_F(MediumReadsTest, StopOnASlowMediumActsWithinOneRead)
{
    for (const bool ahead : {true, false}) {
        SCOPED_TRACE(ahead);
        RecoveryRetryCount = 100;
        FaultFs fs(dir.File("card.img"), {100});
        if (!fs.Mounted())
            GTEST_SKIP() << fs.Why();
        ASSERT_TRUE(fs.Command("delay 150"));
        Quiet log;
        std::atomic<uint64_t> readsAtStop{0};
        std::chrono::steady_clock::time_point stoppedAt;
        std::thread stopper([&] {
            // Inside the failing chunk's sector by sector reading.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            readsAtStop = Counter(fs.Status(), "image-reads");
            stoppedAt = std::chrono::steady_clock::now();
            log.stop = true;
        });
        const std::string out = dir.File(ahead ? "slow-ahead" : "slow-inline");
        const TRecoveryOutcome outcome = Run(fs, out, log, ahead);
        const auto ended = std::chrono::steady_clock::now();
        stopper.join();
        EXPECT_EQ(outcome, TRecoveryOutcome::Cancelled);
        EXPECT_LE(Counter(fs.Status(), "image-reads") - readsAtStop, 2u);
        EXPECT_LT(ended - stoppedAt, std::chrono::milliseconds(1000));
        EXPECT_TRUE(fs::exists(out + "/Corvalen report.tsv"));
        EXPECT_EQ(log.lines.back(), "Recovery cancelled.");
    }
}

} // namespace
