// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Folders.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Uses stat, which follows links, so a link that leads to a folder counts as a folder.
bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool CreateFolders(const std::string& folder, unsigned mode)
{
    std::string path = folder;
    // Trailing slashes are dropped so that rfind finds the parent: "a/b//" becomes "a/b", while a
    // lone "/" stays.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    struct stat st {};
    // An existing path ends the recursion; if it is not a folder, the call fails with ENOTDIR.
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            errno = ENOTDIR;
        return S_ISDIR(st.st_mode);
    }
    // The slash > 0 test skips the root: for "/x" the parent "/" is never made.
    const size_t slash = path.rfind('/');
    // A parent that cannot be made ends the work with its own reason (the
    // folder below it would only say that it has no parent).
    if (slash != std::string::npos && slash > 0 && !CreateFolders(path.substr(0, slash), mode))
        return false;
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0)
        return true;
    const int error = errno;
    // EEXIST can come from a folder made by someone else after the stat; that still counts as
    // success.
    if (error == EEXIST && IsFolder(path))
        return true;
    errno = error == EEXIST ? ENOTDIR : error;
    return false;
}

std::vector<std::string> FolderEntryNames(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened gives the same empty list as an empty folder.
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}
