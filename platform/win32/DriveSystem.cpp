// SPDX-License-Identifier: GPL-3.0-or-later
// Drive access on Windows: thin calls of the Win32 volume and drive functions,
// with wide-character paths. Besides the system's own drive letters, disk
// image files can be attached for the session (AttachPath): each gets a
// letter the system does not use, and opening "\\.\X:" for that letter opens
// the image read-only, measured like a fixed disk of 512-byte sectors.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/DriveSystem.h"
#include "platform/DriveTable.h"
#include "platform/win32/WinText.h"

namespace {

// The made-up geometry of an image, as the NT family reports large disks.
constexpr uint32_t FakeHeads = 255;
constexpr uint32_t FakeSectorsPerTrack = 63;
// Images are always measured in 512-byte sectors, whatever their contents assume.
constexpr uint32_t ImageSectorSize = 512;

HANDLE AsHandle(TDriveHandle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// INVALID_HANDLE_VALUE becomes InvalidDriveHandle, so callers test against that one value and
// never see the Win32 one.
TDriveHandle FromHandle(HANDLE handle)
{
    return handle == INVALID_HANDLE_VALUE ? InvalidDriveHandle : reinterpret_cast<TDriveHandle>(handle);
}

char UpperLetter(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The letter of "\\.\E:" or "E:\" (or "E:"); 0 for anything else.
char LetterOfVolume(const std::string& name)
{
    // The exact six-character device form is tried first, e.g. "\\.\e:" gives 'E'. After that, any
    // name whose second character is a colon is taken, e.g. "e:\data" gives 'E'. A result of 0
    // matches no attached image, because AttachPath never stores letter 0.
    if (name.size() == 6 && name.compare(0, 4, "\\\\.\\") == 0 && name[5] == ':')
        return UpperLetter(name[4]);
    if (name.size() >= 2 && name[1] == ':')
        return UpperLetter(name[0]);
    return 0;
}

// A failing call stores its reason in lastFailure_ (reads also fill lastRead_) and returns false,
// so callers fetch the reason afterwards. Handles from OpenVolumeDevice are tracked in open_ until
// CloseDevice. That map decides whether a handle takes the file-size branches for images or the
// disk control codes.
class Win32DriveSystem final : public IDriveSystem {
public:
    bool QueryVersion(TOsVersionInfo& info) override
    {
        OSVERSIONINFOW version{};
        version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // GetVersionExW is deprecated and its warning silenced. A failure is recorded with no name
        // attached.
        if (!GetVersionExW(&version))
            return Record();
#pragma GCC diagnostic pop
        info.MajorVersion = version.dwMajorVersion;
        info.MinorVersion = version.dwMinorVersion;
        info.BuildNumber = version.dwBuildNumber;
        info.PlatformId = version.dwPlatformId;
        info.CSDVersion = Narrow(version.szCSDVersion, wcslen(version.szCSDVersion));
        return true;
    }

    TDriveHandle OpenVolumeDevice(const std::string& volumeName, TVolumeAccess access) override
    {
        const bool read = access == TVolumeAccess::Read;
        // An attached letter diverts the open to its image file. A letter the system owns, or a
        // name without a letter, goes to the device path as given.
        const std::string* image = ImageOf(LetterOfVolume(volumeName));
        HANDLE handle;
        if (image) {
            // Never for writing; others may go on using the file.
            handle = CreateFileW(WidePath(*image).c_str(), read ? GENERIC_READ : FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        } else {
            // Reading asks for shared read and write with write-through. A query-only open
            // requests no data access and shares writing only.
            handle = CreateFileW(Widen(volumeName).c_str(), read ? GENERIC_READ : 0,
                                 read ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, read ? FILE_FLAG_WRITE_THROUGH : 0, nullptr);
        }
        if (handle == INVALID_HANDLE_VALUE) {
            Record(image ? *image : volumeName);
            return InvalidDriveHandle;
        }
        // operator[] may hit an entry left from an earlier handle of the same value, so it is
        // reset before being filled.
        TOpen& open = open_[FromHandle(handle)];
        open = TOpen{};
        open.Image = image != nullptr;
        // Image must be set first, because QueryDiskLength checks it to take the file-size branch
        // instead of the disk control code. A failed measure leaves LengthAtOpen at 0, and the
        // open still succeeds.
        if (open.Image)
            QueryDiskLength(FromHandle(handle), open.LengthAtOpen);
        return FromHandle(handle);
    }

    TDriveHandle OpenVWin32Device() override
    {
        // This handle is never entered in open_, so IsImage is false for it and CloseDevice's
        // erase finds nothing.
        const HANDLE handle = CreateFileW(L"\\\\.\\vwin32", 0, 0, nullptr, 0, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            Record("\\\\.\\vwin32");
        return FromHandle(handle);
    }

    void CloseDevice(TDriveHandle handle) override
    {
        if (handle == InvalidDriveHandle)
            return;
        // Forgetting the handle before closing it keeps a later handle with the same value from
        // inheriting its image flag.
        open_.erase(handle);
        CloseHandle(AsHandle(handle));
    }

    bool QueryDiskGeometry(TDriveHandle handle, TDiskGeometry& geometry) override
    {
        // An image reports a made-up fixed disk; the disk control code is used only for handles
        // that are not images.
        if (IsImage(handle)) {
            uint64_t length = 0;
            if (!QueryDiskLength(handle, length))
                return false;
            geometry.BytesPerSector = ImageSectorSize;
            geometry.TracksPerCylinder = FakeHeads;
            geometry.SectorsPerTrack = FakeSectorsPerTrack;
            // Only whole cylinders count. A 1 GiB image (1073741824 bytes) over 8225280 bytes per
            // cylinder gives 130, and the last 4455424 bytes fall outside the geometry.
            geometry.Cylinders = static_cast<int64_t>(length / (uint64_t{FakeHeads} * FakeSectorsPerTrack * ImageSectorSize));
            geometry.MediaType = MediaTypeFixed;
            return true;
        }
        DISK_GEOMETRY disk{};
        DWORD returned = 0;
        if (!DeviceIoControl(AsHandle(handle), IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &disk, sizeof disk,
                             &returned, nullptr))
            return Record();
        geometry.Cylinders = disk.Cylinders.QuadPart;
        geometry.MediaType = static_cast<uint32_t>(disk.MediaType);
        geometry.TracksPerCylinder = disk.TracksPerCylinder;
        geometry.SectorsPerTrack = disk.SectorsPerTrack;
        geometry.BytesPerSector = disk.BytesPerSector;
        return true;
    }

    bool QueryDiskLength(TDriveHandle handle, uint64_t& bytes) override
    {
        if (IsImage(handle)) {
            LARGE_INTEGER size{};
            if (!GetFileSizeEx(AsHandle(handle), &size))
                return Record();
            bytes = static_cast<uint64_t>(size.QuadPart);
            return true;
        }
        GET_LENGTH_INFORMATION length{};
        DWORD returned = 0;
        if (!DeviceIoControl(AsHandle(handle), IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                             &returned, nullptr))
            return Record();
        bytes = static_cast<uint64_t>(length.Length.QuadPart);
        return true;
    }

    bool Seek(TDriveHandle handle, uint64_t offset) override
    {
        LARGE_INTEGER distance;
        distance.QuadPart = static_cast<LONGLONG>(offset);
        // The offset is absolute, from the start of the volume or image. Record runs only when the
        // move fails.
        return SetFilePointerEx(AsHandle(handle), distance, nullptr, FILE_BEGIN) ? true : Record();
    }

    bool Read(TDriveHandle handle, void* buffer, uint32_t length, uint32_t& bytesRead) override
    {
        // Cleared first, so LastReadFailure describes only the latest call, including one that
        // fully succeeds.
        lastRead_ = TReadFailure{};
        LARGE_INTEGER here{};
        const LARGE_INTEGER zero{};
        // The position before reading is kept so that a failure can name the offset where it
        // stopped. This call's own failure is not checked and leaves the start at 0.
        SetFilePointerEx(AsHandle(handle), zero, &here, FILE_CURRENT);
        DWORD read = 0;
        const BOOL ok = ReadFile(AsHandle(handle), buffer, length, &read, nullptr);
        bytesRead = read;
        // For example, starting at 4096 with 512 bytes read before an error, the failure is
        // reported at 4608.
        const uint64_t at = static_cast<uint64_t>(here.QuadPart) + read;
        if (!ok) {
            const DWORD error = GetLastError();
            TReadFailureKind kind = TReadFailureKind::Other;
            // Media errors are BadSector, a drive that lost or changed its medium is MediumGone,
            // and any other error is Other. All three also reach lastFailure_ through Record.
            if (error == ERROR_CRC || error == ERROR_SECTOR_NOT_FOUND || error == ERROR_READ_FAULT ||
                error == ERROR_IO_DEVICE)
                kind = TReadFailureKind::BadSector;
            else if (error == ERROR_NOT_READY || error == ERROR_DEVICE_REMOVED || error == ERROR_NO_MEDIA_IN_DRIVE ||
                     error == ERROR_DEV_NOT_EXIST || error == ERROR_MEDIA_CHANGED)
                kind = TReadFailureKind::MediumGone;
            lastRead_ = TReadFailure{kind, static_cast<int>(error), at, SystemMessage(error)};
            return Record();
        }
        // A short read without an error is reported as EndOfVolume with error code 0, yet the call
        // still returns true with the bytes it got.
        if (read < length)
            lastRead_ = TReadFailure{TReadFailureKind::EndOfVolume, 0, at, "end of the volume"};
        return true;
    }

    TReadFailure LastReadFailure() override { return lastRead_; }

    // Raw volume reads want sector-aligned buffers.
    bool AcceptsUnalignedBuffers() const override { return false; }

    bool VWin32Call(TDriveHandle handle, uint32_t controlCode, TDIOCRegisters& registers) override
    {
        DWORD returned = 0;
        // The register block is both the input and the output buffer, so the call's results are
        // written back into registers in place.
        return DeviceIoControl(AsHandle(handle), controlCode, &registers, sizeof registers, &registers,
                               sizeof registers, &returned, nullptr)
                   ? true
                   : Record();
    }

    uint32_t DriveTypeOf(const std::string& rootPath) override
    {
        // Attached images always count as fixed drives; other paths get the system's answer.
        if (ImageOf(LetterOfVolume(rootPath)))
            return DriveTypeFixed;
        return GetDriveTypeW(Widen(rootPath).c_str());
    }

    bool QueryVolumeInformation(const std::string& rootPath, std::string& label, uint32_t& serialNumber) override
    {
        // An image has no file system this code reads, so there is no label or serial to give.
        if (const std::string* image = ImageOf(LetterOfVolume(rootPath)))
            return Fail(TDriveFailureKind::Other, "No file system known on " + *image);
        wchar_t name[MAX_PATH + 1] = {};
        DWORD serial = 0;
        DWORD maxComponent = 0;
        DWORD flags = 0;
        if (!GetVolumeInformationW(Widen(rootPath).c_str(), name, MAX_PATH + 1, &serial, &maxComponent, &flags,
                                   nullptr, 0))
            return Record(rootPath);
        label = Narrow(name, wcslen(name));
        serialNumber = serial;
        return true;
    }

    bool QueryDiskSpace(const std::string& rootPath, uint64_t& totalBytes, uint64_t& freeBytesToCaller) override
    {
        if (const std::string* image = ImageOf(LetterOfVolume(rootPath))) {
            // An image is a medium of its own length with nothing free, as on Linux.
            const TDriveHandle handle = OpenVolumeDevice(std::string("\\\\.\\") + LetterOfVolume(rootPath) + ":",
                                                         TVolumeAccess::QueryOnly);
            // The query-only open goes through the image branch, which asks only for attribute
            // access, so the file is not opened for reading here.
            if (handle == InvalidDriveHandle)
                return false;
            uint64_t length = 0;
            const bool measured = QueryDiskLength(handle, length);
            CloseDevice(handle);
            if (!measured)
                return false;
            // A zero-length file is treated as an empty drive rather than as a zero-byte disk.
            if (length == 0)
                return Fail(TDriveFailureKind::NoMedium, "No medium in " + *image);
            totalBytes = length;
            freeBytesToCaller = 0;
            return true;
        }
        ULARGE_INTEGER freeToCaller{};
        ULARGE_INTEGER total{};
        ULARGE_INTEGER totalFree{};
        if (!GetDiskFreeSpaceExW(Widen(rootPath).c_str(), &freeToCaller, &total, &totalFree))
            return Record(rootPath);
        totalBytes = total.QuadPart;
        freeBytesToCaller = freeToCaller.QuadPart;
        return true;
    }

    bool QueryReadOnly(const std::string& rootPath, bool& readOnly) override
    {
        if (const std::string* image = ImageOf(LetterOfVolume(rootPath))) {
            // An image is read-only exactly when its file carries the read-only attribute.
            const DWORD attributes = GetFileAttributesW(WidePath(*image).c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES)
                return Record(*image);
            readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
            return true;
        }
        DWORD serial = 0;
        DWORD maxComponent = 0;
        DWORD flags = 0;
        if (!GetVolumeInformationW(Widen(rootPath).c_str(), nullptr, 0, &serial, &maxComponent, &flags, nullptr, 0))
            return Record(rootPath);
        // A volume the file system marks read-only needs no further probe.
        if (flags & FILE_READ_ONLY_VOLUME) {
            readOnly = true;
            return true;
        }
        // A write-protected card answers the writability request with ERROR_WRITE_PROTECT.
        const std::wstring volume = L"\\\\.\\" + Widen(rootPath.substr(0, 2));
        // The first two characters of rootPath make the device name, e.g. "E:\" gives "\\.\E:". A
        // failure to open is recorded against rootPath.
        const HANDLE handle = CreateFileW(volume.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return Record(rootPath);
        DWORD returned = 0;
        const BOOL writable = DeviceIoControl(handle, IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0, &returned, nullptr);
        const DWORD error = GetLastError();
        CloseHandle(handle);
        // Only ERROR_WRITE_PROTECT means read-only; any other failure of the request counts as
        // writable.
        readOnly = !writable && error == ERROR_WRITE_PROTECT;
        return true;
    }

    uint32_t LogicalDrives() override
    {
        uint32_t mask = GetLogicalDrives();
        // Attached letters are added to the system's mask, e.g. an image on F sets bit 5.
        for (const TDriveEntry& entry : attached_)
            mask |= 1u << (entry.Letter - 'A');
        return mask;
    }

    // SetErrorMode returns the previous mode, so a caller can restore it with a second exchange.
    uint32_t ExchangeErrorMode(uint32_t mode) override { return SetErrorMode(mode); }

    TDriveFailure LastFailure() override { return lastFailure_; }

    void ShowWarning(const std::string& text, const std::string& caption) override
    {
        MessageBoxW(nullptr, Widen(text).c_str(), Widen(caption).c_str(), MB_OK | MB_ICONWARNING);
    }

    uint8_t AttachPath(const std::string& path) override
    {
        const std::wstring wide = WidePath(path);
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            Record(path);
            return 0;
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            Fail(TDriveFailureKind::Other, path + " is a folder, not a disk image file");
            return 0;
        }
        const std::string full = FullPath(wide);
        for (const TDriveEntry& entry : attached_) {
            // Paths compare ordinally and without case. Attaching the same file again, in any
            // case, returns its existing drive number instead of taking a second letter.
            if (CompareStringOrdinal(Widen(entry.Path).c_str(), -1, Widen(full).c_str(), -1, TRUE) == CSTR_EQUAL)
                return static_cast<uint8_t>(entry.Letter - 'A' + 1);
        }
        // The letter is chosen against the full table, attached letters included; 0 means none is
        // free.
        const char letter = FreeDriveLetter(Table());
        if (letter == 0) {
            Fail(TDriveFailureKind::Other, "No free drive letter");
            return 0;
        }
        attached_.push_back(TDriveEntry{letter, full, DriveTypeFixed, false, TDriveOrigin::Attached});
        // Drive numbers count from 1 for A, e.g. F gives 6, which leaves 0 for failure.
        return static_cast<uint8_t>(letter - 'A' + 1);
    }

    // The system's letters, each named by its volume, and the attached images.
    std::vector<TDriveEntry> Table()
    {
        // Attached images come first, then one entry per set bit of the system mask. The sort
        // orders all of them by letter.
        std::vector<TDriveEntry> table = attached_;
        const DWORD mask = GetLogicalDrives();
        for (int i = 0; i < 26; ++i) {
            if (!(mask & (1u << i)))
                continue;
            const char letter = static_cast<char>('A' + i);
            const std::wstring root = std::wstring(1, static_cast<wchar_t>(letter)) + L":\\";
            const UINT type = GetDriveTypeW(root.c_str());
            // System entries name the device path. The flag is true only for removable drives A
            // and B.
            table.push_back(TDriveEntry{letter, std::string("\\\\.\\") + letter + ":", type, type == DRIVE_REMOVABLE && i < 2,
                                        TDriveOrigin::System});
        }
        std::sort(table.begin(), table.end(), [](const TDriveEntry& a, const TDriveEntry& b) { return a.Letter < b.Letter; });
        return table;
    }

private:
    // Per-handle state, kept from OpenVolumeDevice until CloseDevice.
    struct TOpen {
        bool Image = false;
        uint64_t LengthAtOpen = 0;
    };

    // Unknown handles, such as the vwin32 one, count as devices.
    bool IsImage(TDriveHandle handle) const
    {
        const auto it = open_.find(handle);
        return it != open_.end() && it->second.Image;
    }

    const std::string* ImageOf(char letter) const
    {
        for (const TDriveEntry& entry : attached_) {
            if (entry.Letter == letter)
                return &entry.Path;
        }
        return nullptr;
    }

    static std::string FullPath(const std::wstring& path)
    {
        // The first call returns the buffer size needed, including the terminator. If it fails,
        // the path is returned as given.
        const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
        if (n == 0)
            return Narrow(path);
        std::wstring full(n, L'\0');
        const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
        // The second call returns the length without the terminator, which the resize drops: n of
        // 12 gives 11. If the path grew between the calls, got is not below n and the result is
        // empty.
        full.resize(got < n ? got : 0);
        // The long-path prefix is removed so stored paths keep the plain form: "\\?\UNC\srv\s\a"
        // becomes "\\srv\s\a", and "\\?\C:\a" becomes "C:\a".
        if (full.compare(0, 8, L"\\\\?\\UNC\\") == 0)
            full = L"\\\\" + full.substr(8);
        else if (full.compare(0, 4, L"\\\\?\\") == 0)
            full.erase(0, 4);
        return Narrow(full);
    }

    bool Fail(TDriveFailureKind kind, const std::string& text)
    {
        lastFailure_ = TDriveFailure{kind, text};
        return false;
    }

    // Records the reason of the failure GetLastError reports, naming what
    // failed when given; returns false.
    bool Record(const std::string& what = {})
    {
        // GetLastError is read before anything else can overwrite it.
        const DWORD error = GetLastError();
        TDriveFailureKind kind = TDriveFailureKind::Other;
        // Access denied, an empty drive, and a missing path or drive each map to their own kind;
        // everything else is Other.
        if (error == ERROR_ACCESS_DENIED)
            kind = TDriveFailureKind::AccessDenied;
        else if (error == ERROR_NOT_READY || error == ERROR_NO_MEDIA_IN_DRIVE)
            kind = TDriveFailureKind::NoMedium;
        else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_DRIVE)
            kind = TDriveFailureKind::NotFound;
        // With a name, the text is the name, a colon and the system's message.
        lastFailure_ = TDriveFailure{kind, what.empty() ? SystemMessage(error) : what + ": " + SystemMessage(error)};
        return false;
    }

    std::vector<TDriveEntry> attached_;
    std::map<TDriveHandle, TOpen> open_;
    TReadFailure lastRead_;
    TDriveFailure lastFailure_;
};

Win32DriveSystem& Win32()
{
    // A single instance, made on first call, serves both SystemDriveSystem and CurrentDriveTable,
    // so images attached through one appear in the other's table.
    static Win32DriveSystem system;
    return system;
}

} // namespace

IDriveSystem& SystemDriveSystem()
{
    return Win32();
}

// This is the same instance SystemDriveSystem returns, so the table includes every image attached
// so far.
std::vector<TDriveEntry> CurrentDriveTable()
{
    return Win32().Table();
}
