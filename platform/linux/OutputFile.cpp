// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/OutputFile.h"

#include "platform/Folders.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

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

bool TOutputFile::CreateScratch(const std::string& folder)
{
    Close();
#ifdef O_TMPFILE
    fd_ = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd_ >= 0)
        return true;
#endif
    // A file system without nameless files: a name that is removed at once.
    std::string name = folder;
    if (!name.empty() && name.back() != '/')
        name += '/';
    name += ".corvalen-scratch-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        lastError_ = std::strerror(errno);
        return false;
    }
    ::unlink(name.c_str());
    return true;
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

size_t TOutputFile::Write(const void* data, size_t size)
{
    if (fd_ < 0)
        return 0;
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            lastError_ = n < 0 ? std::strerror(errno) : "nothing was written";
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

void TOutputFile::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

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
