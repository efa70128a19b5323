// SPDX-License-Identifier: GPL-3.0-or-later
// udisks2 over the system bus with sd-bus (libsystemd): find the device's
// object, ask Block.OpenDevice("r") with interaction allowed, check the
// descriptor that comes back. Every failure ends in a TDriveFailure whose text
// names the device, what went wrong and what the user can do instead.
#include "platform/UDisksAccess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

constexpr const char* Service = "org.freedesktop.UDisks2";
constexpr const char* ManagerPath = "/org/freedesktop/UDisks2/Manager";
constexpr const char* ManagerInterface = "org.freedesktop.UDisks2.Manager";
constexpr const char* BlockInterface = "org.freedesktop.UDisks2.Block";

// What the user can do when udisks2 cannot help.
constexpr const char* OtherWays =
    "Otherwise run Corvalen as administrator, or image the card first (for example with GNOME Disks, dd or "
    "ddrescue) and scan the image.";

std::chrono::milliseconds Timeout{std::chrono::minutes(2)};

struct TBusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct TMessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using TBus = std::unique_ptr<sd_bus, TBusUnref>;
using TMessage = std::unique_ptr<sd_bus_message, TMessageUnref>;

// An sd_bus_error freed on every path.
struct TBusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~TBusError() { sd_bus_error_free(&error); }
    bool Is(const char* name) const { return sd_bus_error_has_name(&error, name); }
};

TDriveFailure Denied(const std::string& path, const std::string& what)
{
    return TDriveFailure{TDriveFailureKind::AccessDenied,
                         path + ": permission denied, and udisks2 could not give read access: " + what + " " +
                             OtherWays};
}

// The failure of a method call: sd-bus's own error number when the call
// never got an answer, else the error the other side named.
TDriveFailure CallFailure(const std::string& path, int result, const TBusError& e)
{
    const std::string seconds = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Timeout).count());
    if (e.Is("org.freedesktop.UDisks2.Error.NotAuthorizedDismissed"))
        return Denied(path, "the password dialog was dismissed. Choose the drive again to be asked again.");
    if (e.Is("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"))
        return Denied(path, "no password dialog could be shown (no polkit authentication agent answered for "
                            "this program). Start Corvalen from a desktop session, or corvalen-cli from a "
                            "terminal, to be asked for the password.");
    if (e.Is("org.freedesktop.UDisks2.Error.NotAuthorized"))
        return Denied(path, "the system's policy does not allow this user to read the device (" +
                                std::string(e.error.message ? e.error.message : "not authorized") + ").");
    if (e.Is(SD_BUS_ERROR_SERVICE_UNKNOWN) || e.Is(SD_BUS_ERROR_NAME_HAS_NO_OWNER))
        return Denied(path, "udisks2 does not run on this system (install the udisks2 package).");
    if (e.Is(SD_BUS_ERROR_UNKNOWN_OBJECT) || e.Is("org.freedesktop.DBus.Error.UnknownInterface"))
        return Denied(path, "udisks2 does not know this device.");
    if (e.Is(SD_BUS_ERROR_TIMEOUT) || e.Is(SD_BUS_ERROR_NO_REPLY) || result == -ETIMEDOUT)
        return Denied(path, "no answer within " + seconds + " seconds (a password dialog left open counts as no).");
    if (sd_bus_error_is_set(&e.error))
        return Denied(path, std::string("udisks2 answered ") + e.error.name +
                                (e.error.message ? std::string(": ") + e.error.message : std::string()) + ".");
    return Denied(path, std::string("the request failed (") + std::strerror(-result) + ").");
}

// polkit's text agent on this process's terminal for as long as it lives, as a
// fallback: a desktop agent, where there is one, still answers first. It is
// registered for the terminal's login session, as systemctl does, because
// polkit hands an agent of the session the questions udisks2 asks about this
// program's bus connection; where there is no such session, for this
// process. It asks on the terminal itself (/dev/tty); its own notes go to
// /dev/null.
class TTerminalAgent {
public:
    TTerminalAgent()
    {
        if (!::isatty(STDIN_FILENO))
            return;
        if (!Start({}))
            Start({"--process", std::to_string(::getpid())});
    }
    ~TTerminalAgent()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    TTerminalAgent(const TTerminalAgent&) = delete;
    TTerminalAgent& operator=(const TTerminalAgent&) = delete;

private:
    // true: the agent runs and is registered (it closes its end of the pipe
    // once it is; one that could not register has ended by then).
    bool Start(const std::vector<std::string>& subject)
    {
        int notify[2];
        if (::pipe2(notify, O_CLOEXEC) != 0)
            return false;
        std::vector<std::string> args = {"pkttyagent", "--notify-fd", "3", "--fallback"};
        args.insert(args.end(), subject.begin(), subject.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, notify[1], 3);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned = ::posix_spawnp(&pid, "pkttyagent", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(notify[1]);
        if (spawned != 0) {
            ::close(notify[0]);
            return false;
        }
        pollfd wait{notify[0], POLLIN, 0};
        ::poll(&wait, 1, 5000);
        ::close(notify[0]);
        // Registered, or still trying after five seconds: it stays. Ended: it could not.
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 20 && (ended = ::waitpid(pid, &status, WNOHANG)) == 0; ++i)
            ::usleep(10000);
        if (ended == pid)
            return false;
        pid_ = pid;
        return true;
    }

    pid_t pid_ = -1;
};

uint64_t TimeoutMicroseconds()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Timeout).count());
}

