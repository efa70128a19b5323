// SPDX-License-Identifier: GPL-3.0-or-later
// The run's reading of the medium: how often each sector is read (a bad one
// on its own 1 + retries times in all, look-aheads for a claim included),
// Stop within one read, the reader ahead on a thread of its own telling
// exactly what the inline reader tells, on the run's thread only, and its
// ring of buffers bounded. The drive is the in-memory fake; every read it
// gets is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "catalogue/DataStorage.h"
#include "platform/AppPath.h"
#include "recovery/RecoveryRun.h"
#include "recovery/RunFakes.h"
#include "settings/Settings.h"
#include "support/FaultFs.h"
#include "support/TempDir.h"

using namespace runfakes;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Reads that touched sector S, and reads of S on its own.
size_t Touches(const FakeDrive& d, uint64_t s)
{
    size_t n = 0;
    for (const auto& [first, count] : d.reads)
        n += s >= first && s < first + count;
    return n;
}
size_t Alone(const FakeDrive& d, uint64_t s)
{
    size_t n = 0;
    for (const auto& r : d.reads)
        n += r.first == s && r.second == 1;
    return n;
}

// The fake with time: reads of the sectors in `slow` (or every read, with
// `everyRead`) take `pause`, and each read's start is kept; the buffers it
// is given are noted.
class SlowDrive : public FakeDrive {
public:
    std::set<uint64_t> slow;
    bool everyRead = false;
    std::chrono::milliseconds pause{0};
    std::vector<Clock::time_point> began;
    std::set<const void*> chunkBuffers;
    uint16_t chunk = 0;

    bool ReadSectors(uint8_t drive, uint64_t first, uint16_t count, void* buffer) override
    {
        began.push_back(Clock::now());
        if (count == chunk)
            chunkBuffers.insert(buffer);
        bool hit = everyRead;
        for (uint64_t s = first; s < first + count && !hit; ++s)
            hit = slow.count(s) != 0;
        if (hit)
            std::this_thread::sleep_for(pause);
        return FakeDrive::ReadSectors(drive, first, count, buffer);
    }
};

// A recorder that notes any call from a thread other than the one that made it.
class OneThread : public Recorder {
public:
    std::thread::id owner = std::this_thread::get_id();
    std::atomic<int> strangers{0};
    std::atomic<bool> stopFlag{false};
    void Check() { strangers += std::this_thread::get_id() != owner; }
    bool StopRequested() override { Check(); return stopFlag || Recorder::StopRequested(); }
    void ScanSetUp(uint64_t n) override { Check(); Recorder::ScanSetUp(n); }
    void CheckState() override { Check(); Recorder::CheckState(); }
    void ShowBusy() override { Check(); }
    void ProcessMessages() override { Check(); Recorder::ProcessMessages(); }
    void LogLine(const std::string& l) override { Check(); Recorder::LogLine(l); }
    void ShowWarning(const std::string& t) override { Check(); Recorder::ShowWarning(t); }
    bool Confirm(const std::string& t) override { Check(); return Recorder::Confirm(t); }
    void ShowReadErrors(int32_t n) override { Check(); Recorder::ShowReadErrors(n); }
    void ShowCurrentSector(uint64_t s) override { Check(); Recorder::ShowCurrentSector(s); }
    void ShowProgress(int p) override { Check(); Recorder::ShowProgress(p); }
    void ShowFilesFound(int32_t n) override { Check(); Recorder::ShowFilesFound(n); }
    void ShowPass(const std::string&) override { Check(); }
    void ScanEnded() override { Check(); Recorder::ScanEnded(); }
};

std::string Le32(uint32_t v)
{
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}

void AddTest() { AddFormat("Test", "file", "UNKNOWN", "0=#$54,1=#$53"); }
void AddAvi() { AddFormat("AVI", "video", "avi", "0=#$52,1=#$49,2=#$46,3=#$46,8=#$41,9=#$56,10=#$49,11=#$20", "riff"); }

