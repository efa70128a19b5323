// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/AppPath.h"

#include "platform/win32/WinText.h"

namespace {
// The running program's file, as UTF-8, whatever its length.
std::string ModuleFileName()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size())
            return Narrow(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}
} // namespace

std::string GetAppPath()
{
    const std::string path = ModuleFileName();
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string GetAppName()
{
    std::string name = ModuleFileName();
    const auto slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

// The file system ignores case already; the name is given as the file
// has it, so that what the program shows is the name on disk.
std::string FileInFolder(const std::string& folder, const std::string& name)
{
    if (name.find_first_of("*?") != std::string::npos)
        return folder + name; // a pattern, not a name
    WIN32_FIND_DATAW found{};
    const HANDLE find = FindFirstFileW(WidePath(folder + name).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return folder + name;
    FindClose(find);
    return folder + Narrow(found.cFileName, wcslen(found.cFileName));
}
