// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <regex>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/FaultFs.h"
#include "support/TempDir.h"

namespace {

struct Result {
    int code = -1;
    std::string out, err;
};

// Starts corvalen-cli with its own settings folder, standard error into
// stderr.txt and standard output into stdoutFd (stdout.txt when -1).
pid_t StartCli(const TempDir& dir, std::vector<std::string> args, int stdoutFd = -1)
{
    const std::string outFile = dir.File("stdout.txt"), errFile = dir.File("stderr.txt");
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_CONFIG_HOME", (dir.Path() + "/config").c_str(), 1);
        const int o = stdoutFd >= 0 ? stdoutFd : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        dup2(o, 1);
        dup2(e, 2);
        dup2(in, 0);
        const std::string program = BinDir() + "/corvalen-cli";
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

Result WaitCli(const TempDir& dir, pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadFileText(dir.File("stdout.txt"));
    r.err = ReadFileText(dir.File("stderr.txt"));
    return r;
}

// Runs corvalen-cli; `interruptAfterMs` sends `signal` that long after the
// start; `closedStdout` gives it a pipe whose reader has gone as standard
// output.
Result RunCli(const TempDir& dir, std::vector<std::string> args, int interruptAfterMs = -1, int signal = SIGINT,
              bool closedStdout = false)
{
    int pipeEnds[2] = {-1, -1};
    if (closedStdout) {
        if (pipe(pipeEnds) != 0)
            return {};
        close(pipeEnds[0]); // the reader is gone before the program starts
    }
    const pid_t pid = StartCli(dir, std::move(args), pipeEnds[1]);
    if (closedStdout)
        close(pipeEnds[1]);
    if (interruptAfterMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(interruptAfterMs));
        kill(pid, signal);
    }
    Result r = WaitCli(dir, pid);
    if (closedStdout)
        r.out.clear();
    return r;
}

std::string MakeImage(const TempDir& dir, size_t sectors, std::initializer_list<size_t> starts)
{
    std::string image(sectors * 512, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i % 241);
    for (size_t s : starts)
        image.replace(s * 512, 12, std::string("RIFF\x01\x02\x03\x04" "AVI ", 12));
    WriteFileText(dir.File("card.img"), image);
    return image;
}

TEST(Cli, RecoversFromAnImageWithTheDeliveredCatalogue)
{
    TempDir dir;
    const std::string image = MakeImage(dir, 300, {7, 120});
    const Result r = RunCli(dir, {dir.File("card.img"), "--out", dir.File("out"), "--sectors", "64", "--formats", "avi"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The decode check is on by default: the files hold no pictures.
    EXPECT_NE(r.out.find("Recovering file: video1.avi...\nRecovering file: video2.avi...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nDecode check: 2 file(s) checked: 2 do not open as media.\nRecovery finished.\n"),
              std::string::npos)
        << r.out;
    // At the end the files to look at, then the report.
    const std::string report = dir.File("out") + "/Corvalen report.tsv";
    const std::string ending = "2 file(s) damaged or not decoding whole:\n"
                               "  video1.avi: damaged at byte 12, decode-errors (does not open as media)\n"
                               "  video2.avi: damaged at byte 12, decode-errors (does not open as media)\n"
                               "Report: " + report + "\n";
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), ending.size())), ending) << r.err;
    EXPECT_EQ(ReadFileText(dir.File("out/video1.avi")), image.substr(7 * 512, 113 * 512));
    EXPECT_EQ(ReadFileText(dir.File("out/video2.avi")), image.substr(120 * 512));
    EXPECT_EQ(ReadFileText(dir.File("card.img")), image);
    // --no-check: the run without the check; the report's figures stay empty.
    const Result quick = RunCli(dir, {dir.File("card.img"), "--out", dir.File("quick"), "--formats", "avi", "--no-check"});
    EXPECT_EQ(quick.code, 0) << quick.err;
    EXPECT_EQ(quick.out.find("Decode check"), std::string::npos) << quick.out;
    EXPECT_NE(quick.out.find("Recovering file: video2.avi...\n"), std::string::npos) << quick.out;
    EXPECT_NE(quick.out.find("\nRecovery finished.\n"), std::string::npos) << quick.out;
    const std::string quickReport = dir.File("quick") + "/Corvalen report.tsv";
    const std::string quickEnding = "(2 damaged), 0 read error(s); files in " + dir.File("quick") + "/\n"
                                    "2 file(s) damaged or not decoding whole:\n"
                                    "  video1.avi: damaged at byte 12\n"
                                    "  video2.avi: damaged at byte 12\n"
                                    "Report: " + quickReport + "\n";
    EXPECT_EQ(quick.err.substr(quick.err.size() - std::min(quick.err.size(), quickEnding.size())), quickEnding)
        << quick.err;
    EXPECT_NE(ReadFileText(quickReport).find("\tdamaged\t12\t\t\t\t\t\t\t\t\n"), std::string::npos);
    // One run's options never become the saved settings: on a fresh account
    // no settings file is made at all.
    EXPECT_FALSE(std::filesystem::exists(dir.File("config/Corvalen/Registry.reg")));
}