// An AVI start whose one media chunk ends at sector `to`: a start inside it
// makes its walker look there.
std::string AviReaching(uint64_t at, uint64_t to)
{
    const uint64_t bytes = (to - at) * 512;
    return "RIFF" + Le32(uint32_t(bytes + 4096)) + "AVI " + "LIST" + Le32(uint32_t(bytes + 2048)) + "movi" + "00dc" +
           Le32(uint32_t(bytes - 32));
}

class ReaderTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        DataStorage = std::make_unique<TDataStorage>();
        AddTest();
        RecoverySectorsToRead = 4;
        RecoveryRetryCount = 1;
    }
    void TearDown() override { DataStorage.reset(); }
    // A run of the fake into a fresh folder, read ahead or inline (the test's parameter).
    TRecoveryOutcome Run(TSectorSource& d, Recorder& rec, TempDir& out, bool ahead)
    {
        RecoveryTargetFolder = out.Path();
        TRecoveryRun run(rec);
        TRunRequest request = Request(d);
        request.ReadAhead = ahead;
        const TRecoveryOutcome outcome = run.StartRecovery(request);
        readErrors = run.ReadErrorCount();
        current = run.CurrentSector();
        files = run.Result().Files.All();
        unreadable = run.Result().Unreadable.All();
        return outcome;
    }
    TRecoveryOutcome Run(TSectorSource& d, Recorder& rec, TempDir& out) { return Run(d, rec, out, GetParam()); }

    int32_t readErrors = 0;
    uint64_t current = 0;
    std::vector<TRecoveredFile> files;
    std::vector<TSectorRange> unreadable;
};

INSTANTIATE_TEST_SUITE_P(Reader, ReaderTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Ahead" : "Inline"; });

// One bad sector in a chunk: the chunk read that fails, then each of its
// sectors on its own, a good one once, the bad one 1 + retries times. No
// sector is read more often than that (a fallback inside the drive layer
// once made it 4 / 6 / 14 reads with retries 0 / 1 / 5).
TEST_P(ReaderTest, ABadSectorIsReadOnItsOwnOnePlusRetriesTimes)
{
    for (const int32_t retries : {0, 1, 5}) {
        SCOPED_TRACE(retries);
        RecoveryRetryCount = retries;
        FakeDrive d;
        d.total = 16;
        d.starts = {0};
        d.bad = {6};
        Recorder rec;
        TempDir out;
        EXPECT_EQ(Run(d, rec, out), TRecoveryOutcome::Finished);
        EXPECT_EQ(Alone(d, 6), size_t(1 + retries));
        EXPECT_EQ(Touches(d, 6), size_t(2 + retries)); // and once in the chunk read that failed
        for (uint64_t s : {4, 5, 7})
            EXPECT_EQ(Touches(d, s), 2u) << s;
        for (uint64_t s : {0, 3, 8, 15})
            EXPECT_EQ(Touches(d, s), 1u) << s;
        EXPECT_EQ(readErrors, 1 + retries);
        EXPECT_EQ(ReadFileText(out.File("file1.UNKNOWN")), d.Expected(0, 16, {6}));
    }
}

// A long bad stretch: each of its sectors is read on its own 1 + retries
// times and no more, the read errors count exactly those reads, and the
// checks that the medium is still there read a different good sector each
// time (not the last good sector before the stretch over and over).
TEST_P(ReaderTest, ALongBadStretchIsReadNoMoreThanItsAttempts)
{
    RecoverySectorsToRead = 500;
    RecoveryRetryCount = 1;
    FakeDrive d;
    d.total = 12000;
    d.starts = {0};
    for (uint64_t s = 1000; s < 11000; ++s)
        d.bad.insert(s);
    Recorder rec;
    TempDir out;
    EXPECT_EQ(Run(d, rec, out), TRecoveryOutcome::Finished);
    std::vector<size_t> touches(d.total, 0), alone(d.total, 0);
    size_t failedChunks = 0;
    for (const auto& [first, count] : d.reads) {
        for (uint64_t s = first; s < first + count; ++s)
            ++touches[s];
        if (count == 1)
            ++alone[first];
        else if (first + count > 1000 && first < 11000)
            ++failedChunks;
    }
    size_t most = 0;
    for (uint64_t s = 1000; s < 11000; ++s) {
        ASSERT_EQ(alone[s], 2u) << s;
        most = std::max(most, touches[s]);
    }
    EXPECT_EQ(most, 3u); // on its own twice, and in one chunk read
    EXPECT_EQ(readErrors, 20000);
    EXPECT_EQ(failedChunks, 20u);
    size_t goodMost = 0;
    for (uint64_t s = 0; s < d.total; ++s)
        if (!d.bad.count(s))
            goodMost = std::max(goodMost, touches[s]);
    EXPECT_LE(goodMost, 2u); // the chunk, and at most one check of the medium
    EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "Unreadable sectors: 1000 to 10999 (10000)"), 1);
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].Count, 10000u);
}

