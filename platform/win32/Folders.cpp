// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Folders.h"

#include "platform/win32/WinText.h"

namespace {

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The length of the part of the path that is a root and cannot be made: "C:\",
// "\\server\share\", "\\?\C:\" or "\".
size_t RootLength(const std::string& path)
{
    size_t start = 0;
    if (path.compare(0, 4, "\\\\?\\") == 0)
        start = 4;
    if (path.size() >= start + 2 && path[start + 1] == ':')
        return start + (path.size() > start + 2 && IsSeparator(path[start + 2]) ? 3 : 2);
    if (start == 0 && path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        size_t i = 2;
        for (int part = 0; part < 2 && i < path.size(); ++part) {
            while (i < path.size() && !IsSeparator(path[i]))
                ++i;
            if (i < path.size())
                ++i;
        }
        return i;
    }
    return start + (path.size() > start && IsSeparator(path[start]) ? 1 : 0);
}

} // namespace

// Windows folders have no mode: they take the rights of their parent, so a
// configuration folder under the user's profile is the user's alone.
bool CreateFolders(const std::string& folder, unsigned mode)
{
    std::string path = folder;
    const size_t root = RootLength(path);
    while (path.size() > root && IsSeparator(path.back()))
        path.pop_back();
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    const std::wstring wide = WidePath(path);
    if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (!IsFolder(wide))
            SetLastError(ERROR_DIRECTORY);
        return IsFolder(wide);
    }
    if (path.size() <= root)
        return false; // a root that is not there: its own error stays
    size_t sep = path.size();
    while (sep > root && !IsSeparator(path[sep - 1]))
        --sep;
    // A parent that cannot be made ends the work with its own reason.
    if (sep > root && !CreateFolders(path.substr(0, sep - 1), mode))
        return false;
    if (CreateDirectoryW(wide.c_str(), nullptr))
        return true;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && IsFolder(wide))
        return true;
    SetLastError(error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error);
    return false;
}

std::vector<std::string> FolderEntryNames(const std::string& folder)
{
    std::vector<std::string> names;
    std::wstring pattern = WidePath(folder);
    if (!pattern.empty() && pattern.back() != L'\\')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(Narrow(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}
