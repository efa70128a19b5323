// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TextFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ReadTextFile(const std::string& fileName, std::string& text, bool& exists, size_t maxSize, bool* tooLarge)
{
    text.clear();
    exists = false;
    if (tooLarge)
        *tooLarge = false;
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR;
    exists = true;
    struct stat st {};
    // Non-regular files and ones over maxSize fail with exists true; tooLarge tells the size case
    // apart. After a failed fstat, st stays zeroed, so tooLarge stays false.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > maxSize) {
        if (tooLarge)
            *tooLarge = S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > maxSize;
        ::close(fd);
        return false;
    }
    text.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        // End of file before the stat size (a file shrinking meanwhile) stops the loop; text is
        // cut to what was read and still counts as success.
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(done);
    return ok;
}

namespace {

// The folder a file name lies in: "." for a bare name, "/" for one at the root.
std::string FolderOf(const std::string& fileName)
{
    const size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? "." : fileName.substr(0, slash == 0 ? 1 : slash);
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
} // namespace

bool ReplaceFileAtomically(const std::string& fileName, const std::string& text, unsigned newFileMode)
{
    const std::string folder = FolderOf(fileName);

    mode_t mode = static_cast<mode_t>(newFileMode);
    struct stat old {};
    if (::stat(fileName.c_str(), &old) == 0)
        mode = old.st_mode & 07777;

    // The temporary file sits next to the target, so the rename stays on one file system and
    // replaces the target in one step.
    std::string temp = fileName + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    // Data and mode are flushed before the rename, so after a crash the name holds the old or the
    // full new content; on any failure the temporary file is removed and the target is left as it
    // was.
    bool ok = WriteAll(fd, text) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), fileName.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool CanReplaceFile(const std::string& fileName)
{
    const std::string folder = FolderOf(fileName);
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return false;
    // The folder needs write and search access for the temporary file and the rename; the file
    // itself must be absent or writable.
    return ::access(fileName.c_str(), F_OK) != 0 || ::access(fileName.c_str(), W_OK) == 0;
}

bool RenameFile(const std::string& fileName, const std::string& newName)
{
    if (::renameat2(AT_FDCWD, fileName.c_str(), AT_FDCWD, newName.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // EEXIST and other errors end here; only a file system lacking the no-replace flag falls back.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: the new name is looked at
    // just before.
    struct stat st {};
    return ::lstat(newName.c_str(), &st) != 0 && errno == ENOENT && ::rename(fileName.c_str(), newName.c_str()) == 0;
}