// The saved settings are read, never written: a file of settings (and of
// another program's keys) stays byte for byte the same file, also when it
// lacks the keys the wizard adds, and one the user may only read is used.
TEST(Cli, TheSettingsFileIsReadAndNeverWritten)
{
    TempDir dir;
    const std::string image = MakeImage(dir, 300, {7, 120});
    const std::string file = dir.File("config/Corvalen/Registry.reg");
    std::filesystem::create_directories(dir.File("config/Corvalen"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"another program's key only", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Other]\n\"A\"=\"1\"\n"},
        {"the settings", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Tarnwick\\Corvalen\\Recovery]\n"
                         "\"RecoveryRetryCount\"=dword:00000002\n\"RecoveryTargetFolder\"=\"/nowhere\"\n"},
    };
    for (const mode_t mode : {0644, 0444}) {
        for (const auto& [what, text] : cases) {
            SCOPED_TRACE(what + (mode == 0444 ? " (read-only)" : ""));
            std::filesystem::remove(file);
            ASSERT_TRUE(WriteFileText(file, text));
            ASSERT_EQ(chmod(file.c_str(), mode), 0);
            struct stat before {};
            ASSERT_EQ(stat(file.c_str(), &before), 0);
            std::filesystem::remove_all(dir.File("out"));
            const Result r = RunCli(dir, {dir.File("card.img"), "--out", dir.File("out"), "--formats", "avi"});
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(ReadFileText(dir.File("out/video2.avi")), image.substr(120 * 512));
            struct stat after {};
            ASSERT_EQ(stat(file.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
            EXPECT_EQ(ReadFileText(file), text);
        }
    }
    std::filesystem::remove(file);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("config/Corvalen")))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{}); // no temporary file, no other file
}

