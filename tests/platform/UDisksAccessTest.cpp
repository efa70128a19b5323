// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a medium this user may not open, through the descriptor udisks2
// hands out: a private D-Bus bus stands in for the system bus, a small
// Python service (fake-udisks2.py) for udisks2. The open runs in a child
// process as a user the image file refuses (nobody when the tests run as
// root; the owner after chmod 0 otherwise), so the system's own refusal
// starts the request, as it does for a card reader's device file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "drive/FileUtils.h"
#include "drive/IORoutines.h"
#include "platform/DriveSystem.h"
#include "platform/UDisksAccess.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

constexpr uid_t Nobody = 65534;
constexpr size_t Sectors = 300;

// A program started with its standard output on a pipe; stopped when it goes.
class Process {
public:
    explicit Process(std::vector<std::string> args)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~Process()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Its first line of output, waiting at most ten seconds; empty when none came.
    std::string FirstLine()
    {
        std::string line;
        char c = 0;
        pollfd wait{out_, POLLIN, 0};
        while (pid_ > 0 && ::poll(&wait, 1, 10000) == 1 && ::read(out_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// Becomes the user the image refuses; false where that cannot be done.
bool BecomeDeniedUser()
{
    if (::geteuid() != 0)
        return true; // the image is chmod 0 for its owner
    return ::setgroups(0, nullptr) == 0 && ::setresgid(Nobody, Nobody, Nobody) == 0 &&
           ::setresuid(Nobody, Nobody, Nobody) == 0;
}

struct Outcome {
    int code = -1;      // exit code of the child
    std::string output; // what it wrote
};

// Runs `body` in a child process as the denied user, without a terminal, with
// `busAddress` as the system bus; its standard output and error are returned.
Outcome AsDeniedUser(const std::string& busAddress, const std::function<int()>& body)
{
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        if (!BecomeDeniedUser())
            ::_exit(120);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
        const int code = body();
        std::fflush(stdout);
        ::_exit(code);
    }
    ::close(out[1]);
    Outcome outcome;
    outcome.output = ReadAll(out[0]);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

// Writes a string to standard output whole.
void Put(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// In the child: the whole image read through the drive layer, or why not.
int ReadWholeDrive(uint8_t drive)
{
    TDriveGeometry geometry;
    if (!GetDriveGeometry(drive, geometry)) {
        const TDriveFailure failure = DriveSystem().LastFailure();
        Put("refused kind=" + std::to_string(static_cast<int>(failure.Kind)) + "\n" + failure.Text);
        return 1;
    }
    std::string data(geometry.TotalSectors * geometry.BytesPerSector, '\0');
    for (uint64_t sector = 0; sector < geometry.TotalSectors; sector += 64) {
        const auto count = static_cast<uint16_t>(std::min<uint64_t>(64, geometry.TotalSectors - sector));
        if (!ReadSectors(drive, sector, count, &data[sector * geometry.BytesPerSector])) {
            Put("read failed at " + std::to_string(sector));
            return 2;
        }
    }
    Put(data);
    return 0;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class UDisksAccess : public ::testing::Test {
protected:
    TempDir dir;
    std::string image = dir.File("card.img");
    std::string other = dir.File("other.img");
    std::string log = dir.File("requests.log");
    std::string bytes;
    std::string address;
    std::unique_ptr<Process> bus;
    std::unique_ptr<Process> service;

    void SetUp() override
    {
        ::chmod(dir.Path().c_str(), 0755);
        bytes = RandomBytes(Sectors * 512, 7);
        for (const size_t start : {7, 120})
            bytes.replace(start * 512, 12, std::string("RIFF\x01\x02\x03\x04" "AVI ", 12));
        ASSERT_TRUE(WriteFileText(image, bytes));
        ASSERT_TRUE(WriteFileText(other, RandomBytes(Sectors * 512, 8)));
        ::chmod(image.c_str(), 0600);
        ::chmod(other.c_str(), 0600);
        ASSERT_TRUE(WriteFileText(dir.File("bus.conf"),
                                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig>\n  <listen>unix:path=" +
                                      dir.File("bus") +
                                      "</listen>\n  <auth>EXTERNAL</auth>\n"
                                      "  <policy context=\"default\">\n    <allow user=\"*\"/>\n"
                                      "    <allow own=\"*\"/>\n    <allow send_destination=\"*\"/>\n"
                                      "    <allow receive_type=\"method_call\"/>\n"
                                      "    <allow receive_type=\"method_return\"/>\n"
                                      "    <allow receive_type=\"error\"/>\n    <allow receive_type=\"signal\"/>\n"
                                      "  </policy>\n</busconfig>\n"));
        bus = std::make_unique<Process>(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--config-file=" + dir.File("bus.conf"), "--nofork", "--print-address=1"});
        address = bus->FirstLine();
        if (address.empty())
            GTEST_SKIP() << "dbus-daemon cannot start a private bus here (package dbus-daemon)";
    }

    void TearDown() override { ::chmod(image.c_str(), 0600); }

    // Starts the fake udisks2 with that answer; then the image refuses the user.
    void StartService(const std::string& answer)
    {
        service.reset(); // the name is free again for the new one
        service = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/python3", FAKE_UDISKS2_SCRIPT, address, answer, log, image, other});
        ASSERT_EQ(service->FirstLine(), "ready") << "the fake udisks2 did not start (packages python3-dbus, python3-gi)";
        if (::geteuid() != 0)
            ::chmod(image.c_str(), 0);
    }

    // The image as it is now, readable again for the check.
    std::string ImageNow()
    {
        ::chmod(image.c_str(), 0600);
        return ReadFileText(image);
    }
};

TEST(UDisksObjectPath, FollowsTheKernelNameWithEscapes)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/dev/sdb1", "sdb1"},
        {"/dev/mmcblk0p1", "mmcblk0p1"},
        {"/home/me/card.img", "card_2eimg"},
        {"/dev/mapper/a-b_c", "a_2db_5fc"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(UDisksObjectPathOf(path), "/org/freedesktop/UDisks2/block_devices/" + name) << path;
}

// The descriptor is asked for once, only while requests are allowed, and then
// serves every open: the bytes read are the image's, and the drive counts as
// ready for the drive list.
TEST_F(UDisksAccess, ReadsTheImageThroughTheDescriptorAskedForOnce)
{
    for (const std::string answer : {"grant", "grant-by-name"}) {
        SCOPED_TRACE(answer);
        std::filesystem::remove(log);
        StartService(answer);
        const Outcome outcome = AsDeniedUser(address, [&] {
            const uint8_t drive = AttachDrivePath(image);
            TDriveGeometry geometry;
            SetAccessRequestsAllowed(false);
            const bool openedWithoutAsking = GetDriveGeometry(drive, geometry);
            const TDriveFailure failure = DriveSystem().LastFailure();
            const bool readyBefore = IsDriveReady(DriveLetterOf(drive));
            SetAccessRequestsAllowed(true);
            const bool readyAfterOneOpen = GetDriveGeometry(drive, geometry) && IsDriveReady(DriveLetterOf(drive));
            Put(std::string(openedWithoutAsking || failure.Kind != TDriveFailureKind::AccessDenied ? "asked" : "denied") +
                (readyBefore ? " ready" : " not-ready") + (readyAfterOneOpen ? " ready" : " not-ready") + "\n");
            return ReadWholeDrive(drive);
        });
        ASSERT_EQ(outcome.code, 0) << outcome.output.substr(0, 2000);
        const std::string head = "denied not-ready ready\n";
        ASSERT_EQ(outcome.output.substr(0, head.size()), head);
        EXPECT_TRUE(outcome.output.substr(head.size()) == bytes) << "the bytes read differ from the image's";

        const std::string requests = ReadFileText(log);
        EXPECT_EQ(Count(requests, "OpenDevice"), 1u) << requests;
        EXPECT_EQ(Count(requests, " r no_user_interaction=False"), 1u) << requests;
        const std::string object = answer == "grant" ? "/org/freedesktop/UDisks2/block_devices/fake"
                                                     : UDisksObjectPathOf(image);
        EXPECT_NE(requests.find("OpenDevice " + object + " "), std::string::npos) << requests;
        EXPECT_EQ(ImageNow(), bytes);
    }
}

// Every way the request can fail ends with a message that names the image,
// says what went wrong and what else to do, and the drive stays unreadable.
TEST_F(UDisksAccess, EveryRefusalSaysWhatWentWrong)
{
    struct Case {
        std::string answer; // of the fake; "" runs none, "no-bus" names a bus that is not there
        std::string says;
    };
    const std::vector<Case> cases = {
        {"NotAuthorized", "policy does not allow this user"},
        {"NotAuthorizedDismissed", "password dialog was dismissed"},
        {"NotAuthorizedCanObtain", "no password dialog could be shown"},
        {"", "udisks2 does not run on this system"},
        {"no-bus", "system bus cannot be reached"},
        {"silent", "no answer within 1 seconds"},
        {"other", "not this file"},
        {"writable", "open for writing"},
        {"vanish", "may have gone away"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ::chmod(image.c_str(), 0600);
        ASSERT_TRUE(WriteFileText(image, bytes));
        service.reset();
        if (!c.answer.empty() && c.answer != "no-bus")
            StartService(c.answer);
        else if (::geteuid() != 0)
            ::chmod(image.c_str(), 0);
        const std::string busAddress = c.answer == "no-bus" ? "unix:path=" + dir.File("no-bus") : address;
        const Outcome outcome = AsDeniedUser(busAddress, [&] {
            SetUDisksTimeout(std::chrono::milliseconds(1500));
            return ReadWholeDrive(AttachDrivePath(image));
        });
        EXPECT_EQ(outcome.code, 1) << outcome.output.substr(0, 2000);
        EXPECT_EQ(outcome.output.rfind("refused kind=" + std::to_string(int(TDriveFailureKind::AccessDenied)) + "\n", 0),
                  0u)
            << outcome.output;
        EXPECT_NE(outcome.output.find(image + ": permission denied"), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find("image the card first"), std::string::npos) << outcome.output;
        if (c.answer != "vanish") {
            EXPECT_EQ(ImageNow(), bytes);
        }
    }
}

// corvalen-cli as the denied user: a whole run through the descriptor leaves
// the image as it was; without a terminal a refusal says how to be asked.
TEST_F(UDisksAccess, CliRunsThroughTheDescriptor)
{
    const std::string home = dir.File("home");
    std::filesystem::create_directories(home);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(home.c_str(), Nobody, Nobody), 0);
    }
    const std::string cli = BinDir() + "/corvalen-cli";
    auto runCli = [&](const std::string& out) {
        return AsDeniedUser(address, [&] {
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
            const char* argv[] = {cli.c_str(), image.c_str(), "--out", out.c_str(), "--formats", "avi", nullptr};
            ::execv(cli.c_str(), const_cast<char* const*>(argv));
            return 127;
        });
    };

    StartService("grant");
    const Outcome run = runCli(home + "/out");
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("Recovering file: video1.avi...\nRecovering file: video2.avi...\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(ReadFileText(home + "/out/video1.avi"), bytes.substr(7 * 512, 113 * 512));
    EXPECT_EQ(ReadFileText(home + "/out/video2.avi"), bytes.substr(120 * 512));
    EXPECT_EQ(Count(ReadFileText(log), "OpenDevice"), 1u);
    EXPECT_EQ(ImageNow(), bytes);

    StartService("NotAuthorizedCanObtain");
    const Outcome refused = runCli(home + "/out2");
    EXPECT_EQ(refused.code, 2) << refused.output;
    EXPECT_NE(refused.output.find("no password dialog could be shown"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("corvalen-cli from a terminal"), std::string::npos) << refused.output;
    EXPECT_FALSE(std::filesystem::exists(home + "/out2/video1.avi"));
    EXPECT_EQ(ImageNow(), bytes);
}

} // namespace