// A hostile medium: every sector starts an AVI whose first chunk claims to
// reach the same bad sector far ahead, so each start asks the open file's
// walker, which looks there. The look-aheads count against that sector's
// attempts: it is read 1 + retries times on its own in all, and the scan
// does not read it again (each claim reading it anew made tens of
// thousands of reads of one bad sector).
TEST_P(ReaderTest, LookAheadsForClaimsCountAgainstTheSameLimit)
{
    DataStorage->Formats.Clear();
    AddAvi();
    RecoverySectorsToRead = 5;
    for (const int32_t retries : {0, 1, 3}) {
        SCOPED_TRACE(retries);
        RecoveryRetryCount = retries;
        FakeDrive d;
        d.total = 400;
        const uint64_t bad = 300;
        d.bad = {bad};
        for (uint64_t i = 1; i < 200; ++i)
            d.heads[i] = AviReaching(i, bad);
        Recorder rec;
        TempDir out;
        EXPECT_EQ(Run(d, rec, out), TRecoveryOutcome::Finished);
        EXPECT_GE(files.size(), 150u);
        EXPECT_EQ(Alone(d, bad), size_t(1 + retries));
        EXPECT_LE(Touches(d, bad), size_t(2 + retries));
        EXPECT_EQ(readErrors, 1 + retries); // told when the scan reaches it
        EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "Unreadable sectors: 300 to 300 (1)"), 1);
    }
}

// A look ahead for a claim into the chunk the reading thread is reading at
// that moment, sector by sector, with its bad sector's attempts under way:
// the claim waits for that chunk instead of reading the bad sector beside
// the attempts (which would read it once more than they may).
TEST(ReaderAhead, ALookAheadIntoTheChunkBeingReadWaitsForIt)
{
    DataStorage = std::make_unique<TDataStorage>();
    AddAvi();
    RecoverySectorsToRead = 5;
    for (const int32_t retries : {1, 3}) {
        SCOPED_TRACE(retries);
        RecoveryRetryCount = retries;
        SlowDrive d;
        d.total = 400;
        const uint64_t bad = 302; // in the chunk 300 to 304
        d.bad = {bad};
        d.slow = {bad};
        d.pause = std::chrono::milliseconds(60);
        for (uint64_t i = 295; i < 300; ++i)
            d.heads[i] = AviReaching(i, bad);
        Recorder rec;
        // The scan pauses before its first claim, so that the reading thread
        // (a few chunks ahead) is inside the bad sector's attempts by then.
        bool paused = false;
        rec.onMessages = [&] {
            if (!paused && !rec.sectors.empty() && rec.sectors.back() == 295) {
                paused = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(90));
            }
        };
        TempDir out;
        RecoveryTargetFolder = out.Path();
        TRecoveryRun run(rec);
        EXPECT_EQ(run.StartRecovery(Request(d)), TRecoveryOutcome::Finished);
        EXPECT_TRUE(paused);
        EXPECT_EQ(run.Result().Files.All().size(), 5u); // no start was claimed: the chunk's end is unreadable
        EXPECT_EQ(Alone(d, bad), size_t(1 + retries));
        EXPECT_EQ(Touches(d, bad), size_t(2 + retries));
        EXPECT_EQ(run.ReadErrorCount(), 1 + retries);
    }
    DataStorage.reset();
}

