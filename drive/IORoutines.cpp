// SPDX-License-Identifier: GPL-3.0-or-later
#include "drive/IORoutines.h"

#include "platform/Text.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

// Set by InitializeIORoutines from the reported platform; a failed version query leaves it false,
// so the 9x path is taken.
bool IsWindowsNT = false;
bool IsWin9xFat32 = false;
// Opened only on the 9x family and closed by FinalizeIORoutines; every 9x read and geometry query
// passes through it.
TDriveHandle VWin32Handle = InvalidDriveHandle;

// One open volume at a time: OpenVolume reuses it while VolumeDrive stays the same and closes it
// when another drive is asked for.
TDriveHandle VolumeHandle = InvalidDriveHandle;
uint8_t VolumeDrive = 0;
TDriveGeometry VolumeGeometry;
// Set from the cached sector size, for example 9 for 512-byte sectors, so that a sector number
// times the size is a shift.
uint8_t SectorShift = 0;
// Aligned to 4096 bytes so that it serves systems that reject unaligned read buffers; a sector
// larger than the buffer is refused in OpenVolume.
alignas(4096) uint8_t BounceBuffer[BounceBufferSize];

namespace {

// EnsureInitialized tests it, InitializeIORoutines sets it and FinalizeIORoutines clears it; reads
// and writes happen under the access lock.
bool Initialized = false;

std::recursive_mutex& AccessMutex()
{
    // A function-local static is built on first use, so the lock exists even when a drive call
    // comes during static initialisation.
    static std::recursive_mutex mutex;
    return mutex;
}

// Caps one read through the bounce buffer: with 512-byte sectors, min(128, 65536 / 512) = 128
// sectors, which is 65536 bytes.
constexpr uint32_t MaxSectorsPerRead = 128;

void EnsureInitialized()
{
    if (!Initialized)
        InitializeIORoutines();
}

std::string VolumeName(uint8_t drive)
{
    // The device path of the whole volume, for example "\\.\C:" for drive 3.
    return std::string("\\\\.\\") + DriveLetterOf(drive) + ":";
}

std::string RootPath(uint8_t drive)
{
    return std::string(1, DriveLetterOf(drive)) + ":\\";
}

bool CarryClear(const TDIOCRegisters& registers)
{
    // The DOS services report failure by setting carry, so success is carry clear.
    return (registers.Flags & CarryFlag) == 0;
}

bool GetDriveGeometryNT(uint8_t drive, TDriveGeometry& geometry)
{
    IDriveSystem& system = DriveSystem();
    // Opened for queries only, so asking the geometry does not need read access to the medium.
    const TDriveHandle handle = system.OpenVolumeDevice(VolumeName(drive), TVolumeAccess::QueryOnly);
    if (handle == InvalidDriveHandle)
        return false;

    // A CD-ROM drive is answered without asking the disk geometry: 2048-byte sectors and a
    // TotalSectors of 0.
    if (system.DriveTypeOf(RootPath(drive)) == DriveTypeCDROM) {
        geometry = TDriveGeometry{};
        geometry.MediaKind = mkCDROM;
        geometry.Removable = 1;
        geometry.BytesPerSector = 2048;
        system.CloseDevice(handle);
        return true;
    }

    TDiskGeometry disk;
    const bool ok = system.QueryDiskGeometry(handle, disk);
    uint64_t length = 0;
    // The length is asked only when the geometry came back. The handle is closed before either
    // result is checked, so it is released on every path.
    const bool haveLength = ok && system.QueryDiskLength(handle, length);
    system.CloseDevice(handle);
    if (!ok)
        return false;

    geometry.Removable = 0;
    geometry.Cylinders = static_cast<uint32_t>(disk.Cylinders);
    geometry.TracksPerCylinder = disk.TracksPerCylinder;
    geometry.SectorsPerTrack = disk.SectorsPerTrack;
    geometry.BytesPerSector = disk.BytesPerSector;
    // The exact length counts the tail that the cylinder product leaves out,
    // and a last sector that is only partly there (an image cut short): its
    // missing bytes read as zeros, so nothing of the medium is dropped.
    if (haveLength && disk.BytesPerSector != 0)
        geometry.TotalSectors = length / disk.BytesPerSector + (length % disk.BytesPerSector != 0 ? 1 : 0);
    else
        geometry.TotalSectors = static_cast<uint64_t>(disk.Cylinders) * disk.TracksPerCylinder * disk.SectorsPerTrack;

    const uint32_t media = disk.MediaType;
    if (media == MediaTypeUnknown) {
        geometry.MediaKind = mkUnknown;
    } else if (media <= 10) {
        geometry.MediaKind = mkFloppy;
        geometry.Removable = 1;
    } else if (media == MediaTypeRemovable) {
        geometry.MediaKind = mkRemovable;
        geometry.Removable = 1;
    } else if (media == MediaTypeFixed) {
        geometry.MediaKind = mkFixed;
    } else if (media <= MediaTypeF8_256_128) {
        geometry.MediaKind = mkFloppy;
        geometry.Removable = 1;
    }
    // Later media types leave MediaKind as it was.
    return true;
}

bool GetDriveGeometry9x(uint8_t drive, TDriveGeometry& geometry)
{
    IDriveSystem& system = DriveSystem();
    geometry.TotalSectors = 0;
    geometry.BytesPerSector = 0;

    TDeviceParams params;
    std::memset(&params, 0, sizeof params);
    bool passOk = false;
    // Asks twice, first for the medium in the drive and then for the device's defaults; each pass
    // that succeeds can only raise TotalSectors and BytesPerSector.
    for (const uint8_t special : {DosDeviceParamsCurrentMedium, DosDeviceParamsDefaults}) {
        params.SpecialFunctions = special;
        TDIOCRegisters registers;
        registers.EBX = drive;
        registers.EDX = reinterpret_cast<std::uintptr_t>(&params);
        registers.ECX = DosIoctlGetDeviceParams;
        registers.EAX = DosIoctlFunction;
        // Carry is preset, so a call that leaves the flags untouched counts as a failure.
        registers.Flags = CarryFlag;
        passOk = system.VWin32Call(VWin32Handle, VWin32DiocDosIoctl, registers) && CarryClear(registers);
        if (!passOk)
            continue;
        const uint64_t chs = uint64_t{params.Cylinders} * params.Bpb.Heads * params.Bpb.SectorsPerTrack;
        // Takes the largest of the cylinder product and both boot-sector counts, because any of
        // them may be zero or short for a given medium.
        geometry.TotalSectors = std::max({geometry.TotalSectors, chs, uint64_t{params.Bpb.TotalSectors16},
                                          uint64_t{params.Bpb.TotalSectors32}});
        geometry.BytesPerSector = std::max<uint32_t>(geometry.BytesPerSector, params.Bpb.BytesPerSector);
    }
    // passOk holds the outcome of the defaults pass, the last one run; the shape fields below come
    // from that pass's params.
    if (!passOk)
        return false;

    geometry.Removable = 0;
    geometry.Cylinders = params.Cylinders;
    geometry.TracksPerCylinder = params.Bpb.Heads;
    geometry.SectorsPerTrack = params.Bpb.SectorsPerTrack;
    // Bit 0 of the device attributes set means the medium cannot be removed; only when it is clear
    // is Removable set to 1.
    const bool fixedMedium = (params.DeviceAttributes & 1) != 0;
    switch (params.DeviceType) {
    case 0: case 1: case 2: case 3: case 4: case 7: case 8:
        geometry.MediaKind = mkFloppy;
        break;
    case 5:
        geometry.MediaKind = mkFixed;
        break;
    case 6: case 9:
        geometry.MediaKind = fixedMedium ? mkUnknown : mkRemovable;
        break;
    default:
        break;
    }
    if (!fixedMedium)
        geometry.Removable = 1;
    return true;
}

bool ReadSectorsNT(uint8_t drive, uint64_t firstSector, uint16_t count, void* buffer, bool once)
{
    if (!OpenVolume(drive))
        return false;
    IDriveSystem& system = DriveSystem();
    // Guards the shift below against overflow: with SectorShift 9, any first sector above
    // UINT64_MAX >> 9 is refused before the seek.
    if (firstSector > (UINT64_MAX >> SectorShift))
        return false;
    if (!system.Seek(VolumeHandle, firstSector << SectorShift))
        return false;

    const uint32_t bytesPerSector = VolumeGeometry.BytesPerSector;
    // Through the bounce buffer: at most 128 sectors, and never more than it
    // holds. Straight into the caller's buffer the whole run is one read; a
    // failure still leaves what came before it in place.
    const bool direct = system.AcceptsUnalignedBuffers();
    // The direct limit is the largest multiple of the sector size that fits in 32 bits, for
    // example 4294966784 for 512-byte sectors, so each chunk stays whole sectors.
    const uint32_t chunkLimit = direct ? UINT32_MAX / bytesPerSector * bytesPerSector
                                       : std::min(MaxSectorsPerRead, BounceBufferSize / bytesPerSector) * bytesPerSector;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t remaining = uint64_t{count} * bytesPerSector;
    // A do-while, so a count of 0 still makes one read of 0 bytes and returns true.
    do {
        const auto chunk = static_cast<uint32_t>(std::min<uint64_t>(remaining, chunkLimit));
        uint32_t bytesRead = 0;
        void* target = direct ? out : BounceBuffer;
        const bool ok = once ? system.ReadOnce(VolumeHandle, target, chunk, bytesRead)
                             : system.Read(VolumeHandle, target, chunk, bytesRead);
        // The volume's last sector may be there only in part: the read then
        // ends early inside the request's last sector, and the rest is zeros.
        const bool partialLastSector = ok && bytesRead < chunk && remaining == chunk &&
                                       chunk - bytesRead < bytesPerSector &&
                                       firstSector + count == VolumeGeometry.TotalSectors;
        if (!ok || (bytesRead != chunk && !partialLastSector))
            return false;
        if (!direct)
            std::memcpy(out, BounceBuffer, bytesRead);
        // Zeroes the unread tail of a partial last sector; after a full chunk it clears nothing.
        std::memset(out + bytesRead, 0, chunk - bytesRead);
        out += chunk;
        remaining -= chunk;
    } while (remaining > 0);
    return true;
}

// The 9x packets carry a 32-bit first sector: sectors past that cannot be read.
bool FillDiskIO(TDiskIO& packet, uint64_t firstSector, uint16_t count, void* buffer)
{
    std::memset(&packet, 0, sizeof packet);
    // Example: first sector 0xFFFFFFFF with a count of 1 ends exactly at 2^32 and passes, but a
    // count of 2 is refused.
    if (firstSector + count > (uint64_t{1} << 32))
        return false;
    packet.StartSector = static_cast<uint32_t>(firstSector);
    packet.Sectors = count;
    packet.Buffer = reinterpret_cast<std::uintptr_t>(buffer);
    return true;
}

bool ReadSectorsInt25(uint8_t drive, uint64_t firstSector, uint16_t count, void* buffer)
{
    TDiskIO packet;
    if (!FillDiskIO(packet, firstSector, count, buffer))
        return false;
    TDIOCRegisters registers;
    registers.EBX = reinterpret_cast<std::uintptr_t>(&packet);
    registers.ECX = DosInt25PacketSectors;
    // INT 25h counts drives from 0 for A, while this unit counts from 1.
    registers.EAX = drive - 1u;
    return DriveSystem().VWin32Call(VWin32Handle, VWin32DiocDosInt25, registers) && CarryClear(registers);
}

bool ReadSectorsFat32(uint8_t drive, uint64_t firstSector, uint16_t count, void* buffer)
{
    TDiskIO packet;
    if (!FillDiskIO(packet, firstSector, count, buffer))
        return false;
    TDIOCRegisters registers;
    registers.EAX = DosExtAbsDiskRead;
    registers.EBX = reinterpret_cast<std::uintptr_t>(&packet);
    registers.ECX = DosExtAbsDiskPacket;
    // This service takes the drive number as it stands, 1 for A.
    registers.EDX = drive;
    registers.ESI = DosExtAbsDiskModeRead;
    return DriveSystem().VWin32Call(VWin32Handle, VWin32DiocDosDriveInfo, registers) && CarryClear(registers);
}

} // namespace

