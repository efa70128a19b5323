// SPDX-License-Identifier: GPL-3.0-or-later
#include <shlobj.h>

#include "platform/SpecialFolder.h"
#include "platform/win32/WinText.h"

std::string SpecialFolderPath(int Folder)
{
    // Only the Documents folder is served here; any other CSIDL value gives an empty path.
    if (Folder != CSIDL_PERSONAL)
        return {};
    wchar_t* path = nullptr;
    std::string folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path)) && path)
        folder = Narrow(path, wcslen(path));
    CoTaskMemFree(path);
    // Trailing separators go, but a three-character root such as "C:\" keeps its backslash.
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}
