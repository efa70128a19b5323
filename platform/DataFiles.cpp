// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DataFiles.h"

#include <cstdlib>
#include <sys/stat.h>
#include <vector>

#include "platform/AppPath.h"

namespace {

// Builds the list afresh at each call; its order is the precedence FindDataFile uses, as the first
// folder holding the file wins.
std::vector<std::string> Folders()
{
    const std::string own = GetAppPath();
    std::vector<std::string> folders{own, own + ".." + PathSeparator + "share" + PathSeparator + "corvalen" + PathSeparator};
#ifndef _WIN32
    // An unset or empty $XDG_DATA_DIRS means the standard's default; relative
    // entries are ignored, as the standard says.
    const char* env = std::getenv("XDG_DATA_DIRS");
    std::string dirs = env && *env ? env : "/usr/local/share:/usr/share";
    size_t start = 0;
    // The loop runs while start equals the size too, so a trailing colon yields one more, empty
    // entry, which is skipped; "/opt/share:" gives "/opt/share/corvalen/" and then stops at the
    // missing colon.
    while (start <= dirs.size()) {
        const size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty() && dir[0] == '/') {
            // A separator is added only when missing, so "/usr/share" and "/usr/share/" both
            // become "/usr/share/corvalen/".
            if (dir.back() != '/')
                dir += '/';
            folders.push_back(dir + "corvalen/");
        }
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
#endif
    return folders;
}

bool IsFile(const std::string& path)
{
    struct stat st {};
    // stat follows links, so a link to a regular file counts as a file, while a folder or a
    // dangling link does not.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::string DataFolders()
{
    std::string text;
    for (const std::string& f : Folders())
        text += (text.empty() ? "" : ", ") + f;
    return text;
}

std::string FindDataFile(const std::string& name)
{
    for (const std::string& folder : Folders()) {
        const std::string path = FileInFolder(folder, name);
        if (IsFile(path))
            return path;
    }
    // When nothing matched, the path in the program's own folder is returned even though it does
    // not exist, so the caller's open fails there.
    return FileInFolder(GetAppPath(), name);
}