std::unique_lock<std::recursive_mutex> DriveAccessLock()
{
    return std::unique_lock<std::recursive_mutex>(AccessMutex());
}

void InitializeIORoutines()
{
    // Clears the handles and cached geometry first, so a later call after SetDriveSystem starts
    // without the previous volume.
    const auto lock = DriveAccessLock();
    IDriveSystem& system = DriveSystem();
    VWin32Handle = InvalidDriveHandle;
    VolumeHandle = InvalidDriveHandle;
    VolumeDrive = 0;
    VolumeGeometry = TDriveGeometry{};
    SectorShift = 0;

    TOsVersionInfo version;
    const bool haveVersion = system.QueryVersion(version);
    if (!haveVersion)
        version = TOsVersionInfo{};
    // A 9x release has the FAT32 services when its minor version is above 0 with a major version
    // of at least 4, or when it is 4.0 with service string "B".
    IsWin9xFat32 = version.PlatformId == PlatformWin32Windows &&
                   ((version.MajorVersion >= 4 && version.MinorVersion > 0) ||
                    (version.MajorVersion == 4 && version.MinorVersion == 0 && Trim(version.CSDVersion) == "B"));
    IsWindowsNT = haveVersion && version.PlatformId == PlatformWin32NT;
    // Marked before the VWIN32 open, so a failed open is warned about once and not retried on
    // every later call.
    Initialized = true;

    if (!IsWindowsNT) {
        VWin32Handle = system.OpenVWin32Device();
        if (VWin32Handle == InvalidDriveHandle)
            system.ShowWarning("Error loading \"VWIN32.VXD (INT25/26)\"", "Error");
    }
}

