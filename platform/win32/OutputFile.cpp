// SPDX-License-Identifier: GPL-3.0-or-later
// Output files on Windows. A file is opened with FILE_FLAG_OPEN_REPARSE_POINT,
// so a symbolic link or junction planted under an output name is opened
// itself rather than followed, and then refused: nothing is ever written
// through a reparse point to a place outside the destination folder. The
// handle is kept as a C runtime descriptor (_open_osfhandle), so the object
// looks the same on every system.
#include "platform/OutputFile.h"

#include <fcntl.h>
#include <io.h>
#include <mutex>

#include "platform/Folders.h"
#include "platform/win32/WinText.h"

namespace {

HANDLE HandleOf(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Opens the name with the disposition; refuses a reparse point. -1 on failure.
int OpenOutput(const std::string& fileName, DWORD disposition, std::string& error)
{
    const HANDLE file = CreateFileW(WidePath(fileName).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemMessage(GetLastError());
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        error = "the name is taken by a link or a folder";
        CloseHandle(file);
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        error = "no descriptor left";
        CloseHandle(file);
    }
    return fd;
}

} // namespace

bool TOutputFile::Create(const std::string& fileName)
{
    Close();
    fd_ = OpenOutput(fileName, OPEN_ALWAYS, lastError_);
    if (fd_ >= 0 && !Truncate(0))
        Close();
    return fd_ >= 0;
}

bool TOutputFile::CreateNew(const std::string& fileName)
{
    Close();
    fd_ = OpenOutput(fileName, CREATE_NEW, lastError_);
    return fd_ >= 0;
}

bool TOutputFile::OpenExisting(const std::string& fileName)
{
    Close();
    fd_ = OpenOutput(fileName, OPEN_EXISTING, lastError_);
    LARGE_INTEGER zero{};
    if (fd_ >= 0 && !SetFilePointerEx(HandleOf(fd_), zero, nullptr, FILE_END)) {
        lastError_ = SystemMessage(GetLastError());
        Close();
    }
    return fd_ >= 0;
}

bool TOutputFile::CreateScratch(const std::string& folder)
{
    Close();
    std::wstring name = WidePath(folder);
    if (!name.empty() && name.back() != L'\\')
        name += L'\\';
    name += L"corvalen-scratch-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        lastError_ = SystemMessage(GetLastError());
        return false;
    }
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd_ < 0) {
        lastError_ = "no descriptor left";
        CloseHandle(file);
        return false;
    }
    return true;
}

size_t TOutputFile::ReadAt(uint64_t offset, void* data, size_t size)
{
    if (fd_ < 0)
        return 0;
    // A read at an offset moves a synchronous handle's file pointer: it is
    // put back, so that writing goes on at the end.
    const HANDLE handle = HandleOf(fd_);
    LARGE_INTEGER zero{}, here{};
    if (!SetFilePointerEx(handle, zero, &here, FILE_CURRENT))
        return 0;
    auto* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        const uint64_t where = offset + done;
        at.Offset = static_cast<DWORD>(where);
        at.OffsetHigh = static_cast<DWORD>(where >> 32);
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
        if (!ReadFile(handle, p + done, want, &got, &at) || got == 0)
            break;
        done += got;
    }
    SetFilePointerEx(handle, here, nullptr, FILE_BEGIN);
    return done;
}

bool TOutputFile::Truncate(uint64_t size)
{
    if (fd_ < 0)
        return false;
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(HandleOf(fd_), position, nullptr, FILE_BEGIN) || !SetEndOfFile(HandleOf(fd_))) {
        lastError_ = SystemMessage(GetLastError());
        return false;
    }
    return true;
}

size_t TOutputFile::Write(const void* data, size_t size)
{
    if (fd_ < 0)
        return 0;
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(HandleOf(fd_), p + done, want, &wrote, nullptr)) {
            lastError_ = SystemMessage(GetLastError());
            break;
        }
        if (wrote == 0) {
            lastError_ = "nothing was written";
            break;
        }
        done += wrote;
    }
    return done;
}

void TOutputFile::Close()
{
    if (fd_ >= 0)
        _close(fd_); // closes the system handle too
    fd_ = -1;
}

bool OutputFileExists(const std::string& fileName)
{
    // The attributes of a link are its own: a dangling link counts too.
    return GetFileAttributesW(WidePath(fileName).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool RemoveOutputFile(const std::string& fileName)
{
    return DeleteFileW(WidePath(fileName).c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

namespace {

// The folder ForceFolders last failed to make, and the system's reason: a
// folder that is missing because it could not be made is reported with that
// reason (access denied, write-protected), not as missing.
std::mutex forceFailureLock;
std::string forceFailedFolder;
DWORD forceFailure = 0;

} // namespace

bool FolderUsable(const std::string& folder, std::string& why)
{
    const std::wstring wide = WidePath(folder);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        const std::lock_guard<std::mutex> lock(forceFailureLock);
        if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) && forceFailure != 0 &&
            forceFailedFolder == folder)
            error = forceFailure;
        why = SystemMessage(error);
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = SystemMessage(ERROR_DIRECTORY);
        return false;
    }
    // Windows rights are access lists: whether a file can be made is known
    // only by making one. The probe goes away when its handle closes, also
    // if the process dies first.
    std::wstring probe = wide;
    if (!probe.empty() && probe.back() != L'\\')
        probe += L'\\';
    probe += L"corvalen-probe-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = SystemMessage(GetLastError());
        return false;
    }
    CloseHandle(file);
    return true;
}

bool ForceFolders(const std::string& folder)
{
    const bool made = CreateFolders(folder, 0777);
    const DWORD error = made ? 0 : GetLastError();
    const std::lock_guard<std::mutex> lock(forceFailureLock);
    forceFailedFolder = made ? std::string() : folder;
    forceFailure = error;
    return made;
}
