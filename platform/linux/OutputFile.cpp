// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/OutputFile.h"

#include "platform/Folders.h"
#include "platform/SameDevice.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define CORVALEN_HAVE_OPENAT2 1
#endif

namespace {

// Opens `name` below the folder descriptor, never through a link: with
// openat2 the whole resolution stays beneath the folder and follows no link
// at all; a kernel without openat2 (before 5.6) gets openat with O_NOFOLLOW,
// which refuses a link as the last part, and a plain name has no other part.
int OpenBeneath(int folder, const char* name, int flags, mode_t mode)
{
#if defined(CORVALEN_HAVE_OPENAT2) && defined(SYS_openat2)
    static std::atomic<bool> noOpenat2{false};
    if (!noOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags);
        how.mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, folder, name, &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS)
            return static_cast<int>(fd);
        noOpenat2.store(true, std::memory_order_relaxed);
    }
#endif
    return ::openat(folder, name, flags, mode);
}

int FolderFd(intptr_t handle)
{
    return static_cast<int>(handle);
}

} // namespace

bool PlainOutputName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void IgnoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

// ---------------------------------------------------------------------------
// TOutputFile

bool TOutputFile::Create(const std::string& fileName)
{
    Close();
    // O_NOFOLLOW: a link planted under an output name is not followed.
    fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0)
        lastError_ = std::strerror(errno);
    return fd_ >= 0;
}

bool TOutputFile::CreateNew(const std::string& fileName)
{
    Close();
    fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0)
        lastError_ = std::strerror(errno);
    return fd_ >= 0;
}

bool TOutputFile::OpenExisting(const std::string& fileName)
{
    Close();
    fd_ = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ >= 0 && ::lseek(fd_, 0, SEEK_END) < 0) {
        lastError_ = std::strerror(errno);
        Close();
        return false;
    }
    if (fd_ < 0)
        lastError_ = std::strerror(errno);
    return fd_ >= 0;
}

bool TOutputFile::Create(const TOutputFolder& folder, const std::string& name, bool replace)
{
    Close();
    if (!folder.IsOpen() || !PlainOutputName(name)) {
        lastError_ = std::strerror(folder.IsOpen() ? EINVAL : EBADF);
        return false;
    }
    fd_ = OpenBeneath(FolderFd(folder.handle_), name.c_str(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (replace ? O_TRUNC : O_EXCL), 0666);
    if (fd_ < 0) {
        lastError_ = std::strerror(errno);
        return false;
    }
    // A folder is never opened for writing, but a device node or a pipe
    // under the name would be: only a plain file is written.
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        lastError_ = "the name is taken by something that is not a file";
        Close();
        return false;
    }
    return true;
}

bool TOutputFile::OpenExisting(const TOutputFolder& folder, const std::string& name)
{
    Close();
    if (!folder.IsOpen() || !PlainOutputName(name)) {
        lastError_ = std::strerror(folder.IsOpen() ? EINVAL : EBADF);
        return false;
    }
    fd_ = OpenBeneath(FolderFd(folder.handle_), name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
        lastError_ = "the name is taken by something that is not a file";
        Close();
        return false;
    }
    if (fd_ >= 0 && ::lseek(fd_, 0, SEEK_END) < 0) {
        lastError_ = std::strerror(errno);
        Close();
        return false;
    }
    if (fd_ < 0)
        lastError_ = std::strerror(errno);
    return fd_ >= 0;
}

