// SPDX-License-Identifier: GPL-3.0-or-later
// Output files on Windows. A file is opened with FILE_FLAG_OPEN_REPARSE_POINT,
// so a symbolic link or junction planted under an output name is opened
// itself rather than followed, and then refused: nothing is ever written
// through a reparse point to a place outside the destination folder. The
// handle is kept as a C runtime descriptor (_open_osfhandle), so the object
// looks the same on every system.
//
// The destination folder is held by a handle opened without FILE_SHARE_DELETE:
// while the run has it, nobody can rename, remove or replace it. Files are
// made by the path the handle itself gives for the folder (its final path,
// "\\?\C:\..."), and each one made is checked through its own handle: its
// final path must be that folder's, as the folder's handle names it now, and
// its name. A file that turns out to lie elsewhere is removed at once.
#include "platform/OutputFile.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <io.h>
#include <cwchar>
#include <mutex>
#include <string_view>

#include "platform/Folders.h"
#include "platform/SameDevice.h"
#include "platform/win32/WinText.h"

namespace {

HANDLE HandleOf(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

HANDLE FolderHandle(intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// The path a handle names now, as the system resolved it ("\\?\C:\a\b");
// empty when it cannot tell.
std::wstring FinalPath(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.assign(n + 1, L'\0');
    }
    return {};
}

bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// "\\?\C:\a" as a path people read ("C:\a", "\\server\share\a").
std::string PlainPath(const std::wstring& path)
{
    std::string text = Narrow(path);
    if (text.compare(0, 8, "\\\\?\\UNC\\") == 0)
        return "\\\\" + text.substr(8);
    if (text.compare(0, 4, "\\\\?\\") == 0)
        return text.substr(4);
    return text;
}

std::wstring Child(const std::wstring& folder, const std::string& name)
{
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
    return path + Widen(name);
}

// Whether the open file lies in the folder the folder's handle names now,
// under `name`.
bool InFolder(HANDLE file, HANDLE folder, const std::string& name)
{
    const std::wstring here = FinalPath(file), there = FinalPath(folder);
    return !here.empty() && !there.empty() && SamePath(here, Child(there, name));
}

void DeleteOpenFile(HANDLE file)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// Opens the name with the disposition; refuses a reparse point. -1 on failure.
int OpenOutput(const std::wstring& path, DWORD disposition, std::string& error)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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

// The same in an open folder: the file made must lie in it (see the top of
// this file). A file this call made and that lies elsewhere is removed.
int OpenInFolder(HANDLE folder, const std::wstring& folderPath, const std::string& name, DWORD disposition,
                 std::string& error)
{
    const HANDLE file = CreateFileW(Child(folderPath, name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemMessage(GetLastError());
        return -1;
    }
    const bool made = disposition == CREATE_NEW || (disposition == OPEN_ALWAYS && GetLastError() != ERROR_ALREADY_EXISTS);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        error = "the name is taken by a link or a folder";
        CloseHandle(file);
        return -1;
    }
    if (!InFolder(file, folder, name)) {
        error = "the destination folder is no longer where its path leads";
        if (made)
            DeleteOpenFile(file);
        CloseHandle(file);
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        error = "no descriptor left";
        if (made)
            DeleteOpenFile(file);
        CloseHandle(file);
    }
    return fd;
}

// A full disk on a FAT volume where the file would pass 4 GiB - 1: that is
// FAT's largest file, not a full disk.
bool PastFatLimit(HANDLE file, size_t want)
{
    wchar_t system[MAX_PATH + 1] = {};
    LARGE_INTEGER size{};
    if (!GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH + 1) ||
        wcsncmp(system, L"FAT", 3) != 0 || !GetFileSizeEx(file, &size))
        return false;
    return static_cast<uint64_t>(size.QuadPart) + want > 0xFFFFFFFFull;
}

} // namespace

bool PlainOutputName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            return false;
    return true;
}

void IgnoreFileSizeSignal() {}

// ---------------------------------------------------------------------------
// TOutputFile