// The udisks2 object of `path`: Manager.ResolveDevice where udisks2 has it,
// else the kernel-name rule. Empty with `failure` set when it cannot be told.
std::string ResolveObject(sd_bus* bus, const std::string& path, TDriveFailure& failure)
{
    TMessage call;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, Service, ManagerPath, ManagerInterface, "ResolveDevice");
    call.reset(raw);
    if (r >= 0)
        r = sd_bus_message_append(call.get(), "a{sv}", 1, "path", "s", path.c_str());
    if (r >= 0)
        r = sd_bus_message_append(call.get(), "a{sv}", 0);
    if (r < 0) {
        failure = Denied(path, std::string("the request could not be made (") + std::strerror(-r) + ").");
        return {};
    }
    TBusError e;
    sd_bus_message* reply = nullptr;
    r = sd_bus_call(bus, call.get(), TimeoutMicroseconds(), &e.error, &reply);
    TMessage answer(reply);
    if (r < 0) {
        // udisks2 before 2.7.3 has no ResolveDevice: fall back to the name rule.
        if (e.Is(SD_BUS_ERROR_UNKNOWN_METHOD))
            return UDisksObjectPathOf(path);
        failure = CallFailure(path, r, e);
        return {};
    }
    const char* object = nullptr;
    if (sd_bus_message_enter_container(answer.get(), 'a', "o") >= 0 &&
        sd_bus_message_read(answer.get(), "o", &object) > 0 && object)
        return object;
    failure = Denied(path, "udisks2 does not know this device.");
    return {};
}

// One OpenDevice (or, on an older udisks2, OpenForBackup) call; the
// descriptor it hands back, duplicated so that it outlives the answer.
int OpenDevice(sd_bus* bus, const std::string& object, const std::string& path, bool forBackup, TDriveFailure& failure)
{
    TMessage call;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, Service, object.c_str(), BlockInterface,
                                           forBackup ? "OpenForBackup" : "OpenDevice");
    call.reset(raw);
    if (r >= 0 && !forBackup)
        r = sd_bus_message_append(call.get(), "s", "r");
    // Interaction allowed: polkit's agent asks for the password.
    if (r >= 0)
        r = sd_bus_message_append(call.get(), "a{sv}", 1, "auth.no_user_interaction", "b", 0);
    if (r < 0) {
        failure = Denied(path, std::string("the request could not be made (") + std::strerror(-r) + ").");
        return -1;
    }
    TBusError e;
    sd_bus_message* reply = nullptr;
    r = sd_bus_call(bus, call.get(), TimeoutMicroseconds(), &e.error, &reply);
    TMessage answer(reply);
    if (r < 0) {
        if (!forBackup && e.Is(SD_BUS_ERROR_UNKNOWN_METHOD))
            return OpenDevice(bus, object, path, true, failure);
        failure = CallFailure(path, r, e);
        return -1;
    }
    int fd = -1;
    r = sd_bus_message_read(answer.get(), "h", &fd);
    const int own = r > 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
    if (own < 0)
        failure = Denied(path, "udisks2 answered without a usable descriptor.");
    return own;
}

} // namespace

std::chrono::milliseconds UDisksTimeout()
{
    return Timeout;
}

void SetUDisksTimeout(std::chrono::milliseconds timeout)
{
    Timeout = timeout;
}

std::string UDisksObjectPathOf(const std::string& devicePath)
{
    const std::string name = std::filesystem::path(devicePath).filename().string();
    std::string object = "/org/freedesktop/UDisks2/block_devices/";
    static constexpr char Hex[] = "0123456789abcdef";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
            object += c;
        } else {
            object += '_';
            object += Hex[byte >> 4];
            object += Hex[byte & 15];
        }
    }
    return object;
}

bool GrantedDescriptorFits(int fd, const std::string& path, std::string& why)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        why = std::string("the descriptor cannot be examined (") + std::strerror(errno) + ")";
        return false;
    }
    if ((flags & O_ACCMODE) != O_RDONLY) {
        why = "the descriptor handed back is open for writing; it is not used, as the medium is only ever read";
        return false;
    }
    struct stat granted {};
    struct stat asked {};
    if (::fstat(fd, &granted) != 0 || ::stat(path.c_str(), &asked) != 0) {
        why = std::string("the device cannot be examined (") + std::strerror(errno) + "): it may have gone away";
        return false;
    }
    if (S_ISBLK(asked.st_mode)) {
        if (!S_ISBLK(granted.st_mode) || granted.st_rdev != asked.st_rdev) {
            why = "the descriptor handed back is not this block device";
            return false;
        }
        return true;
    }
    if (!S_ISREG(asked.st_mode) || !S_ISREG(granted.st_mode) || granted.st_dev != asked.st_dev ||
        granted.st_ino != asked.st_ino) {
        why = "the descriptor handed back is not this file";
        return false;
    }
    return true;
}

TUDisksGrant OpenThroughUDisks(const std::string& path)
{
    TUDisksGrant grant;
    sd_bus* raw = nullptr;
    const int r = sd_bus_open_system(&raw);
    TBus bus(raw);
    if (r < 0) {
        grant.Failure = Denied(path, std::string("the system bus cannot be reached (") + std::strerror(-r) +
                                         "), so udisks2 cannot be asked.");
        return grant;
    }
    sd_bus_set_allow_interactive_authorization(bus.get(), 1);

    const TTerminalAgent agent;
    const std::string object = ResolveObject(bus.get(), path, grant.Failure);
    if (object.empty())
        return grant;
    const int fd = OpenDevice(bus.get(), object, path, false, grant.Failure);
    if (fd < 0)
        return grant;
    std::string why;
    if (!GrantedDescriptorFits(fd, path, why)) {
        ::close(fd);
        grant.Failure = Denied(path, why + ".");
        return grant;
    }
    grant.Fd = fd;
    return grant;
}
