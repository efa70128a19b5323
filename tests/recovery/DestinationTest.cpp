// SPDX-License-Identifier: GPL-3.0-or-later
// The run's destination when it moves, fills, runs out of names or is too
// small for a file: the folder is the one opened at the start, whatever its
// path leads to later; a destination that fails ends the run at once, and a
// file it could not take is no recovered file; every file and the report
// reach the disk, and a file a kill cut off is known as such by the next run;
// a file larger than the destination allows goes on in parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "catalogue/DataStorage.h"
#include "recovery/RecoveryRun.h"
#include "recovery/RunFakes.h"
#include "settings/Settings.h"
#include "support/FaultFs.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace runfakes;

namespace {

class DestinationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseTestCatalogue();
        RecoveryTargetFolder = dir.File("out");
        RecoverySectorsToRead = 5;
        RecoveryRetryCount = 1;
    }
    void TearDown() override { DataStorage.reset(); }

    static std::set<std::string> Names(const std::string& folder)
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.insert(e.path().filename().string());
        return names;
    }
    bool Logged(const std::string& line) const
    {
        return std::find(seen.log.begin(), seen.log.end(), line) != seen.log.end();
    }
    size_t LoggedStarting(const std::string& start) const
    {
        return static_cast<size_t>(std::count_if(seen.log.begin(), seen.log.end(),
                                                 [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
    }

    TempDir dir;
    FakeDrive drive;
    Recorder seen;
};

// A number from the fault injector's counters ("dest-file-syncs 4").
uint64_t Counter(const std::string& status, const std::string& name)
{
    std::istringstream in(status);
    for (std::string key; in >> key;) {
        uint64_t value = 0;
        if (key == name && in >> value)
            return value;
    }
    return 0;
}

// The destination folder renamed during the run, and its path then taken by
// a link to another folder (the scanned disk, say) or by a new folder: every
// file and the report still go into the folder the run opened, nothing goes
// where the path leads now, and the run says where its files are.
TEST_F(DestinationTest, AFolderMovedOrSwappedForALinkDuringTheRunKeepsEveryFile)
{
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "swapped for a link" : "swapped for a new folder");
        TempDir here;
        const std::string out = here.File("out"), moved = here.File("out.moved"), elsewhere = here.File("elsewhere");
        fs::create_directories(elsewhere);
        RecoveryTargetFolder = out;
        FakeDrive card;
        card.starts = {1, 6, 12};
        Recorder log;
        bool swapped = false;
        log.onFilesFound = [&](int32_t found) {
            if (found != 2 || swapped)
                return;
            swapped = true;
            fs::rename(out, moved);
            if (link)
                fs::create_directory_symlink(elsewhere, out);
            else
                fs::create_directories(out);
        };
        TRecoveryRun run(log);
        EXPECT_EQ(run.StartRecovery(Request(card)), TRecoveryOutcome::Finished);
        ASSERT_TRUE(swapped);
        EXPECT_EQ(ReadFileText(moved + "/file1.UNKNOWN"), card.Expected(1, 6));
        EXPECT_EQ(ReadFileText(moved + "/file2.UNKNOWN"), card.Expected(6, 12));
        EXPECT_EQ(ReadFileText(moved + "/file3.UNKNOWN"), card.Expected(12, 20));
        EXPECT_TRUE(fs::exists(moved + "/Corvalen report.tsv"));
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_TRUE(fs::is_empty(out));
        EXPECT_EQ(run.Result().DestinationFolder, moved + "/");
        EXPECT_EQ(run.Result().ReportFileName, moved + "/Corvalen report.tsv");
        EXPECT_NE(std::find(log.log.begin(), log.log.end(),
                            "The destination folder " + out + "/ was moved or replaced during the run; its files are in " +
                                moved + "."),
                  log.log.end());
    }
}

// A destination that runs out of inodes part way through a chunk with a
// file start in every other sector: the run ends at the start of the file
// that could not be created. Only the files on the disk are counted; the one
// not created says so in its row; no empty file is made after it; the report
// that cannot be written leaves nothing behind.
TEST_F(DestinationTest, ADestinationOutOfNamesEndsTheRunAtOnceAndCountsOnlyTheFilesOnIt)
{
    const std::string mountPoint = dir.File("small");
    fs::create_directories(mountPoint);
    // The file system's own folder, the destination folder and four files.
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m,nr_inodes=6") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    RecoveryTargetFolder = mountPoint + "/out";
    RecoverySectorsToRead = 40;
    drive.total = 40;
    for (uint64_t s = 0; s < 40; s += 2)
        drive.starts.insert(s);
    TRecoveryRun run(seen);
    EXPECT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::Fatal);

    const std::vector<TRecoveredFile> rows = run.Result().Files.All();
    ASSERT_EQ(rows.size(), 5u);
    const std::set<std::string> onDisk = Names(mountPoint + "/out");
    EXPECT_EQ(onDisk, (std::set<std::string>{"file1.UNKNOWN", "file2.UNKNOWN", "file3.UNKNOWN", "file4.UNKNOWN"}));
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(ReadFileText(mountPoint + "/out/" + rows[i].Name), drive.Expected(2 * i, 2 * i + 2)) << rows[i].Name;
    EXPECT_EQ(run.Result().FilesWritten(), 4);
    EXPECT_EQ(rows[4].Name, "file5.UNKNOWN");
    EXPECT_EQ(rows[4].Verdict, TFileVerdict::NotSaved);
    EXPECT_EQ(rows[4].Why, std::string("not created: ") + std::strerror(ENOSPC));
    EXPECT_EQ(rows[4].BytesWritten, 0u);
    EXPECT_EQ(run.CurrentSector(), 8u); // the scan stops at its start
    EXPECT_EQ(LoggedStarting("Error: Cannot create destination file:"), 1u);
    EXPECT_TRUE(Logged("Error: Cannot write the run report: " + std::string(std::strerror(ENOSPC)) + "."));
    EXPECT_TRUE(run.Result().ReportFileName.empty());
    EXPECT_EQ(seen.log.back(), "Recovery encountered an fatal error.");
}

