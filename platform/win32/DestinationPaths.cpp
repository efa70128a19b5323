// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DestinationPaths.h"

#include "platform/win32/WinText.h"

// Links and junctions are reported as Other before the folder bit is looked at, so a junction to a
// folder never counts as Folder. A lookup that fails for any reason other than a missing name or
// path, such as access denied, is Other as well.
TPathKind PathKind(const std::string& Path)
{
    const DWORD attributes = GetFileAttributesW(WidePath(Path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TPathKind::Missing : TPathKind::Other;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return TPathKind::Other;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? TPathKind::Folder : TPathKind::File;
}

// Makes only the last part of the path. A missing parent or an existing entry fails, with the
// system's text in Why.
bool MakeFolder(const std::string& Path, std::string& Why)
{
    if (CreateDirectoryW(WidePath(Path).c_str(), nullptr))
        return true;
    Why = SystemMessage(GetLastError());
    return false;
}

TMoveResult MoveWithoutReplacing(const std::string& From, const std::string& To, std::string& Why)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails where a name stands.
    if (MoveFileExW(WidePath(From).c_str(), WidePath(To).c_str(), MOVEFILE_WRITE_THROUGH))
        return TMoveResult::Moved;
    const DWORD error = GetLastError();
    // Exists leaves Why untouched, so the caller can tell a taken name from a real failure.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return TMoveResult::Exists;
    Why = SystemMessage(error);
    return TMoveResult::Failed;
}

bool SetModificationTime(const std::string& Path, int64_t Seconds, uint32_t Nanoseconds, std::string& Why)
{
    // Opened with only the right to change attributes and with FILE_FLAG_OPEN_REPARSE_POINT, so a
    // link gets its own time rather than its target's.
    const HANDLE file = CreateFileW(WidePath(Path).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Why = SystemMessage(GetLastError());
        return false;
    }
    // 100-nanosecond intervals since 1601-01-01 UTC.
    const uint64_t ticks = static_cast<uint64_t>(Seconds + 11644473600LL) * 10000000ULL + Nanoseconds / 100;
    // Worked through: Seconds 0 and Nanoseconds 250 give 116444736000000002 ticks. The offset is
    // the seconds from 1601 to 1970, and the division drops any nanoseconds below 100.
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(ticks);
    written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    // Only the last-write time is set; the null pointers leave the creation and access times as
    // they are.
    const bool set = SetFileTime(file, nullptr, nullptr, &written) != 0;
    if (!set)
        Why = SystemMessage(GetLastError());
    CloseHandle(file);
    return set;
}
