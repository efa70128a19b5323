// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/AppPath.h"

#include <windows.h>

namespace {
std::string ModuleFileName()
{
    char buf[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    return std::string(buf, n);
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

std::string FileInFolder(const std::string& folder, const std::string& name)
{
    return folder + name; // the file system already ignores case
}
