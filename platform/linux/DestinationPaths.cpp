// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DestinationPaths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TPathKind PathKind(const std::string& Path)
{
    struct stat st {};
    if (::lstat(Path.c_str(), &st) != 0)
        return errno == ENOENT ? TPathKind::Missing : TPathKind::Other;
    if (S_ISDIR(st.st_mode))
        return TPathKind::Folder;
    return S_ISREG(st.st_mode) ? TPathKind::File : TPathKind::Other;
}

bool MakeFolder(const std::string& Path, std::string& Why)
{
    if (::mkdir(Path.c_str(), 0777) == 0)
        return true;
    Why = std::strerror(errno);
    return false;
}

TMoveResult MoveWithoutReplacing(const std::string& From, const std::string& To, std::string& Why)
{
    if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0)
        return TMoveResult::Moved;
    if (errno == EEXIST)
        return TMoveResult::Exists;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the no-replace rename: a hard link takes the
        // name only where it is free, then the old name goes.
        if (::link(From.c_str(), To.c_str()) == 0) {
            ::unlink(From.c_str());
            return TMoveResult::Moved;
        }
        if (errno == EEXIST)
            return TMoveResult::Exists;
        if (errno == EPERM || errno == EOPNOTSUPP) {
            // Nor hard links (FAT, exFAT): the name is looked at just before.
            struct stat st {};
            if (::lstat(To.c_str(), &st) == 0)
                return TMoveResult::Exists;
            if (::rename(From.c_str(), To.c_str()) == 0)
                return TMoveResult::Moved;
        }
    }
    Why = std::strerror(errno);
    return TMoveResult::Failed;
}

bool SetModificationTime(const std::string& Path, int64_t Seconds, uint32_t Nanoseconds, std::string& Why)
{
    struct timespec times[2] {};
    times[0].tv_nsec = UTIME_OMIT; // the access time stays
    times[1].tv_sec = static_cast<time_t>(Seconds);
    times[1].tv_nsec = static_cast<long>(Nanoseconds);
    if (::utimensat(AT_FDCWD, Path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    Why = std::strerror(errno);
    return false;
}
