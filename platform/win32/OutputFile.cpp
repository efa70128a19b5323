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
// made, opened, looked for and removed relative to that handle (NtCreateFile
// with the handle as the root directory, the Windows form of openat), never
// by a path; only a rename goes by the path of the folder held, which stays
// its own while it is held.
#include "platform/OutputFile.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <io.h>
#include <winternl.h>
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
    // Room for the longest path there is: a short buffer is not always
    // answered with the length needed (Wine says ERROR_MORE_DATA).
    std::wstring path(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= path.size())
        return {};
    path.resize(n);
    return path;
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

// The absolute form of a path, with the "\\?\" prefix that lifts MAX_PATH.
std::wstring FullPath(const std::string& path)
{
    const std::wstring wide = WidePath(path);
    if (wide.compare(0, 4, L"\\\\?\\") == 0)
        return wide;
    return PrefixedFullPath(wide);
}

// Opens `name` in the folder held by `folder`, relative to that handle.
// INVALID_HANDLE_VALUE on failure, with `error` set to the system's error.
HANDLE OpenRelative(HANDLE folder, const std::string& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                    ULONG options, ULONG attributes, DWORD& error)
{
    std::wstring wide = Widen(name);
    UNICODE_STRING text;
    text.Buffer = wide.data();
    text.Length = text.MaximumLength = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    // FILE_OPEN_REPARSE_POINT: a link under the name is opened itself, never
    // followed.
    const NTSTATUS status =
        NtCreateFile(&handle, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share, disposition,
                     options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
    if (status < 0) {
        error = RtlNtStatusToDosError(status);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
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

// The same in an open folder, relative to its handle. A file this call made
// and then refuses is removed again.
int OpenInFolder(HANDLE folder, const std::string& name, ULONG disposition, std::string& error)
{
    DWORD code = 0;
    const HANDLE file = OpenRelative(folder, name, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, disposition,
                                     FILE_NON_DIRECTORY_FILE, FILE_ATTRIBUTE_NORMAL, code);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemMessage(code);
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
        if (disposition == FILE_CREATE)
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
    fd_ = OpenInFolder(FolderHandle(folder.handle_), name, replace ? FILE_OPEN_IF : FILE_CREATE, lastError_);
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
    fd_ = OpenInFolder(FolderHandle(folder.handle_), name, FILE_OPEN, lastError_);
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
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "corvalen-scratch-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(GetTickCount64()) + "-" + std::to_string(counter.fetch_add(1));
        DWORD error = 0;
        // Gone when its handle closes, also if the process dies first.
        const HANDLE file = OpenRelative(FolderHandle(folder.handle_), name, GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                         FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE,
                                         FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN, error);
        if (file == INVALID_HANDLE_VALUE) {
            lastError_ = SystemMessage(error);
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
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
    return false;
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
    if (!GetFileInformationByHandle(handle, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = SystemMessage(ERROR_DIRECTORY);
        CloseHandle(handle);
        return false;
    }
    // Its path as the handle names it (Wine cannot tell one longer than
    // MAX_PATH: then the path given, in full). Only renames use it.
    std::wstring own = FinalPath(handle);
    if (own.empty())
        own = FullPath(folder);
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
    // The folder held cannot move, so the path it was held by is its own.
    const std::string here = CurrentPath();
    return IsOpen() && FolderOnSourceDevice(here.empty() ? PlainPath(Widen(ownPath_)) : here, sourcePath);
}

bool TOutputFolder::Exists(const std::string& name) const
{
    if (!IsOpen() || !PlainOutputName(name))
        return false;
    // A link is opened itself: a dangling one counts too. Anything that is
    // there but cannot be opened (in use, no right) is there all the same.
    DWORD error = 0;
    const HANDLE entry = OpenRelative(FolderHandle(handle_), name, FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0, 0, error);
    if (entry != INVALID_HANDLE_VALUE) {
        CloseHandle(entry);
        return true;
    }
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

std::vector<std::string> TOutputFolder::EntryNames() const
{
    std::vector<std::string> names;
    if (!IsOpen())
        return names;
    // Read through the handle itself, from the start each time.
    alignas(8) static thread_local char buffer[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS what = FileFullDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(FolderHandle(handle_), what, buffer, sizeof buffer)) {
        what = FileFullDirectoryInfo;
        for (size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer + at);
            const std::string name = Narrow(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != "." && name != "..")
                names.push_back(name);
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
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
    DWORD error = 0;
    const HANDLE file = OpenRelative(FolderHandle(handle_), name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, 0, error);
    if (file == INVALID_HANDLE_VALUE)
        return error == ERROR_FILE_NOT_FOUND;
    CloseHandle(file);
    return true;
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