bool TOutputFile::Create(const std::string& fileName)
{
    Close();
    fd_ = OpenOutput(WidePath(fileName), OPEN_ALWAYS, lastError_);
    if (fd_ >= 0 && !Truncate(0))
        Close();
    return fd_ >= 0;
}

bool TOutputFile::CreateNew(const std::string& fileName)
{
    Close();
    fd_ = OpenOutput(WidePath(fileName), CREATE_NEW, lastError_);
    return fd_ >= 0;
}

bool TOutputFile::OpenExisting(const std::string& fileName)
{
    Close();
    fd_ = OpenOutput(WidePath(fileName), OPEN_EXISTING, lastError_);
    LARGE_INTEGER zero{};
    if (fd_ >= 0 && !SetFilePointerEx(HandleOf(fd_), zero, nullptr, FILE_END)) {
        lastError_ = SystemMessage(GetLastError());
        Close();
    }
    return fd_ >= 0;
}

bool TOutputFile::Create(const TOutputFolder& folder, const std::string& name, bool replace)
{
    Close();
    if (!folder.IsOpen() || !PlainOutputName(name)) {
        lastError_ = SystemMessage(folder.IsOpen() ? ERROR_INVALID_NAME : ERROR_INVALID_HANDLE);
        return false;
    }
    fd_ = OpenInFolder(FolderHandle(folder.handle_), Widen(folder.ownPath_), name, replace ? OPEN_ALWAYS : CREATE_NEW,
                       lastError_);
    if (fd_ >= 0 && replace && !Truncate(0))
        Close();
    return fd_ >= 0;
}

bool TOutputFile::OpenExisting(const TOutputFolder& folder, const std::string& name)
{
    Close();
    if (!folder.IsOpen() || !PlainOutputName(name)) {
        lastError_ = SystemMessage(folder.IsOpen() ? ERROR_INVALID_NAME : ERROR_INVALID_HANDLE);
        return false;
    }
    fd_ = OpenInFolder(FolderHandle(folder.handle_), Widen(folder.ownPath_), name, OPEN_EXISTING, lastError_);
    LARGE_INTEGER zero{};
    if (fd_ >= 0 && !SetFilePointerEx(HandleOf(fd_), zero, nullptr, FILE_END)) {
        lastError_ = SystemMessage(GetLastError());
        Close();
    }
    return fd_ >= 0;
}

