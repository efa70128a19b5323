// SPDX-License-Identifier: GPL-3.0-or-later
// Drive access on Windows: thin calls of the Win32 volume and drive functions.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>

#include "platform/DriveSystem.h"
#include "platform/DriveTable.h"

namespace {

HANDLE AsHandle(TDriveHandle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

TDriveHandle FromHandle(HANDLE handle)
{
    return handle == INVALID_HANDLE_VALUE ? InvalidDriveHandle : reinterpret_cast<TDriveHandle>(handle);
}

class Win32DriveSystem final : public IDriveSystem {
public:
    bool QueryVersion(TOsVersionInfo& info) override
    {
        OSVERSIONINFOA version{};
        version.dwOSVersionInfoSize = sizeof version;
        if (!GetVersionExA(&version))
            return Record();
        info.MajorVersion = version.dwMajorVersion;
        info.MinorVersion = version.dwMinorVersion;
        info.BuildNumber = version.dwBuildNumber;
        info.PlatformId = version.dwPlatformId;
        info.CSDVersion = version.szCSDVersion;
        return true;
    }

    TDriveHandle OpenVolumeDevice(const std::string& volumeName, TVolumeAccess access) override
    {
        const bool read = access == TVolumeAccess::Read;
        const HANDLE handle = CreateFileA(volumeName.c_str(), read ? GENERIC_READ : 0,
                                          read ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, read ? FILE_FLAG_WRITE_THROUGH : 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            Record();
        return FromHandle(handle);
    }

    TDriveHandle OpenVWin32Device() override
    {
        const HANDLE handle = CreateFileA("\\\\.\\vwin32", 0, 0, nullptr, 0, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            Record();
        return FromHandle(handle);
    }

    void CloseDevice(TDriveHandle handle) override { CloseHandle(AsHandle(handle)); }

    bool QueryDiskGeometry(TDriveHandle handle, TDiskGeometry& geometry) override
    {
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
        return SetFilePointerEx(AsHandle(handle), distance, nullptr, FILE_BEGIN) ? true : Record();
    }

    bool Read(TDriveHandle handle, void* buffer, uint32_t length, uint32_t& bytesRead) override
    {
        DWORD read = 0;
        const BOOL ok = ReadFile(AsHandle(handle), buffer, length, &read, nullptr);
        bytesRead = read;
        return ok ? true : Record();
    }

    // Raw volume reads want sector-aligned buffers.
    bool AcceptsUnalignedBuffers() const override { return false; }

    bool VWin32Call(TDriveHandle handle, uint32_t controlCode, TDIOCRegisters& registers) override
    {
        DWORD returned = 0;
        return DeviceIoControl(AsHandle(handle), controlCode, &registers, sizeof registers, &registers,
                               sizeof registers, &returned, nullptr)
                   ? true
                   : Record();
    }

    uint32_t DriveTypeOf(const std::string& rootPath) override { return GetDriveTypeA(rootPath.c_str()); }

    bool QueryVolumeInformation(const std::string& rootPath, std::string& label, uint32_t& serialNumber) override
    {
        char name[261] = {};
        DWORD serial = 0;
        DWORD maxComponent = 0;
        DWORD flags = 0;
        if (!GetVolumeInformationA(rootPath.c_str(), name, sizeof name, &serial, &maxComponent, &flags, nullptr, 0))
            return Record();
        label = name;
        serialNumber = serial;
        return true;
    }

    bool QueryDiskSpace(const std::string& rootPath, uint64_t& totalBytes, uint64_t& freeBytesToCaller) override
    {
        ULARGE_INTEGER freeToCaller{};
        ULARGE_INTEGER total{};
        ULARGE_INTEGER totalFree{};
        if (!GetDiskFreeSpaceExA(rootPath.c_str(), &freeToCaller, &total, &totalFree))
            return Record();
        totalBytes = total.QuadPart;
        freeBytesToCaller = freeToCaller.QuadPart;
        return true;
    }

    bool QueryReadOnly(const std::string& rootPath, bool& readOnly) override
    {
        DWORD serial = 0;
        DWORD maxComponent = 0;
        DWORD flags = 0;
        if (!GetVolumeInformationA(rootPath.c_str(), nullptr, 0, &serial, &maxComponent, &flags, nullptr, 0))
            return Record();
        if (flags & FILE_READ_ONLY_VOLUME) {
            readOnly = true;
            return true;
        }
        // A write-protected card answers the writability request with ERROR_WRITE_PROTECT.
        const std::string volume = "\\\\.\\" + rootPath.substr(0, 2);
        const HANDLE handle = CreateFileA(volume.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return Record();
        DWORD returned = 0;
        const BOOL writable = DeviceIoControl(handle, IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0, &returned, nullptr);
        const DWORD error = GetLastError();
        CloseHandle(handle);
        readOnly = !writable && error == ERROR_WRITE_PROTECT;
        return true;
    }

    uint32_t LogicalDrives() override { return GetLogicalDrives(); }

    uint32_t ExchangeErrorMode(uint32_t mode) override { return SetErrorMode(mode); }

    TDriveFailure LastFailure() override { return lastFailure_; }

    void ShowWarning(const std::string& text, const std::string& caption) override
    {
        MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
    }

private:
    // Records the reason of the failure GetLastError reports; returns false.
    bool Record()
    {
        const DWORD error = GetLastError();
        TDriveFailureKind kind = TDriveFailureKind::Other;
        if (error == ERROR_ACCESS_DENIED)
            kind = TDriveFailureKind::AccessDenied;
        else if (error == ERROR_NOT_READY)
            kind = TDriveFailureKind::NoMedium;
        else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_DRIVE)
            kind = TDriveFailureKind::NotFound;
        char text[512] = {};
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                       sizeof text, nullptr);
        lastFailure_ = TDriveFailure{kind, text};
        return false;
    }

    TDriveFailure lastFailure_;
};

} // namespace

IDriveSystem& SystemDriveSystem()
{
    static Win32DriveSystem system;
    return system;
}

// Windows gives drive letters itself.
std::vector<TDriveEntry> CurrentDriveTable()
{
    return {};
}