// Stop between the attempts at a bad sector: the reading stops at its next
// read, however far ahead it reads, and the scan ends before that sector.
TEST_P(ReaderTest, StopBetweenAttemptsEndsTheReadingWithinARead)
{
    RecoveryRetryCount = 100;
    SlowDrive d;
    d.starts = {0};
    d.bad = {3};
    d.slow = {3};
    d.pause = std::chrono::milliseconds(40);
    Recorder rec;
    rec.onMessages = [&] {
        if (!rec.readErrors.empty() && rec.readErrors.back() >= 5)
            rec.stop = true;
    };
    TempDir out;
    const auto start = Clock::now();
    EXPECT_EQ(Run(d, rec, out), TRecoveryOutcome::Cancelled);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)); // 101 attempts would take 4 s
    EXPECT_LE(readErrors, 7);
    EXPECT_LE(Alone(d, 3), 12u);
    EXPECT_EQ(current, 3u);
    EXPECT_EQ(ReadFileText(out.File("file1.UNKNOWN")), d.Expected(0, 3));
}

// Stop while a read takes long (a slow medium): at most the read in
// progress ends; no read begins after the stop, and the observer is called
// only on the run's thread.
TEST_P(ReaderTest, StopWhileTheMediumIsSlowActsWithinOneRead)
{
    SlowDrive d;
    d.total = 400;
    d.starts = {0};
    d.everyRead = true;
    d.pause = std::chrono::milliseconds(150);
    OneThread rec;
    TempDir out;
    Clock::time_point stoppedAt;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stoppedAt = Clock::now();
        rec.stopFlag = true;
    });
    const TRecoveryOutcome outcome = Run(d, rec, out);
    const auto ended = Clock::now();
    stopper.join();
    EXPECT_EQ(outcome, TRecoveryOutcome::Cancelled);
    size_t after = 0;
    for (const Clock::time_point t : d.began)
        after += t > stoppedAt;
    EXPECT_LE(after, 1u);
    EXPECT_LT(ended - stoppedAt, std::chrono::milliseconds(1500));
    EXPECT_EQ(rec.strangers, 0);
    EXPECT_EQ(rec.log.back(), "Recovery cancelled.");
    EXPECT_EQ(ReadFileText(out.File("file1.UNKNOWN")), d.Expected(0, current));
}

// The same medium, with bad sectors, a bad stretch, walked files, starts
// inside them and claims that look ahead, read ahead and inline: the same
// log, read errors, result, report and files, byte for byte.
TEST(ReaderAhead, TellsWhatTheInlineReaderTells)
{
    DataStorage = std::make_unique<TDataStorage>();
    AddTest();
    AddAvi();
    RecoverySectorsToRead = 7;
    RecoveryRetryCount = 2;
    FakeDrive d;
    d.total = 3000;
    d.starts = {2, 40, 41, 700, 1900, 2999};
    d.bad = {5, 6, 45, 699, 700, 1200, 2998};
    for (uint64_t s = 1500; s < 1540; ++s)
        d.bad.insert(s);
    // Claims that look at a good sector, at a bad one, into the bad stretch.
    d.heads[100] = AviReaching(100, 1210);
    d.heads[101] = AviReaching(101, 1200);
    d.heads[102] = AviReaching(102, 1520);
    d.heads[103] = AviReaching(103, 1521);
    d.heads[900] = AviReaching(900, 1520);
    std::map<bool, Recorder> recs;
    std::map<bool, std::string> reports;
    std::map<bool, std::map<std::string, std::string>> folders;
    std::map<bool, int32_t> errors;
    for (const bool ahead : {false, true}) {
        TempDir out;
        RecoveryTargetFolder = out.Path();
        FakeDrive copy = d;
        TRecoveryRun run(recs[ahead]);
        TRunRequest request = Request(copy);
        request.ReadAhead = ahead;
        EXPECT_EQ(run.StartRecovery(request), TRecoveryOutcome::Finished);
        errors[ahead] = run.ReadErrorCount();
        for (const auto& e : fs::directory_iterator(out.Path()))
            folders[ahead][e.path().filename().string()] = ReadFileText(e.path().string());
    }
    EXPECT_EQ(recs[true].log, recs[false].log);
    EXPECT_EQ(recs[true].readErrors, recs[false].readErrors);
    EXPECT_EQ(recs[true].sectors, recs[false].sectors);
    EXPECT_EQ(errors[true], errors[false]);
    EXPECT_GT(errors[true], 0);
    ASSERT_EQ(folders[true].size(), folders[false].size());
    EXPECT_TRUE(folders[true] == folders[false]);
    EXPECT_GT(folders[true].size(), 6u);
    EXPECT_TRUE(folders[true].count("Corvalen report.tsv"));
    DataStorage.reset();
}