TEST(Cli, ExitCodesTellWhatWentWrong)
{
    TempDir dir;
    MakeImage(dir, 40, {3});
    WriteFileText(dir.File("blocker"), "a file where the destination folder should be");
    // The image as drive E:, for a destination that names the scanned drive.
    std::filesystem::create_directories(dir.File("config/Corvalen"));
    WriteFileText(dir.File("config/Corvalen/drives.map"), "E: " + dir.File("card.img") + "\n");
    // A catalogue whose names are longer than the file system allows: every
    // file start fails to be created.
    WriteFileText(dir.File("long.ini"), "[options]\nformats_list=Long\n[Long]\nFilePrefix=" + std::string(300, 'n') +
                                            "\nFileExtension=avi\nSearch=1\nScanBytes=0=#$52,1=#$49,2=#$46,3=#$46\n");
    WriteFileText(dir.File("empty.ini"), "");
    WriteFileText(dir.File("unticked.ini"), "[options]\nformats_list=A\n[A]\nSearch=0\nScanBytes=0=#$52\n");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string inErr;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, ""},
        {{dir.File("card.img")}, 2, "--out"},
        {{dir.File("card.img"), "--out", ""}, 2, "--out"},
        {{dir.File("missing.img"), "--out", dir.File("o")}, 2, "missing.img"},
        {{dir.File("card.img"), "--out", dir.File("o"), "--sectors", "0"}, 2, "--sectors"},
        {{dir.File("card.img"), "--out", dir.File("o"), "--formats", "nope"}, 2, "nope"},
        {{dir.File("card.img"), "--out", dir.File("o"), "--catalogue", dir.File("none.ini")}, 2, "catalogue"},
        {{dir.File("card.img"), "--out", dir.File("blocker/sub")}, 2, "Not a directory"},
        {{dir.File("card.img"), "--out", dir.File("o"), "--catalogue", dir.File("long.ini")}, 1, "File name too long"},
        {{"E:", "--out", dir.File("e:/Recovered")}, 3, "is on the scanned drive"},
        {{dir.File("card.img"), "--bogus", "--out", dir.File("o")}, 2, "unknown option --bogus"},
        {{dir.File("card.img"), "--out"}, 2, "option --out needs a folder"},
        {{dir.File("card.img"), "-o", dir.File("o"), "--sectors=none"}, 2, "option --sectors needs a whole number"},
        {{dir.File("card.img"), "-o", dir.File("o"), "--catalogue", dir.File("card.img")}, 2, "holds binary data"},
        {{dir.File("card.img"), "-o", dir.File("o"), "--catalogue", dir.File("empty.ini")}, 2, "empty.ini is empty"},
        {{dir.File("card.img"), "-o", dir.File("o"), "--catalogue", dir.File("unticked.ini")}, 2, "no format is chosen"},
        {{dir.File("card.img"), "-o", dir.File("o"), "-c", dir.File("none.ini")}, 2, "No such file or directory"},
        {{dir.File("card.img"), "-o", dir.File("o"), "-c", dir.Path()}, 2, "it is not a file"},
        // The image has 40 sectors: --to is exclusive and may be 40, --from may not.
        {{dir.File("card.img"), "-o", dir.File("o"), "--from", "40"}, 2, "--from 40 lies at or past the end"},
        {{dir.File("card.img"), "-o", dir.File("o"), "--to", "41"}, 2, "--to 41 lies past the end"},
        {{dir.File("card.img"), "-o", dir.File("o"), "--from=5", "--to=5"}, 2, "--to 5 must be greater than --from 5"},
        {{dir.File("card.img"), "-o", dir.File("o3"), "--from=39", "--to=40", "-q"}, 0, "scanned sectors 39 to 39 of"},
    };
    for (const Case& c : cases) {
        const Result r = RunCli(dir, c.args);
        EXPECT_EQ(r.code, c.code) << c.args.back() << " " << r.err;
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    }
    const Result fatal = RunCli(dir, {dir.File("card.img"), "--out", dir.File("o2"), "--catalogue", dir.File("long.ini")});
    EXPECT_NE(fatal.out.find("Error: Cannot create destination file: " + dir.File("o2/" + std::string(300, 'n') + "1.avi") +
                             ". File name too long.\n"),
              std::string::npos);
    EXPECT_NE(fatal.out.find("Recovery encountered an fatal error.\n"), std::string::npos);
    // The file that could not be made is not counted, and the run ended at
    // its start: that is where the next one goes on.
    EXPECT_NE(fatal.err.find("0 file(s) recovered (no files), 1 not saved, 0 read error(s)"), std::string::npos)
        << fatal.err;
    EXPECT_NE(fatal.err.find("; scanned sectors 0 to 2 of " + dir.File("card.img") +
                             " (the run stopped before sector 3; sectors 0 to 39 were asked for)"),
              std::string::npos)
        << fatal.err;
    EXPECT_NE(fatal.err.find("go on with the same command and --from 3 (the first sector of " + std::string(300, 'n') +
                             "1.avi, which was not saved whole)"),
              std::string::npos)
        << fatal.err;
}