bool TOutputFile::CreateScratch(const TOutputFolder& folder)
{
    Close();
    if (!folder.IsOpen()) {
        lastError_ = SystemMessage(ERROR_INVALID_HANDLE);
        return false;
    }
    static std::atomic<unsigned> counter{0};
    const std::string name = "corvalen-scratch-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount64()) + "-" + std::to_string(counter.fetch_add(1));
    const HANDLE file = CreateFileW(Child(Widen(folder.ownPath_), name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE |
                                        FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        lastError_ = SystemMessage(GetLastError());
        return false;
    }
    if (!InFolder(file, FolderHandle(folder.handle_), name)) {
        lastError_ = "the destination folder is no longer where its path leads";
        CloseHandle(file); // deleted on close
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
    tooLarge_ = false;
    if (fd_ < 0)
        return 0;
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(HandleOf(fd_), p + done, want, &wrote, nullptr)) {
            const DWORD error = GetLastError();
            tooLarge_ = error == ERROR_FILE_TOO_LARGE ||
                        ((error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) && PastFatLimit(HandleOf(fd_), want));
            lastError_ = SystemMessage(error);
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

bool TOutputFile::Sync()
{
    if (fd_ < 0)
        return false;
    if (!FlushFileBuffers(HandleOf(fd_))) {
        lastError_ = SystemMessage(GetLastError());
        return false;
    }
    return true;
}

bool TOutputFile::Close()
{
    if (fd_ < 0)
        return true;
    const int fd = fd_;
    fd_ = -1;
    if (_close(fd) != 0) { // closes the system handle too
        lastError_ = "the file could not be closed";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// TOutputFolder

bool TOutputFolder::Open(const std::string& folder, std::string& why)
{
    Close();
    const std::wstring wide = WidePath(folder);
    // Without FILE_SHARE_DELETE: nobody can rename or remove the folder while
    // it is held. Write access lets its entries be flushed (Sync); a folder
    // that may not be opened so is held for reading only.
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (const DWORD access : {DWORD(GENERIC_READ | GENERIC_WRITE), DWORD(GENERIC_READ)}) {
        handle = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED)
            break;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        why = SystemMessage(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const std::wstring own = FinalPath(handle);
    if (!GetFileInformationByHandle(handle, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        own.empty()) {
        why = SystemMessage(own.empty() ? GetLastError() : ERROR_DIRECTORY);
        CloseHandle(handle);
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(handle);
    ownPath_ = Narrow(own);
    path_ = folder;
    if (path_.empty() || (path_.back() != '\\' && path_.back() != '/'))
        path_ += '\\';
    return true;
}

void TOutputFolder::Close()
{
    if (handle_ != -1)
        CloseHandle(FolderHandle(handle_));
    handle_ = -1;
    path_.clear();
    ownPath_.clear();
}

std::string TOutputFolder::CurrentPath() const
{
    if (!IsOpen())
        return {};
    const std::wstring path = FinalPath(FolderHandle(handle_));
    return path.empty() ? std::string() : PlainPath(path);
}

bool TOutputFolder::StillAtPath() const
{
    if (!IsOpen())
        return false;
    const HANDLE named = CreateFileW(WidePath(path_).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    const bool same = GetFileInformationByHandle(named, &a) && GetFileInformationByHandle(FolderHandle(handle_), &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}

bool TOutputFolder::Usable(std::string& why) const
{
    if (!IsOpen()) {
        why = SystemMessage(ERROR_INVALID_HANDLE);
        return false;
    }
    // Windows rights are access lists: whether a file can be made is known
    // only by making one. The probe goes away when its handle closes, also
    // if the process dies first.
    TOutputFile probe;
    if (!probe.CreateScratch(*this)) {
        why = probe.LastError();
        return false;
    }
    return true;
}

bool TOutputFolder::OnSourceDevice(const std::string& sourcePath) const
{
    const std::string here = CurrentPath();
    return !here.empty() && FolderOnSourceDevice(here, sourcePath);
}

bool TOutputFolder::Exists(const std::string& name) const
{
    // The attributes of a link are its own: a dangling link counts too.
    return IsOpen() && PlainOutputName(name) &&
           GetFileAttributesW(Child(Widen(ownPath_), name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> TOutputFolder::EntryNames() const
{
    std::vector<std::string> names;
    if (!IsOpen())
        return names;
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileW(Child(Widen(ownPath_), "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = Narrow(entry.cFileName);
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

bool TOutputFolder::Rename(const std::string& from, const std::string& to, bool replace, std::string& why) const
{
    if (!IsOpen() || !PlainOutputName(from) || !PlainOutputName(to)) {
        why = SystemMessage(IsOpen() ? ERROR_INVALID_NAME : ERROR_INVALID_HANDLE);
        return false;
    }
    const std::wstring folder = Widen(ownPath_);
    // Without MOVEFILE_REPLACE_EXISTING the move fails where a name stands.
    if (!MoveFileExW(Child(folder, from).c_str(), Child(folder, to).c_str(),
                     MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0))) {
        why = SystemMessage(GetLastError());
        return false;
    }
    return true;
}

bool TOutputFolder::Remove(const std::string& name) const
{
    if (!IsOpen() || !PlainOutputName(name))
        return false;
    return DeleteFileW(Child(Widen(ownPath_), name).c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool TOutputFolder::Sync(std::string& why) const
{
    if (!IsOpen()) {
        why = SystemMessage(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!FlushFileBuffers(FolderHandle(handle_))) {
        why = SystemMessage(GetLastError());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Paths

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
