#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/TempDir.h"

namespace {

struct Result {
    int code = -1;
    std::string out, err;
};

// Runs corvalen-cli with its own settings folder; `interruptAfterMs` sends
// `signal` that long after the start; `closedStdout` gives it a pipe whose
// reader has gone as standard output.
Result RunCli(const TempDir& dir, std::vector<std::string> args, int interruptAfterMs = -1, int signal = SIGINT,
              bool closedStdout = false)
{
    int pipeEnds[2] = {-1, -1};
    if (closedStdout) {
        if (pipe(pipeEnds) != 0)
            return {};
        close(pipeEnds[0]); // the reader is gone before the program starts
    }
    const std::string outFile = dir.File("stdout.txt"), errFile = dir.File("stderr.txt");
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_CONFIG_HOME", (dir.Path() + "/config").c_str(), 1);
        const int o = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        dup2(closedStdout ? pipeEnds[1] : o, 1);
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
    if (closedStdout)
        close(pipeEnds[1]);
    if (interruptAfterMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(interruptAfterMs));
        kill(pid, signal);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadFileText(outFile);
    r.err = ReadFileText(errFile);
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
    EXPECT_NE(r.out.find("Recovering file: video1.avi...\nRecovering file: video2.avi...\nRecovery finished.\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(ReadFileText(dir.File("out/video1.avi")), image.substr(7 * 512, 113 * 512));
    EXPECT_EQ(ReadFileText(dir.File("out/video2.avi")), image.substr(120 * 512));
    EXPECT_EQ(ReadFileText(dir.File("card.img")), image);
    // One run's options never become the saved settings.
    EXPECT_EQ(ReadFileText(dir.File("config/Corvalen/Registry.reg")).find("RecoverySectorsToRead"), std::string::npos);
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
    };
    for (const Case& c : cases) {
        const Result r = RunCli(dir, c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << " " << r.err;
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    }
    const Result fatal = RunCli(dir, {dir.File("card.img"), "--out", dir.File("o2"), "--catalogue", dir.File("long.ini")});
    EXPECT_NE(fatal.out.find("Error: Cannot create destination file: " + dir.File("o2/" + std::string(300, 'n') + "1.avi") +
                             ". File name too long.\n"),
              std::string::npos);
    EXPECT_NE(fatal.out.find("Recovery encountered an fatal error.\n"), std::string::npos);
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

} // namespace