bool TOutputFile::CreateScratch(const TOutputFolder& folder)
{
    Close();
    if (!folder.IsOpen()) {
        lastError_ = std::strerror(EBADF);
        return false;
    }
    const int dir = FolderFd(folder.handle_);
#ifdef O_TMPFILE
    fd_ = OpenBeneath(dir, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd_ >= 0)
        return true;
#endif
    // A file system without nameless files: a name that is removed at once.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = ".corvalen-scratch-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
        fd_ = OpenBeneath(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0) {
            ::unlinkat(dir, name.c_str(), 0);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    lastError_ = std::strerror(errno);
    return false;
}

size_t TOutputFile::ReadAt(uint64_t offset, void* data, size_t size)
{
    if (fd_ < 0)
        return 0;
    auto* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool TOutputFile::Truncate(uint64_t size)
{
    if (fd_ < 0)
        return false;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 || ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) {
        lastError_ = std::strerror(errno);
        return false;
    }
    return true;
}

// How many bytes a file is written before the disk is asked to start
// writing them back.
constexpr uint64_t WritebackStep = uint64_t(2) << 20;

size_t TOutputFile::Write(const void* data, size_t size)
{
    tooLarge_ = false;
    if (fd_ < 0)
        return 0;
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // EFBIG: the file system's largest file, or RLIMIT_FSIZE (whose
            // signal the run ignores).
            tooLarge_ = n < 0 && errno == EFBIG;
            lastError_ = n < 0 ? std::strerror(errno) : "nothing was written";
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The disk starts taking the bytes while the run goes on, so that the
    // sync when the file is closed has only the last of them to wait for.
    unsynced_ += done;
    if (unsynced_ >= WritebackStep) {
        unsynced_ = 0;
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    return done;
}

bool TOutputFile::Sync()
{
    if (fd_ < 0)
        return false;
    if (::fdatasync(fd_) != 0) {
        lastError_ = std::strerror(errno);
        return false;
    }
    return true;
}

bool TOutputFile::Close()
{
    if (fd_ < 0)
        return true;
    const int fd = fd_;
    fd_ = -1;
    // The descriptor is gone whatever close says (EINTR included); a failure
    // still tells that bytes written before may not have reached the disk.
    if (::close(fd) != 0 && errno != EINTR) {
        lastError_ = std::strerror(errno);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// TOutputFolder

bool TOutputFolder::Open(const std::string& folder, std::string& why)
{
    Close();
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        // A folder that may be written but not listed: it is held by a
        // descriptor that only names it.
        fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    handle_ = fd;
    path_ = folder;
    if (path_.empty() || path_.back() != '/')
        path_ += '/';
    return true;
}

void TOutputFolder::Close()
{
    if (handle_ != -1)
        ::close(FolderFd(handle_));
    handle_ = -1;
    path_.clear();
}

std::string TOutputFolder::CurrentPath() const
{
    if (!IsOpen())
        return {};
    const std::string link = "/proc/self/fd/" + std::to_string(FolderFd(handle_));
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    std::string path(buffer, static_cast<size_t>(n));
    // A folder removed since: the kernel marks its name.
    if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0)
        return {};
    return path;
}

bool TOutputFolder::StillAtPath() const
{
    struct stat held {}, named {};
    return IsOpen() && ::fstat(FolderFd(handle_), &held) == 0 && ::stat(path_.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool TOutputFolder::Usable(std::string& why) const
{
    if (!IsOpen()) {
        why = std::strerror(EBADF);
        return false;
    }
    if (::faccessat(FolderFd(handle_), ".", W_OK | X_OK, 0) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

bool TOutputFolder::OnSourceDevice(const std::string& sourcePath) const
{
    struct stat st {};
    return IsOpen() && ::fstat(FolderFd(handle_), &st) == 0 && DeviceOnSource(st.st_dev, sourcePath);
}

bool TOutputFolder::Exists(const std::string& name) const
{
    struct stat st {};
    return IsOpen() && PlainOutputName(name) &&
           ::fstatat(FolderFd(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::vector<std::string> TOutputFolder::EntryNames() const
{
    std::vector<std::string> names;
    if (!IsOpen())
        return names;
    // The listing gets a descriptor of its own, so that the folder's stays
    // where it is.
    const int fd = OpenBeneath(FolderFd(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool TOutputFolder::Rename(const std::string& from, const std::string& to, bool replace, std::string& why) const
{
    if (!IsOpen() || !PlainOutputName(from) || !PlainOutputName(to)) {
        why = std::strerror(IsOpen() ? EINVAL : EBADF);
        return false;
    }
    const int dir = FolderFd(handle_);
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), replace ? 0 : RENAME_NOREPLACE) == 0)
        return true;
    if (replace || (errno != EINVAL && errno != ENOSYS)) {
        why = std::strerror(errno);
        return false;
    }
    // A file system without the no-replace rename (FUSE without it, older
    // kernels): the new name is looked at just before.
    struct stat st {};
    if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        why = std::strerror(EEXIST);
        return false;
    }
    if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

bool TOutputFolder::Remove(const std::string& name) const
{
    if (!IsOpen() || !PlainOutputName(name))
        return false;
    return ::unlinkat(FolderFd(handle_), name.c_str(), 0) == 0 || errno == ENOENT;
}

bool TOutputFolder::Sync(std::string& why) const
{
    if (!IsOpen()) {
        why = std::strerror(EBADF);
        return false;
    }
    int fd = FolderFd(handle_);
    // A descriptor that only names the folder cannot be synced: one that
    // reads it can.
    const int readable = OpenBeneath(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (readable >= 0)
        fd = readable;
    const bool synced = ::fsync(fd) == 0;
    if (!synced)
        why = std::strerror(errno);
    if (readable >= 0)
        ::close(readable);
    return synced;
}

// ---------------------------------------------------------------------------
// Paths

bool OutputFileExists(const std::string& fileName)
{
    struct stat st {};
    return ::lstat(fileName.c_str(), &st) == 0;
}

bool RemoveOutputFile(const std::string& fileName)
{
    return ::unlink(fileName.c_str()) == 0 || errno == ENOENT;
}

namespace {

// The folder ForceFolders last failed to make, and the system's reason: a
// folder that is missing because it could not be made is reported with that
// reason (permission denied, read-only file system), not as missing.
std::mutex forceFailureLock;
std::string forceFailedFolder;
int forceFailure = 0;

} // namespace

bool FolderUsable(const std::string& folder, std::string& why)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        int error = errno;
        const std::lock_guard<std::mutex> lock(forceFailureLock);
        if (error == ENOENT && forceFailure != 0 && forceFailedFolder == folder)
            error = forceFailure;
        why = std::strerror(error);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = std::strerror(ENOTDIR);
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

bool ForceFolders(const std::string& folder)
{
    const bool made = CreateFolders(folder, 0777);
    const int error = made ? 0 : errno;
    const std::lock_guard<std::mutex> lock(forceFailureLock);
    forceFailedFolder = made ? std::string() : folder;
    forceFailure = error;
    return made;
}