// A destination that fills up (the fault injector's "full"): the file it
// fills keeps exactly what fitted, the run ends right there, no file is
// made after it, and a report that cannot be written whole is not left
// behind at all.
TEST_F(DestinationTest, AFullDestinationEndsTheRunAtOnceAndLeavesNoEmptyFileOrReport)
{
    FaultFs faults("");
    if (!faults.Mounted())
        GTEST_SKIP() << faults.Why();
    ASSERT_TRUE(faults.Command("full 3000"));
    RecoveryTargetFolder = faults.DestPath();
    RecoverySectorsToRead = 40;
    drive.total = 40;
    for (uint64_t s = 0; s < 40; s += 4)
        drive.starts.insert(s);
    TRecoveryRun run(seen);
    EXPECT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::Fatal);
    const std::string real = faults.RealDestFolder();
    EXPECT_EQ(Names(real), (std::set<std::string>{"file1.UNKNOWN", "file2.UNKNOWN"}));
    EXPECT_EQ(ReadFileText(real + "/file1.UNKNOWN"), drive.Expected(0, 4));
    EXPECT_EQ(ReadFileText(real + "/file2.UNKNOWN"), drive.Expected(4, 8).substr(0, 3000 - 2048));
    const std::vector<TRecoveredFile> rows = run.Result().Files.All();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].Verdict, TFileVerdict::WriteFailed);
    EXPECT_EQ(rows[1].BytesWritten, 3000u - 2048u);
    EXPECT_EQ(run.CurrentSector(), 8u);
    EXPECT_EQ(LoggedStarting("Error: Cannot write to destination file:"), 1u);
    EXPECT_TRUE(Logged("Error: Cannot write the run report: " + std::string(std::strerror(ENOSPC)) + "."));
    EXPECT_TRUE(run.Result().ReportFileName.empty());
    ASSERT_TRUE(faults.Command("roomy"));
}

// Every file is put on the disk before it is given its name, and so is the
// report; the folder's entries follow at the end.
TEST_F(DestinationTest, FilesTheReportAndTheFolderAreSyncedToTheDisk)
{
    FaultFs faults("");
    if (!faults.Mounted())
        GTEST_SKIP() << faults.Why();
    RecoveryTargetFolder = faults.DestPath();
    drive.starts = {1, 6, 12};
    TRecoveryRun run(seen);
    EXPECT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::Finished);
    EXPECT_EQ(Names(faults.RealDestFolder()), (std::set<std::string>{"file1.UNKNOWN", "file2.UNKNOWN", "file3.UNKNOWN",
                                                                   "Corvalen report.tsv"}));
    const std::string status = faults.Status();
    EXPECT_GE(Counter(status, "dest-file-syncs"), 4u) << status; // three files and the report
    EXPECT_GE(Counter(status, "dest-folder-syncs"), 1u) << status;
}

// A run killed while it writes a file leaves that file under its partial
// name, holding what had reached it, and no report; the next run into the
// folder names it in its log, keeps it, and numbers its own files after it.
TEST_F(DestinationTest, AFileCutByAKillIsNamedPartialAndTheNextRunTellsIt)
{
    drive.starts = {1, 3, 10};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Recorder log;
        // Killed while the second chunk is taken: the first is written.
        log.onMessages = [&] {
            if (!log.sectors.empty() && log.sectors.back() == 7)
                ::raise(SIGKILL);
        };
        TRecoveryRun run(log);
        run.StartRecovery(Request(drive));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(Names(dir.File("out")), (std::set<std::string>{"file1.UNKNOWN", "file2.UNKNOWN.partial"}));
    EXPECT_EQ(ReadFileText(dir.File("out/file1.UNKNOWN")), drive.Expected(1, 3));
    EXPECT_EQ(ReadFileText(dir.File("out/file2.UNKNOWN.partial")), drive.Expected(3, 5));

    TRecoveryRun again(seen);
    EXPECT_EQ(again.StartRecovery(Request(drive)), TRecoveryOutcome::Finished);
    EXPECT_TRUE(Logged("Partial file(s) that an earlier run was writing when it was cut off: file2.UNKNOWN.partial"));
    EXPECT_EQ(Names(dir.File("out")),
              (std::set<std::string>{"file1.UNKNOWN", "file2.UNKNOWN.partial", "file3.UNKNOWN", "file4.UNKNOWN",
                                     "file5.UNKNOWN", "Corvalen report.tsv"}));
    EXPECT_EQ(ReadFileText(dir.File("out/file2.UNKNOWN.partial")), drive.Expected(3, 5));
    EXPECT_EQ(ReadFileText(dir.File("out/file4.UNKNOWN")), drive.Expected(3, 10));
}