// The ring holds a few chunks and never more than its budget (two chunks
// at least): the buffers the medium is read into are counted.
TEST(ReaderAhead, TheRingOfBuffersIsBounded)
{
    DataStorage = std::make_unique<TDataStorage>();
    AddTest();
    struct Case {
        int32_t sectors;
        size_t most;
    };
    for (const Case c : {Case{64, TSectorReader::MaxSlots}, Case{5000, 4}, Case{20480, 2}}) {
        SCOPED_TRACE(c.sectors);
        RecoverySectorsToRead = c.sectors;
        SlowDrive d;
        d.total = uint64_t(c.sectors) * 12;
        d.chunk = static_cast<uint16_t>(c.sectors);
        d.starts = {0};
        TempDir out;
        RecoveryTargetFolder = out.Path();
        Recorder rec;
        TRecoveryRun run(rec);
        EXPECT_EQ(run.StartRecovery(Request(d)), TRecoveryOutcome::Finished);
        EXPECT_LE(d.chunkBuffers.size(), c.most);
        EXPECT_GE(d.chunkBuffers.size(), 2u);
        EXPECT_LE(d.chunkBuffers.size() * size_t(c.sectors) * 512, std::max(TSectorReader::RingBytes, size_t(c.sectors) * 1024));
    }
    DataStorage.reset();
}

#ifndef _WIN32
// A destination that fails ends the run after that chunk, and the reading
// ahead ends with it: the medium is not read to its end.
TEST_P(ReaderTest, AFailingDestinationEndsTheReadingToo)
{
    // The fault injector's destination takes 20 sectors, then is full.
    FaultFs faults("");
    if (!faults.Mounted())
        GTEST_SKIP() << faults.Why();
    ASSERT_TRUE(faults.Command("full " + std::to_string(20 * 512)));
    RecoverySectorsToRead = 8;
    FakeDrive d;
    d.total = 4000;
    d.starts = {0};
    OneThread rec;
    RecoveryTargetFolder = faults.DestPath();
    TRecoveryRun run(rec);
    TRunRequest request = Request(d);
    request.ReadAhead = GetParam();
    const TRecoveryOutcome outcome = run.StartRecovery(request);
    current = run.CurrentSector();
    ASSERT_TRUE(faults.Command("roomy"));
    EXPECT_EQ(outcome, TRecoveryOutcome::Fatal);
    EXPECT_EQ(current, 24u);
    uint64_t furthest = 0;
    for (const auto& [first, count] : d.reads)
        furthest = std::max<uint64_t>(furthest, first + count);
    EXPECT_LE(furthest, 24u + 8u * TSectorReader::MaxSlots);
    EXPECT_EQ(rec.strangers, 0);
    EXPECT_EQ(rec.log.back(), "Recovery encountered an fatal error.");
}
#endif

// A medium that goes away under the reader ahead: the same end as inline
// (the file ends at the last sector read, the cause named).
TEST_P(ReaderTest, AMediumThatGoesAwayEndsWhereTheLastSectorWasRead)
{
    RecoveryRetryCount = 2;
    FakeDrive d;
    d.total = 100000;
    d.starts = {1};
    d.goneAfter = 10;
    OneThread rec;
    TempDir out;
    EXPECT_EQ(Run(d, rec, out), TRecoveryOutcome::Fatal);
    EXPECT_EQ(current, 8u);
    EXPECT_EQ(ReadFileText(out.File("file1.UNKNOWN")), d.Expected(1, 8));
    EXPECT_TRUE(unreadable.empty());
    EXPECT_LT(d.reads.size(), 60u);
    EXPECT_EQ(rec.strangers, 0);
}

} // namespace