void FinalizeIORoutines()
{
    const auto lock = DriveAccessLock();
    if (!Initialized)
        return;
    IDriveSystem& system = DriveSystem();
    // Only the handle of the family found at start-up is closed.
    if (!IsWindowsNT) {
        if (VWin32Handle != InvalidDriveHandle)
            system.CloseDevice(VWin32Handle);
        VWin32Handle = InvalidDriveHandle;
    } else {
        if (VolumeHandle != InvalidDriveHandle)
            system.CloseDevice(VolumeHandle);
        VolumeHandle = InvalidDriveHandle;
    }
    Initialized = false;
}

bool GetDriveGeometry(uint8_t drive, TDriveGeometry& geometry)
{
    const auto lock = DriveAccessLock();
    EnsureInitialized();
    // A number outside 1..26 is refused before any system call.
    if (DriveLetterOf(drive) == 0)
        return false;
    return IsWindowsNT ? GetDriveGeometryNT(drive, geometry) : GetDriveGeometry9x(drive, geometry);
}

bool OpenVolume(uint8_t drive)
{
    const auto lock = DriveAccessLock();
    EnsureInitialized();
    IDriveSystem& system = DriveSystem();
    // The geometry cached at open time is reused and not asked again.
    if (VolumeHandle != InvalidDriveHandle && VolumeDrive == drive)
        return true;
    if (VolumeHandle != InvalidDriveHandle)
        system.CloseDevice(VolumeHandle);
    VolumeHandle = InvalidDriveHandle;
    if (DriveLetterOf(drive) == 0)
        return false;

    VolumeHandle = system.OpenVolumeDevice(VolumeName(drive), TVolumeAccess::Read);
    // Recorded even when the open fails; the handle is then invalid, so the next call opens again
    // rather than reusing it.
    VolumeDrive = drive;
    if (VolumeHandle == InvalidDriveHandle)
        return false;

    // Without a sector size of this very drive no offset can be computed:
    // give the handle up, so that the next call asks again.
    const bool haveGeometry = GetDriveGeometry(drive, VolumeGeometry);
    const uint32_t bytesPerSector = VolumeGeometry.BytesPerSector;
    // The size must be a power of two for SectorShift, and at most BounceBufferSize so that one
    // sector fits the bounce buffer; a size of 0 fails the first test.
    if (!haveGeometry || !std::has_single_bit(bytesPerSector) || bytesPerSector > BounceBufferSize) {
        system.CloseDevice(VolumeHandle);
        VolumeHandle = InvalidDriveHandle;
        return false;
    }
    SectorShift = static_cast<uint8_t>(std::countr_zero(bytesPerSector));
    return true;
}

