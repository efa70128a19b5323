// SPDX-License-Identifier: GPL-3.0-or-later
// On Windows a volume has a drive letter, and a folder may also reach it
// through a folder mount point: a destination lies on the scanned volume
// when the volume its nearest existing folder is on is the source's volume,
// compared by the system's volume names (\\?\Volume{...}\), or by the root
// path where the system gives none. An image file as the source is a file
// like any other: a destination beside it is fine.
#include "platform/SameDevice.h"

#include "platform/win32/WinText.h"

namespace {

// The root of the volume a path is on ("C:\", or a mount point "C:\mnt\card\"),
// and the volume's name, empty when the system gives none.
bool VolumeOf(const std::wstring& path, std::wstring& root, std::wstring& name)
{
    wchar_t buffer[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(path.c_str(), buffer, MAX_PATH + 1))
        return false;
    root = buffer;
    wchar_t volume[MAX_PATH + 1] = {};
    name = GetVolumeNameForVolumeMountPointW(root.c_str(), volume, MAX_PATH + 1) ? volume : L"";
    return true;
}

bool SameText(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

} // namespace

bool FolderOnSourceDevice(const std::string& folder, const std::string& sourcePath)
{
    // Only a volume named "\\.\E:" is a drive; anything else is an image file.
    if (sourcePath.size() != 6 || sourcePath.compare(0, 4, "\\\\.\\") != 0 || sourcePath[5] != ':')
        return false;
    const std::string nearest = NearestExistingFolder(folder);
    if (nearest.empty())
        return false;
    std::wstring folderRoot, folderVolume, sourceRoot, sourceVolume;
    if (!VolumeOf(WidePath(nearest), folderRoot, folderVolume) ||
        !VolumeOf(Widen(sourcePath.substr(4, 2) + "\\"), sourceRoot, sourceVolume))
        return false;
    if (!folderVolume.empty() && !sourceVolume.empty())
        return SameText(folderVolume, sourceVolume);
    return SameText(folderRoot, sourceRoot);
}

std::string NearestExistingFolder(const std::string& folder)
{
    std::wstring path = WidePath(folder.empty() ? std::string(".") : folder);
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return {};
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n)
        return {};
    full.resize(got);
    for (;;) {
        const DWORD attributes = GetFileAttributesW(full.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            break;
        while (!full.empty() && full.back() == L'\\')
            full.pop_back();
        const size_t sep = full.rfind(L'\\');
        if (sep == std::wstring::npos)
            return {};
        full.resize(sep + 1); // keeps "C:\" whole
    }
    // No trailing separator, except for a root ("C:\").
    while (full.size() > 3 && full.back() == L'\\' && full[full.size() - 2] != L':')
        full.pop_back();
    std::string result = Narrow(full);
    if (result.compare(0, 8, "\\\\?\\UNC\\") == 0)
        result = "\\\\" + result.substr(8);
    else if (result.compare(0, 4, "\\\\?\\") == 0)
        result.erase(0, 4);
    return result;
}

// Linux block-device topology; Windows has none of it.
bool DeviceOverlapsSource(uint64_t, uint64_t, const std::string&) { return false; }
bool DeviceBackedByFile(uint64_t, uint64_t, uint64_t, const std::string&) { return false; }
bool DeviceOnSource(uint64_t, const std::string&) { return false; }
