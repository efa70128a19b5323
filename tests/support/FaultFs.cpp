// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/FaultFs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

bool Exists(const std::string& path)
{
    struct stat st {};
    // Any stat failure counts as absent.
    return ::stat(path.c_str(), &st) == 0;
}

// Whether something is mounted on `path` (its device differs from its parent's).
bool IsMountPoint(const std::string& path)
{
    struct stat self {}, parent {};
    // False when either stat fails.
    return ::stat(path.c_str(), &self) == 0 && ::stat((path + "/..").c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

// Waits up to `limit` for the child to end; true when it has.
bool WaitChild(pid_t child, std::chrono::milliseconds limit, int& status)
{
    // Polls waitpid every 10 ms. ECHILD counts as ended, because the child is already reaped.
    // status is only filled when this call reaps it.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child || (r < 0 && errno == ECHILD))
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

} // namespace

std::string RunShell(const std::string& command, int& status)
{
    // The system folders go at the end of PATH so fusermount3 is found. 2>&1 puts error output
    // into the pipe.
    const std::string line = "PATH=\"$PATH:/usr/sbin:/sbin\" " + command + " 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) {
        status = -1;
        return {};
    }
    std::string out;
    char buf[256];
    // fgets reads in 256-byte pieces; longer lines simply continue into the next piece.
    while (std::fgets(buf, sizeof buf, pipe))
        out += buf;
    // pclose gives the wait status, which is 0 on a clean exit.
    status = ::pclose(pipe);
    // Only trailing newlines and spaces are cut.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

std::string ShellQuote(const std::string& path)
{
    std::string out = "'";
    for (const char c : path)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Every failure sets why_ and returns with mounted_ false instead of throwing.
FaultFs::FaultFs(const std::string& image, const std::vector<uint64_t>& badSectors, const std::string& destFolder)
{
    const std::string program = BinDir() + "/corvalen-faultfs";
    if (!Exists(program)) {
        why_ = "the FUSE fault injector " + program + " is not built (libfuse3-dev missing?)";
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why_ = std::string("cannot use /dev/fuse: ") + std::strerror(errno);
        return;
    }
    mountPoint_ = dir_.File("mnt");
    destFolder_ = destFolder.empty() ? dir_.File("dest") : destFolder;
    log_ = dir_.File("faultfs.log");
    std::filesystem::create_directories(mountPoint_);
    std::filesystem::create_directories(destFolder_);

    // -f keeps the program in the foreground, so the child is the file system process that Unmount
    // waits for. -s runs it single-threaded.
    std::vector<std::string> args{program, mountPoint_, "-f", "-s", "-o", "fsname=corvalen-faultfs"};
    if (!image.empty())
        args.push_back("--image=" + image);
    args.push_back("--dest=" + destFolder_);
    if (!badSectors.empty()) {
        std::string list;
        for (const uint64_t s : badSectors)
            list += (list.empty() ? "" : ",") + std::to_string(s);
        args.push_back("--bad=" + list);
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // O_CLOEXEC closes this descriptor at exec, while the dup2 copies on standard output and error
    // survive. If open fails, the child writes to the test's own streams.
    const int logFd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Taken before fork so the child can tell whether the parent died before prctl took effect.
    const pid_t parent = ::getpid();
    child_ = ::fork();
    if (child_ < 0) {
        why_ = std::string("cannot start the fault injector: ") + std::strerror(errno);
        if (logFd >= 0)
            ::close(logFd);
        return;
    }
    if (child_ == 0) {
        // Ends (and unmounts) with the test process.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent already gone would never send the death signal.
        if (::getppid() != parent)
            ::_exit(1);
        if (logFd >= 0) {
            ::dup2(logFd, STDOUT_FILENO);
            ::dup2(logFd, STDERR_FILENO);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (logFd >= 0)
        ::close(logFd);

    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!IsMountPoint(mountPoint_)) {
        int status = 0;
        // A child that exits early is reaped here and child_ is set to -1, so neither Unmount nor
        // the destructor waits for it.
        if (::waitpid(child_, &status, WNOHANG) == child_) {
            child_ = -1;
            why_ = "FUSE cannot be mounted here: " + ReadFileText(log_);
            return;
        }
        if (std::chrono::steady_clock::now() >= end) {
            why_ = "the fault injector did not mount within 10 s: " + ReadFileText(log_);
            // Stops the child that never mounted.
            Unmount();
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    mounted_ = true;
}

FaultFs::~FaultFs()
{
    // Does nothing once child_ is -1.
    if (child_ > 0 && !Unmount())
        std::fprintf(stderr, "FaultFs: %s could not be unmounted cleanly\n", mountPoint_.c_str());
}

// First a normal unmount; if that fails, a lazy one, and the result counts as unclean. Then the
// child gets 5 s to exit, then SIGTERM with 2 s, then SIGKILL.
bool FaultFs::Unmount()
{
    bool clean = true;
    int status = 0;
    if (IsMountPoint(mountPoint_)) {
        const std::string out = RunShell("fusermount3 -u " + ShellQuote(mountPoint_), status);
        if (status != 0) {
            std::fprintf(stderr, "FaultFs: fusermount3 -u: %s; unmounting lazily\n", out.c_str());
            RunShell("fusermount3 -uz " + ShellQuote(mountPoint_), status);
            clean = false;
        }
    }
    if (child_ > 0 && !WaitChild(child_, 5000ms, status)) {
        ::kill(child_, SIGTERM);
        if (!WaitChild(child_, 2000ms, status)) {
            ::kill(child_, SIGKILL);
            WaitChild(child_, 2000ms, status);
        }
        clean = false;
    }
    child_ = -1;
    mounted_ = false;
    return clean;
}

bool FaultFs::Command(const std::string& lines)
{
    if (!mounted_)
        return false;
    const int fd = ::open((mountPoint_ + "/control").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A missing final newline is added: "gone" is written as "gone\n".
    const std::string text = lines.empty() || lines.back() != '\n' ? lines + "\n" : lines;
    // A refused command shows as a failed or short write.
    const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
    return n == static_cast<ssize_t>(text.size());
}

std::string FaultFs::Status() const
{
    // Empty when not mounted.
    return mounted_ ? ReadFileText(mountPoint_ + "/control") : std::string();
}