// A destination the run refuses is told once, on standard error, in the
// program's own words: no wizard advice, no log of a run that never
// started, no progress line.
TEST(Cli, ARefusedDestinationIsToldOnceInTheProgramsOwnWords)
{
    TempDir dir;
    MakeImage(dir, 40, {3});
    WriteFileText(dir.File("blocker"), "a file where the destination folder should be");
    std::filesystem::create_directories(dir.File("config/Corvalen"));
    WriteFileText(dir.File("config/Corvalen/drives.map"), "E: " + dir.File("card.img") + "\n");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"E:", "--out", dir.File("e:/Recovered")},
         3,
         "corvalen-cli: the destination folder " + dir.File("e:/Recovered") +
             " is on the scanned drive; choose another with --out\n"},
        {{dir.File("card.img"), "--out", dir.File("blocker/sub")},
         2,
         "corvalen-cli: Cannot use destination folder: " + dir.File("blocker/sub") + "/. Not a directory.\n"},
    };
    for (const Case& c : cases) {
        const Result r = RunCli(dir, c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// Retries beyond the most a sector is ever tried again are said to be
// capped; the run goes on with the cap.
TEST(Cli, RetriesBeyondTheCapAreSaid)
{
    TempDir dir;
    MakeImage(dir, 40, {3});
    const std::string capped = "corvalen-cli: warning: --retries 1000 is more than a sector is ever tried again: "
                               "each unreadable sector is tried 100 more times, no more\n";
    const Result over = RunCli(dir, {dir.File("card.img"), "--out", dir.File("o1"), "-q", "--retries", "1000"});
    EXPECT_EQ(over.code, 0) << over.err;
    EXPECT_EQ(over.err.rfind(capped, 0), 0u) << over.err;
    const Result at = RunCli(dir, {dir.File("card.img"), "--out", dir.File("o2"), "-q", "--retries", "100"});
    EXPECT_EQ(at.code, 0) << at.err;
    EXPECT_EQ(at.err.find("warning"), std::string::npos) << at.err;
}

// A reference named on the command line that cannot serve ends the program
// before anything is read or created; with the repair off it is not looked at.
TEST(Cli, AReferenceThatCannotServeEndsTheRunBeforeItReads)
{
    TempDir dir;
    MakeImage(dir, 300, {7, 120});
    WriteFileText(dir.File("notes.txt"), "no recording");
    struct Case {
        std::vector<std::string> extra;
        int code;
        std::string inErr;
    };
    const std::vector<Case> cases = {
        {{"--reference", dir.File("none.mp4")}, 2, "--reference " + dir.File("none.mp4") + " cannot serve as the reference of a repair: it cannot be read"},
        {{"--reference=" + dir.File("notes.txt")}, 2, "cannot serve as the reference of a repair: it is no ISO, AVI or Matroska file"},
        {{"--reference", dir.File("card.img"), "--repair"}, 2, "cannot serve"},
        {{"--reference", dir.File("none.mp4"), "--no-repair"}, 0, ""},
        {{"--reference", ""}, 0, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string out = dir.File("o" + std::to_string(++n));
        std::vector<std::string> args{dir.File("card.img"), "--out", out, "--formats", "avi", "-q"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = RunCli(dir, args);
        EXPECT_EQ(r.code, c.code) << c.extra.front() << " " << r.err;
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
        EXPECT_EQ(std::filesystem::exists(out), c.code == 0) << out;
    }
}

// A damaged catalogue is said to be damaged, and what it still holds is used:
// a NUL byte in its list costs no format.
TEST(Cli, ADamagedCatalogueIsNamedAndStillUsed)
{
    TempDir dir;
    const std::string image = MakeImage(dir, 300, {7, 120});
    const std::string riff = "FileExtension=avi\nFilePrefix=video\nSearch=1\nScanBytes=0=#$52,1=#$49,2=#$46,3=#$46\n";
    std::string catalogue = "[options]\nformats_list=One,Two,Three,Riff\n[One]\nSearch=0\n[Two]\nSearch=0\n[Three]\nSearch=0\n[Riff]\n" + riff;
    catalogue[catalogue.find(",Riff")] = '\0';
    WriteFileText(dir.File("c.ini"), catalogue);
    const Result r = RunCli(dir, {dir.File("card.img"), "--out", dir.File("out"), "--catalogue", dir.File("c.ini")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("corvalen-cli: warning: The catalogue file " + dir.File("c.ini") +
                         " is damaged. Its list of file types holds a NUL byte, read as a blank."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFileText(dir.File("out/video2.avi")), image.substr(120 * 512));
}

// A destination the system refuses is reported with the system's reason,
// not as a folder that does not exist.
TEST(Cli, ADestinationOnAReadOnlyFileSystemSaysSo)
{
    TempDir dir;
    MakeImage(dir, 40, {3});
    const std::string mountPoint = dir.File("ro");
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a read-only file system here: " << std::strerror(errno);
    const Result r = RunCli(dir, {dir.File("card.img"), "--out", mountPoint + "/Recovered", "--formats", "avi"});
    ::umount(mountPoint.c_str());
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("Cannot use destination folder: " + mountPoint + "/Recovered"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(". Read-only file system."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

// Ctrl-C, SIGTERM and SIGHUP stop the run: the open file keeps what was
// written, stderr says why, and the exit code names the signal.
TEST(Cli, SignalsStopTheRunCleanly)
{
    TempDir dir;
    // A sparse 4 GiB image read one sector per chunk takes far longer than the test waits.
    const int fd = open(dir.File("big.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4LL << 30), 0);
    ASSERT_EQ(pwrite(fd, "RIFF\0\0\0\0AVI ", 12, 0), 12);
    close(fd);
    struct Case {
        int signal;
        int code;
        std::string why;
    };
    for (const Case& c : {Case{SIGINT, 130, "Ctrl-C"}, Case{SIGTERM, 143, "SIGTERM"}, Case{SIGHUP, 129, "SIGHUP"}}) {
        const std::string out = dir.File("out" + std::to_string(c.signal));
        const Result r = RunCli(dir, {dir.File("big.img"), "--out", out, "--sectors", "1"}, 500, c.signal);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.out.find("Recovery cancelled.\n"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("stopped by " + c.why), std::string::npos) << r.err;
        EXPECT_GT(ReadFileText(out + "/video1.avi").size(), 0u);
    }
}

// Ctrl-C on a medium that takes 200 ms a read, while a bad sector is tried
// 100 times: the run stops within one read, and the report of what was done
// is written. A second Ctrl-C only says that this is under way: the report
// is written all the same (before, the first took minutes to act, and the
// second ended the program without a report).
TEST(Cli, CtrlCOnASlowMediumStopsWithinOneReadAndKeepsTheReport)
{
    TempDir dir;
    MakeImage(dir, 400, {7, 120});
    for (const int presses : {1, 2}) {
        SCOPED_TRACE(presses);
        FaultFs fs(dir.File("card.img"), {60});
        if (!fs.Mounted())
            GTEST_SKIP() << fs.Why();
        ASSERT_TRUE(fs.Command("delay 200"));
        const std::string out = dir.File("out" + std::to_string(presses));
        const pid_t pid = StartCli(dir, {fs.ImagePath(), "--out", out, "--sectors", "32", "--retries", "100", "-q"});
        // In the failing chunk's sector by sector reading (chunk 32..63 fails
        // after about 0.4 s; its 28 good sectors take 5.6 s).
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        const auto signalled = std::chrono::steady_clock::now();
        kill(pid, SIGINT);
        if (presses == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            kill(pid, SIGINT);
        }
        const Result r = WaitCli(dir, pid);
        const auto took = std::chrono::steady_clock::now() - signalled;
        EXPECT_EQ(r.code, 130) << r.err;
        EXPECT_LT(took, std::chrono::milliseconds(1500));
        EXPECT_NE(r.err.find("stopped by Ctrl-C"), std::string::npos) << r.err;
        EXPECT_TRUE(std::filesystem::exists(out + "/Corvalen report.tsv"));
        EXPECT_NE(r.out.find("Recovery cancelled.\n"), std::string::npos) << r.out;
        if (presses == 2) {
            EXPECT_NE(r.err.find("report of what was done"), std::string::npos) << r.err;
        }
    }
}

// Standard output closed under the log (`corvalen-cli … | head -1`): the run
// stops as if asked, with a message on stderr, instead of dying of SIGPIPE.
TEST(Cli, AClosedStandardOutputStopsTheRunWithAMessage)
{
    TempDir dir;
    MakeImage(dir, 400, {7, 120});
    const Result r = RunCli(dir, {dir.File("card.img"), "--out", dir.File("out")}, -1, SIGINT, true);
    EXPECT_EQ(r.code, 128 + SIGPIPE) << r.err;
    EXPECT_NE(r.err.find("stopped because standard output was closed"), std::string::npos) << r.err;
}

TEST(Cli, VersionAndHelp)
{
    TempDir dir;
    for (const char* option : {"--version", "-V"}) {
        const Result r = RunCli(dir, {option});
        EXPECT_EQ(r.code, 0) << option << r.err;
        EXPECT_EQ(r.out, std::string("corvalen-cli ") + CORVALEN_VERSION + "\n") << option;
        EXPECT_EQ(r.err, "");
    }
    for (const char* option : {"--help", "-h"}) {
        const Result r = RunCli(dir, {option, "--bogus"});
        EXPECT_EQ(r.code, 0) << option << r.err;
        EXPECT_EQ(r.out.rfind("Usage: corvalen-cli", 0), 0u) << r.out;
        for (const char* named : {"--out=DIR", "-o, --out DIR", "-V, --version", "--from SECTOR", "exclusive", "\"--\""})
            EXPECT_NE(r.out.find(named), std::string::npos) << named;
    }
}

// --formats takes titles and file extensions alike, in any case; an item that
// matches neither is named in the error. --list-formats shows the choice.
TEST(Cli, FormatsByTitleOrExtension)
{
    TempDir dir;
    auto format = [](const std::string& title, const std::string& ext) {
        return "[" + title + "]\nFilePrefix=f\nFileExtension=" + ext + "\nSearch=0\nScanBytes=0=#$52,1=#$49\n";
    };
    WriteFileText(dir.File("c.ini"), "[options]\nformats_list=Clip,Movie,Mov,Still\n" + format("Clip", "avi") +
                                         format("Movie", "mov") + format("Mov", "qt") + format("Still", "AVI"));
    struct Case {
        std::vector<std::string> selection;
        std::string ticked; // first letters of the formats ticked, in catalogue order
    };
    const std::vector<Case> cases = {
        {{"--formats", "avi"}, "CS"},           // by extension, whatever its case in the catalogue
        {{"-f", "MOV"}, "MM"},                  // Movie by extension, Mov by title
        {{"--formats=.Avi, still"}, "CS"},      // a leading point, a title
        {{"-fclip,qt"}, "CM"},
        {{"--all-formats"}, "CMMS"},
        {{}, ""},                               // the catalogue's own ticks
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--catalogue", dir.File("c.ini"), "--list-formats"};
        args.insert(args.end(), c.selection.begin(), c.selection.end());
        const Result r = RunCli(dir, args);
        EXPECT_EQ(r.code, 0) << r.err;
        std::string ticked;
        size_t at = 0;
        while ((at = r.out.find("[x] ", at)) != std::string::npos)
            ticked += r.out[at += 4];
        EXPECT_EQ(ticked, c.ticked) << (c.selection.empty() ? "" : c.selection.back()) << "\n" << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
    }
    const Result bad = RunCli(dir, {"-c", dir.File("c.ini"), "-l", "--formats", "avi,webm,mov"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("\"webm\""), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out, "");
}

// A run stopped by Ctrl-C names the sector to go on from; a second run from
// there into the same folder keeps every file of the first (its numbering
// goes on after them), and the two runs' files together hold the medium's
// bytes from the first file start on.
TEST(Cli, AStoppedRunGoesOnWithFrom)
{
    TempDir dir;
    // Standard output is a small pipe the test does not read until it has
    // sent Ctrl-C: the run cannot get past the log line that fills it, so it
    // is stopped part way, wherever the signal finds it.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int capacity = fcntl(ends[1], F_SETPIPE_SZ, 4096) > 0 ? fcntl(ends[1], F_GETPIPE_SZ) : 65536;
    // Enough file starts that their log lines overfill the pipe twice; files
    // of 1 to 4 sectors.
    const size_t starts = static_cast<size_t>(capacity) / 15 + 50;
    std::string image;
    std::vector<size_t> startSectors;
    for (size_t k = 0, sector = 9; k < starts; ++k) {
        startSectors.push_back(sector);
        sector += 1 + k % 4;
    }
    const size_t sectors = startSectors.back() + 6;
    image.resize(sectors * 512);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 7 + i / 512) % 251);
    for (size_t s : startSectors)
        image.replace(s * 512, 4, "CLIP");
    WriteFileText(dir.File("card.img"), image);
    WriteFileText(dir.File("c.ini"), "[options]\nformats_list=Clip\n[Clip]\nFilePrefix=clip\nFileExtension=bin\n"
                                     "Search=1\nScanBytes=0=#$43,1=#$4C,2=#$49,3=#$50\n");
    const std::string out = dir.File("out");
    auto clip = [&](size_t n) { return out + "/clip" + std::to_string(n) + ".bin"; };

    // The first run starts at sector 2: the numbers it gives are of the image.
    const pid_t pid = StartCli(dir, {"-c", dir.File("c.ini"), "--sectors=1", "--from=2", "-o", out, "--",
                                     dir.File("card.img")}, ends[1]);
    close(ends[1]);
    int waiting = 0;
    for (;; ++waiting) {
        int held = 0;
        ASSERT_EQ(ioctl(ends[0], FIONREAD, &held), 0);
        if (held >= capacity / 2)
            break;
        ASSERT_LT(waiting, 6000) << "the run wrote only " << held << " bytes of log";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGINT);
    std::string log;
    char buf[4096];
    for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;)
        log.append(buf, static_cast<size_t>(n));
    close(ends[0]);
    const Result first = WaitCli(dir, pid);
    ASSERT_EQ(first.code, 130) << first.err;
    EXPECT_NE(log.find("Recovery cancelled.\n"), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first.err, m,
                                  std::regex("stopped by Ctrl-C \\(SIGINT\\) at sector ([0-9]+) of .*card\\.img; "
                                             "([0-9]+) file\\(s\\) recovered so far; to go on, run the same "
                                             "command with --from ([0-9]+) \\(the first sector of (clip[0-9]+\\.bin)")))
        << first.err;
    const size_t stoppedAt = std::stoul(m[1]), kept = std::stoul(m[2]), from = std::stoul(m[3]);
    // The summary says how far the scan got, not the stretch asked for.
    EXPECT_NE(first.err.find("; scanned sectors 2 to " + std::to_string(stoppedAt - 1) + " of " + dir.File("card.img") +
                             " (the run stopped before sector " + std::to_string(stoppedAt) + "; sectors 2 to " +
                             std::to_string(sectors - 1) + " were asked for)"),
              std::string::npos)
        << first.err;
    // The file cut short is the last one, and it starts where the run is to go on.
    ASSERT_GE(kept, 2u);
    ASSERT_LT(kept, starts);
    EXPECT_EQ(m[4].str(), "clip" + std::to_string(kept) + ".bin");
    EXPECT_EQ(from, startSectors[kept - 1]);
    EXPECT_GT(stoppedAt, from);
    EXPECT_LE(stoppedAt, startSectors[kept]);
    EXPECT_EQ(ReadFileText(clip(kept)), image.substr(from * 512, (stoppedAt - from) * 512));
    EXPECT_FALSE(std::filesystem::exists(clip(kept + 1)));
    std::vector<std::string> firstFiles;
    for (size_t n = 1; n <= kept; ++n)
        firstFiles.push_back(ReadFileText(clip(n)));

    const Result second = RunCli(dir, {dir.File("card.img"), "-c", dir.File("c.ini"), "-q", "--sectors", "7",
                                       "--from", std::to_string(from), "--out=" + out});
    ASSERT_EQ(second.code, 0) << second.err;
    // Its report gives the sectors of the image, not of the stretch scanned:
    // the first file starts at the --from sector.
    const std::string report = ReadFileText(out + "/Corvalen report (2).tsv");
    const std::string row = "file\tclip" + std::to_string(kept + 1) + ".bin\tClip\t" + std::to_string(from) + "\t";
    EXPECT_NE(report.find(row), std::string::npos) << report.substr(0, 300);
    // The second run's first file is the one cut short, whole, under the next free number.
    EXPECT_NE(second.out.find("Recovering file: clip" + std::to_string(kept + 1) + ".bin...\n"), std::string::npos)
        << second.out;
    for (size_t n = 1; n <= kept; ++n)
        EXPECT_EQ(ReadFileText(clip(n)), firstFiles[n - 1]) << "clip" << n << " changed";
    const std::string again = ReadFileText(clip(kept + 1));
    EXPECT_EQ(again.substr(0, firstFiles.back().size()), firstFiles.back());
    std::string together;
    for (size_t n = 1; n < kept; ++n)
        together += firstFiles[n - 1];
    size_t n = kept + 1;
    for (; std::filesystem::exists(clip(n)); ++n)
        together += ReadFileText(clip(n));
    EXPECT_EQ(n - 1, starts + 1); // every start once, the cut one twice
    EXPECT_TRUE(together == image.substr(startSectors[0] * 512)) << together.size() << " bytes of "
                                                                 << image.size() - startSectors[0] * 512;
    EXPECT_TRUE(std::filesystem::exists(out + "/Corvalen report.tsv"));
    EXPECT_TRUE(std::filesystem::exists(out + "/Corvalen report (2).tsv"));
    EXPECT_EQ(ReadFileText(dir.File("card.img")), image);
}

} // namespace
