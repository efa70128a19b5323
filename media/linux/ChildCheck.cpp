// SPDX-License-Identifier: GPL-3.0-or-later
// A check in a process of its own: corvalen-check is started with
// posix_spawn in a process group of its own (a terminal's Ctrl-C is the
// caller's to handle), its standard output is read through a pipe, and it is
// killed at its time limit.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "media/CheckReport.h"
#include "media/MediaCheck.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> HelperArguments(const TDecodeOptions& o, const std::string& helper, const std::string& path)
{
    std::vector<std::string> args{helper};
    if (o.CountAudio)
        args.push_back("--audio");
    if (!o.MakeThumbnail)
        args.push_back("--no-thumbnail");
    if (!o.ThumbnailFolder.empty())
        args.insert(args.end(), {"--thumbnail-dir", o.ThumbnailFolder});
    args.insert(args.end(),
                {"--thumbnail-size", std::to_string(o.ThumbnailWidth) + "x" + std::to_string(o.ThumbnailHeight)});
    args.insert(args.end(), {"--memory-limit", std::to_string(o.MemoryLimit)});
    if (o.TestFault != TTestFault::None)
        args.insert(args.end(),
                    {"--test-fault", std::string(o.TestFault == TTestFault::Hang   ? "hang:"
                                                 : o.TestFault == TTestFault::Spin ? "spin:"
                                                                                   : "abort:") +
                                         o.TestFaultName});
    args.insert(args.end(), {"--", path});
    return args;
}

std::string Seconds(Clock::duration d)
{
    return std::to_string((std::chrono::duration_cast<std::chrono::milliseconds>(d).count() + 500) / 1000) + " s";
}

// The processor time a child has used so far (user and system), from
// /proc/PID/stat; a negative duration when it cannot be read.
Clock::duration ProcessorTime(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Clock::duration(-1);
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return Clock::duration(-1);
    text[n] = '\0';
    // The fields after the name in parentheses (which may hold spaces):
    // state is the 3rd, utime the 14th and stime the 15th.
    const char* at = std::strrchr(text, ')');
    if (at == nullptr)
        return Clock::duration(-1);
    unsigned long long ticks[2] = {0, 0};
    int field = 2;
    for (const char* c = at + 1; *c != '\0' && field < 15;) {
        while (*c == ' ')
            ++c;
        ++field;
        char* end = nullptr;
        const unsigned long long v = std::strtoull(c, &end, 10);
        if (field == 14 || field == 15)
            ticks[field - 14] = v;
        c = end != c ? end : c + 1;
        while (*c != ' ' && *c != '\0')
            ++c;
    }
    if (field < 15)
        return Clock::duration(-1);
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (hz <= 0)
        return Clock::duration(-1);
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(ticks[0] + ticks[1]) / static_cast<double>(hz)));
}

} // namespace

bool MediaCheckAvailable()
{
    return true;
}

TDecodeResult TDecodeCheck::Check(const std::string& Path)
{
    TDecodeResult result;
    if (cancelled_) {
        result.Error = "cancelled";
        return result;
    }
    const std::string helper = CheckHelperPath(options_);
    struct stat st {};
    const uint64_t size = ::stat(Path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    const auto limit = options_.TimeLimitBase +
                       std::chrono::seconds(options_.TimeLimitBytesPerSecond ? size / options_.TimeLimitBytesPerSecond : 0);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.Error = std::string("the check could not be started: ") + std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    // The libraries' messages go nowhere: the figures carry what matters.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // No descriptor of the caller (the scanned drive, the destination's
    // files) reaches the process that reads hostile files.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    const std::vector<std::string> args = HelperArguments(options_, helper, Path);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        result.Error = "the check program " + helper + " could not be started: " + std::strerror(spawned);
        return result;
    }

    // Reads until the helper closes its output, or its time is up. The
    // limits count the helper's processor time where /proc tells it (a busy
    // machine slows the check, it does not fail it), else wall-clock time.
    const Clock::time_point started = Clock::now();
    Clock::time_point lastSign = started;
    Clock::duration cpuAtSign{0};
    std::string output;
    std::string killedFor;
    long long progressFrames = -1;
    char buffer[4096];
    auto used = [&](Clock::time_point now) {
        const Clock::duration cpu = ProcessorTime(pid);
        return cpu.count() >= 0 ? cpu : now - started;
    };
    for (;;) {
        const Clock::time_point now = Clock::now();
        const Clock::duration cpu = used(now);
        if (cancelled_)
            killedFor = "cancelled";
        else if (cpu >= limit)
            killedFor = "timed out after " + Seconds(cpu);
        else if (cpu - cpuAtSign >= options_.StallLimit)
            killedFor = "timed out: no progress for " + Seconds(cpu - cpuAtSign);
        else if (now - lastSign >= options_.StallLimit && cpu == cpuAtSign)
            killedFor = "timed out: no progress for " + Seconds(now - lastSign); // blocked, not busy
        if (!killedFor.empty())
            break;
        pollfd p{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        output.append(buffer, static_cast<size_t>(n));
        lastSign = Clock::now();
        cpuAtSign = used(lastSign);
        // The last progress line: frames decoded so far.
        if (const size_t at = output.rfind("\nprogress "); at != std::string::npos)
            progressFrames = std::atoll(output.c_str() + at + 10);
        else if (output.rfind("progress ", 0) == 0)
            progressFrames = std::atoll(output.c_str() + 9);
        if (output.size() > (1u << 20))
            output.erase(0, output.size() - (1u << 16)); // a helper that talks without end
    }
    ::close(pipeFds[0]);

    // The helper has closed its output; it ends at once unless it hangs.
    int status = 0;
    bool reaped = false;
    while (killedFor.empty()) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            reaped = true;
            break;
        }
        if (cancelled_)
            killedFor = "cancelled";
        else if (used(Clock::now()) >= limit)
            killedFor = "timed out after " + Seconds(used(Clock::now()));
        else
            ::usleep(2000);
    }
    if (!reaped) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    if (killedFor.empty() && ParseReport(output, result))
        return result;
    result = TDecodeResult{};
    result.Opened = progressFrames > 0;
    result.Frames = progressFrames > 0 ? progressFrames : 0;
    if (!killedFor.empty()) {
        result.TimedOut = killedFor != "cancelled";
        result.Error = killedFor;
    } else {
        result.Crashed = true;
        if (WIFSIGNALED(status))
            result.Error = "the check crashed (signal " + std::to_string(WTERMSIG(status)) + ", " +
                           strsignal(WTERMSIG(status)) + ")";
        else
            result.Error = "the check ended without its figures (exit status " +
                           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
    }
    return result;
}