namespace {
bool ReadSectorsWith(uint8_t drive, uint64_t firstSector, uint16_t count, void* buffer, bool once)
{
    const auto lock = DriveAccessLock();
    EnsureInitialized();
    // Only the NT path honours `once`.
    if (IsWindowsNT)
        return ReadSectorsNT(drive, firstSector, count, buffer, once);
    // The 9x services make one request of the medium either way.
    if (IsWin9xFat32)
        return ReadSectorsFat32(drive, firstSector, count, buffer);
    return ReadSectorsInt25(drive, firstSector, count, buffer);
}
} // namespace

bool ReadSectors(uint8_t drive, uint64_t firstSector, uint16_t count, void* buffer)
{
    return ReadSectorsWith(drive, firstSector, count, buffer, false);
}

bool ReadSectorsOnce(uint8_t drive, uint64_t firstSector, uint16_t count, void* buffer)
{
    return ReadSectorsWith(drive, firstSector, count, buffer, true);
}

uint8_t DriveNumberOf(char letter)
{
    const char upper = ToUpperAscii(letter);
    // Example: 'c' gives 'C' - 'A' + 1 = 3.
    return upper >= 'A' && upper <= 'Z' ? static_cast<uint8_t>(upper - 'A' + 1) : 0;
}

char DriveLetterOf(uint8_t drive)
{
    if (drive < 1 || drive > 26)
        return 0;
    // 64 + 1 gives 65, the code of 'A'.
    return static_cast<char>(64 + drive);
}

uint8_t AttachDrivePath(const std::string& path)
{
    const auto lock = DriveAccessLock();
    // Runs under the lock like every other drive-system call in this unit.
    return DriveSystem().AttachPath(path);
}