// The process's file-size limit in force during a run, with SIGXFSZ at its
// default (the run must ignore it itself: otherwise this test dies here).
struct TSizeLimit {
    explicit TSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        handler = std::signal(SIGXFSZ, SIG_DFL);
        rlimit small = old;
        small.rlim_cur = bytes;
        ok = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~TSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, handler);
    }
    rlimit old{};
    void (*handler)(int) = nullptr;
    bool ok = false;
};

// A file larger than the destination allows a file goes on in
// "name.part2.ext", "name.part3.ext" ...: together they hold its bytes, the
// report lists them with the offset each begins at, and the run goes on to
// the files after it.
TEST_F(DestinationTest, AFileLargerThanTheDestinationAllowsGoesOnInParts)
{
    drive.starts = {0, 15};
    RecoverySectorsToRead = 4;
    TRecoveryOutcome outcome;
    {
        TSizeLimit limit(3000);
        ASSERT_TRUE(limit.ok);
        TRecoveryRun run(seen);
        outcome = run.StartRecovery(Request(drive));
        const std::vector<TRecoveredFile> rows = run.Result().Files.All();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].OutputParts,
                  (std::vector<TFilePart>{{"file1.part2.UNKNOWN", 3000}, {"file1.part3.UNKNOWN", 6000}}));
        EXPECT_EQ(rows[0].BytesWritten, 15u * 512);
        EXPECT_EQ(rows[0].SectorCount, 15u);
        EXPECT_EQ(rows[0].Verdict, TFileVerdict::NextStart);
        EXPECT_TRUE(rows[1].OutputParts.empty());
        const std::string report = ReadFileText(run.Result().ReportFileName);
        EXPECT_NE(report.find("file\tfile1.UNKNOWN\tTest\t0\t15\t7680\tnext-start\t\t\t\t"
                              "file1.part2.UNKNOWN@3000;file1.part3.UNKNOWN@6000\t"),
                  std::string::npos)
            << report;
    }
    EXPECT_EQ(outcome, TRecoveryOutcome::Finished);
    EXPECT_EQ(Names(dir.File("out")), (std::set<std::string>{"file1.UNKNOWN", "file1.part2.UNKNOWN",
                                                             "file1.part3.UNKNOWN", "file2.UNKNOWN",
                                                             "Corvalen report.tsv"}));
    EXPECT_EQ(ReadFileText(dir.File("out/file1.UNKNOWN")) + ReadFileText(dir.File("out/file1.part2.UNKNOWN")) +
                  ReadFileText(dir.File("out/file1.part3.UNKNOWN")),
              drive.Expected(0, 15));
    EXPECT_EQ(ReadFileText(dir.File("out/file1.UNKNOWN")).size(), 3000u);
    EXPECT_EQ(ReadFileText(dir.File("out/file2.UNKNOWN")), drive.Expected(15, 20));
}

// Where not even a new part takes a byte, each file ends with its reason at
// what was written, its sectors in the report are those written (none), the
// rest goes to no file, and the run goes on to its end.
TEST_F(DestinationTest, WhereNoPartCanTakeTheFileItEndsWithItsReasonAndTheRunGoesOn)
{
    drive.starts = {2, 10};
    RecoverySectorsToRead = 4;
    TSizeLimit limit(0);
    ASSERT_TRUE(limit.ok);
    TRecoveryRun run(seen);
    TRunRequest request = Request(drive);
    request.SecondLook = false;
    EXPECT_EQ(run.StartRecovery(request), TRecoveryOutcome::Finished);
    EXPECT_EQ(run.CurrentSector(), 20u);
    const std::vector<TRecoveredFile> rows = run.Result().Files.All();
    ASSERT_EQ(rows.size(), 2u);
    for (const TRecoveredFile& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(row.Verdict, TFileVerdict::WriteFailed);
        EXPECT_EQ(row.SectorCount, 0u);
        EXPECT_EQ(row.BytesWritten, 0u);
        EXPECT_EQ(row.Why.rfind("it ends at byte 0: the file reached the largest size the destination allows a file (" +
                                    std::string(std::strerror(EFBIG)) + ")",
                                0),
                  0u)
            << row.Why;
    }
    EXPECT_EQ(run.Result().Unassigned.All(), (std::vector<TSectorRange>{{0, 20}}));
    EXPECT_EQ(LoggedStarting("File file1.UNKNOWN ends at byte 0, as large as the destination takes"), 1u);
    EXPECT_EQ(LoggedStarting("Error: Cannot write to destination file"), 0u);
}

} // namespace
