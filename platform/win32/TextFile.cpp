// SPDX-License-Identifier: GPL-3.0-or-later
// Whole text files on Windows: read with one handle, replaced by writing a
// new file beside the old one, flushing it and moving it over the old one
// with MOVEFILE_WRITE_THROUGH, which returns only once the move is on disk.
#include "platform/TextFile.h"

#include "platform/win32/WinText.h"

bool ReadTextFile(const std::string& fileName, std::string& text, bool& exists, size_t maxSize, bool* tooLarge)
{
    text.clear();
    exists = false;
    if (tooLarge)
        *tooLarge = false;
    const HANDLE file = CreateFileW(WidePath(fileName).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A folder (or a file this user may not open) exists all the same.
        exists = GetFileAttributesW(WidePath(fileName).c_str()) != INVALID_FILE_ATTRIBUTES;
        return !exists && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    }
    exists = true;
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    const bool regular = GetFileInformationByHandle(file, &info) &&
                         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && GetFileSizeEx(file, &size);
    if (!regular || static_cast<unsigned long long>(size.QuadPart) > maxSize) {
        if (tooLarge)
            *tooLarge = regular;
        CloseHandle(file);
        return false;
    }
    text.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file, text.data() + done, want, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        done += got;
    }
    CloseHandle(file);
    text.resize(done);
    return ok;
}

bool ReplaceFileAtomically(const std::string& fileName, const std::string& text, unsigned newFileMode)
{
    (void)newFileMode; // Windows files have no permission bits; the folder's rights apply
    const std::wstring target = WidePath(fileName);
    // A read-only file refuses to be replaced, as it does on Linux (and as
    // Windows' own move does; Wine's would replace it).
    const DWORD old = GetFileAttributesW(target.c_str());
    if (old != INVALID_FILE_ATTRIBUTES && (old & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return false;
    // A unique name beside the target, so the move stays on one volume.
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = WidePath(fileName + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt) + ".tmp");
        file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < text.size()) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
        DWORD wrote = 0;
        ok = WriteFile(file, text.data() + done, want, &wrote, nullptr) && wrote > 0;
        done += wrote;
    }
    ok = FlushFileBuffers(file) && ok;
    ok = CloseHandle(file) && ok;
    // A read-only old file makes the move fail, as a read-only file refuses
    // to be replaced on Linux.
    ok = ok && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileW(temp.c_str());
    return ok;
}

bool CanReplaceFile(const std::string& fileName)
{
    const DWORD attributes = GetFileAttributesW(WidePath(fileName).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return false;
    // Whether the folder takes a new file is known only by trying: a hidden
    // probe beside the file, gone when it is closed.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::wstring probe =
            WidePath(fileName + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt) + ".probe");
        const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                        nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    return false;
}

bool RenameFile(const std::string& fileName, const std::string& newName)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails where a name stands.
    return MoveFileExW(WidePath(fileName).c_str(), WidePath(newName).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}
