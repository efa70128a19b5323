// SPDX-License-Identifier: GPL-3.0-or-later
// The user's folders on Windows come from the shell's known folders: the
// profile, and the roaming application data for the configuration.
#include "platform/ConfigFolder.h"

#include <shlobj.h>

#include "platform/win32/WinText.h"

namespace {

std::string KnownFolder(REFKNOWNFOLDERID id)
{
    wchar_t* path = nullptr;
    std::string folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path)
        folder = Narrow(path, wcslen(path));
    CoTaskMemFree(path);
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}

} // namespace

std::string HomeFolder()
{
    return KnownFolder(FOLDERID_Profile);
}

std::string UserConfigFolder()
{
    return KnownFolder(FOLDERID_RoamingAppData);
}

std::string ConfigFolder()
{
    const std::string base = UserConfigFolder();
    return base.empty() ? std::string() : base + "\\Corvalen";
}
