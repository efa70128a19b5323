// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/AppPath.h"

#include <climits>
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

namespace {
// The running program's full path; empty when the kernel does not tell it.
std::string ModuleFileName()
{
    char buf[PATH_MAX + 1];
    // readlink does not end its text with a NUL, so the returned length bounds the string. Both -1
    // (failure) and 0 give an empty path.
    const ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}
} // namespace

std::string GetAppPath()
{
    const std::string path = ModuleFileName();
    // The trailing separator is kept: /usr/bin/corvalen gives /usr/bin/. A path with no separator,
    // the empty one included, gives empty.
    const auto slash = path.rfind(PathSeparator);
    if (slash == std::string::npos)
        return {};
    return path.substr(0, slash + 1);
}

std::string GetAppName()
{
    std::string name = ModuleFileName();
    const auto slash = name.rfind(PathSeparator);
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // Only the last extension goes, so tool.tar.gz becomes tool.tar.
    const auto dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

std::string FileInFolder(const std::string& folder, const std::string& name)
{
    // `folder` is joined as it stands, so it must end with a separator or be empty (the current
    // folder). An exact name wins. Otherwise the first entry in directory order that matches
    // ignoring case is used. If neither exists, the exact path is returned.
    std::string exact = folder + name;
    if (access(exact.c_str(), F_OK) == 0)
        return exact;
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return exact;
    std::string found;
    while (const dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = folder + entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found.empty() ? exact : found;
}
