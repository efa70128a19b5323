// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakes/FakeDriveSystem.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "drive/IORoutines.h"

// Any volume already under this letter is replaced. Find upper-cases the letter it looks up, so
// letters are passed in upper case. Example: 40 MiB of data at 512 bytes per sector gives 81920
// sectors and 5 cylinders of 255 × 63 = 16065 sectors. TotalBytes is the exact data size and
// FreeBytes is 0, as for an unmounted volume.
FakeVolume& FakeDriveSystem::AddDisk(char letter, std::vector<uint8_t> data, uint32_t bytesPerSector,
                                     uint32_t driveType)
{
    FakeVolume& volume = volumes_[letter];
    // Resetting to defaults clears the bad sectors, failure flags and read counter of any earlier
    // volume with this letter.
    volume = FakeVolume{};
    volume.DriveType = driveType;
    // The sector count is taken before `data` is moved into the volume further down.
    const uint64_t sectors = data.size() / bytesPerSector;
    volume.Geometry.BytesPerSector = bytesPerSector;
    volume.Geometry.TracksPerCylinder = 255;
    volume.Geometry.SectorsPerTrack = 63;
    volume.Geometry.Cylinders = static_cast<int64_t>(sectors / (255 * 63));
    volume.Geometry.MediaType = driveType == DriveTypeRemovable ? MediaTypeRemovable : MediaTypeFixed;
    volume.TotalBytes = data.size();
    volume.FreeBytes = 0;
    volume.Data = std::move(data);
    return volume;
}

// Only the drive type and the 2048-byte sector size are set, so the volume holds no data and
// reports zero sizes.
FakeVolume& FakeDriveSystem::AddCDROM(char letter)
{
    FakeVolume& volume = volumes_[letter];
    volume = FakeVolume{};
    volume.DriveType = DriveTypeCDROM;
    volume.Geometry.BytesPerSector = 2048;
    return volume;
}

// A fixed xorshift sequence keeps the low byte of each step, so one seed always yields the same
// bytes and a test can rebuild the expected contents.
std::vector<uint8_t> FakeDriveSystem::PatternBytes(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<uint8_t>(x);
    }
    return bytes;
}

FakeVolume* FakeDriveSystem::Find(char letter)
{
    // Upper-casing lets 'e' find the volume added as 'E'.
    const auto it = volumes_.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    return it == volumes_.end() ? nullptr : &it->second;
}

FakeVolume* FakeDriveSystem::FindRoot(const std::string& rootPath)
{
    // Only the exact form "X:\" is accepted. "E:\" finds drive E, while "E:" or "E:\dir" gives
    // null.
    if (rootPath.size() != 3 || rootPath.substr(1) != ":\\")
        return nullptr;
    return Find(rootPath[0]);
}

bool FakeDriveSystem::Fail(TDriveFailureKind kind, std::string text)
{
    // The failure is stored for LastFailure, and false is returned so callers can write `return
    // Fail(...)`.
    lastFailure_ = TDriveFailure{kind, std::move(text)};
    return false;
}

bool FakeDriveSystem::QueryVersion(TOsVersionInfo& info)
{
    // On failure `info` is left untouched.
    if (VersionFails)
        return false;
    info = Version;
    return true;
}

TDriveHandle FakeDriveSystem::OpenVolumeDevice(const std::string& volumeName, TVolumeAccess access)
{
    // The name must be exactly "\\.\X:" (six characters). A malformed name fails before anything
    // is recorded in Opens.
    if (volumeName.size() != 6 || volumeName.compare(0, 4, "\\\\.\\") != 0 || volumeName[5] != ':') {
        Fail(TDriveFailureKind::NotFound, "bad volume name " + volumeName);
        return InvalidDriveHandle;
    }
    const char letter = volumeName[4];
    // Each well-formed request is recorded before the lookup, so tests also see attempts on drives
    // that do not exist.
    Opens.push_back({letter, access});
    FakeVolume* volume = Find(letter);
    if (!volume) {
        Fail(TDriveFailureKind::NotFound, "no such drive");
        return InvalidDriveHandle;
    }
    if (volume->OpenFails) {
        // The volume's configured failure is reported instead of a generic one.
        lastFailure_ = volume->OpenFailure;
        return InvalidDriveHandle;
    }
    // Handle numbers start at 100 and only grow, so a closed handle's number is never reused.
    const TDriveHandle handle = nextHandle_++;
    handles_[handle] = Handle{letter, 0};
    return handle;
}

TDriveHandle FakeDriveSystem::OpenVWin32Device()
{
    // Attempts are counted even when the device is absent.
    ++VWin32Opens;
    if (!VWin32Present) {
        Fail(TDriveFailureKind::NotFound, "no VWIN32");
        return InvalidDriveHandle;
    }
    const TDriveHandle handle = nextHandle_++;
    // Letter 0 marks the VWIN32 handle. VWin32Call requires it, and Seek or Read on it find no
    // volume.
    handles_[handle] = Handle{0, 0};
    return handle;
}

void FakeDriveSystem::CloseDevice(TDriveHandle handle)
{
    // Every call is counted, including calls for unknown or already closed handles. Erasing a
    // missing key does nothing.
    ++Closes;
    handles_.erase(handle);
}

bool FakeDriveSystem::QueryDiskGeometry(TDriveHandle handle, TDiskGeometry& geometry)
{
    ++GeometryRequests;
    const auto it = handles_.find(handle);
    FakeVolume* volume = it == handles_.end() ? nullptr : Find(it->second.Letter);
    if (!volume || volume->GeometryFails)
        return Fail(TDriveFailureKind::Other, "geometry request failed");
    geometry = volume->Geometry;
    return true;
}

bool FakeDriveSystem::QueryDiskLength(TDriveHandle handle, uint64_t& bytes)
{
    const auto it = handles_.find(handle);
    FakeVolume* volume = it == handles_.end() ? nullptr : Find(it->second.Letter);
    if (!volume || volume->LengthFails)
        return Fail(TDriveFailureKind::Other, "length request failed");
    // The length comes from Data, not from the geometry, so a size that is not a whole number of
    // sectors is reported exactly.
    bytes = volume->Data.size();
    return true;
}

bool FakeDriveSystem::Seek(TDriveHandle handle, uint64_t offset)
{
    // The offset is recorded before the handle is checked. It is not checked against the size: a
    // read from beyond the end delivers 0 bytes.
    SeekOffsets.push_back(offset);
    const auto it = handles_.find(handle);
    FakeVolume* volume = it == handles_.end() ? nullptr : Find(it->second.Letter);
    if (!volume || volume->SeekFails)
        return Fail(TDriveFailureKind::Other, "seek failed");
    it->second.Position = offset;
    return true;
}

bool FakeDriveSystem::Read(TDriveHandle handle, void* buffer, uint32_t length, uint32_t& bytesRead)
{
    ReadLengths.push_back(length);
    bytesRead = 0;
    const auto it = handles_.find(handle);
    FakeVolume* volume = it == handles_.end() ? nullptr : Find(it->second.Letter);
    if (!volume)
        return Fail(TDriveFailureKind::Other, "read on a closed handle");
    // Every read on the volume counts toward FailingRead and ShortRead, including reads that fail.
    const int number = volume->Reads++;
    if (number == volume->FailingRead)
        return Fail(TDriveFailureKind::Other, "read failed");

    uint64_t& position = it->second.Position;
    const uint64_t size = volume->Data.size();
    // The read is clipped to the end of the data. Example: size 51200, position 51000, length 512
    // gives 200 bytes.
    uint64_t available = position >= size ? 0 : std::min<uint64_t>(length, size - position);
    if (number == volume->ShortRead && available > 0)
        available -= std::min<uint64_t>(available, volume->Geometry.BytesPerSector);
    // Stop at the first bad sector, as a disk delivers what came before a read error.
    const uint32_t bps = std::max<uint32_t>(volume->Geometry.BytesPerSector, 1);
    bool badSector = false;
    // The loop walks the sectors that overlap [position, position + available). Example: position
    // 1024, 4096 bytes, bad sector 5 at 2560 leaves 1536 bytes, which is three sectors. If the bad
    // sector holds the position itself, nothing is delivered.
    for (uint64_t sector = position / bps; sector * bps < position + available; ++sector) {
        if (volume->BadSectors.count(sector)) {
            available = sector * bps > position ? sector * bps - position : 0;
            badSector = true;
            break;
        }
    }
    if (available > 0)
        std::memcpy(buffer, volume->Data.data() + position, available);
    // The position advances only past the delivered bytes, so the next read starts at the bad
    // sector.
    position += available;
    bytesRead = static_cast<uint32_t>(available);
    // The delivered bytes stay in the buffer and bytesRead counts them, even though false is
    // returned.
    if (badSector)
        return Fail(TDriveFailureKind::Other, "unreadable sector");
    return true;
}

bool FakeDriveSystem::ReadAbsolute(FakeVolume& volume, uint64_t first, uint32_t count, uint8_t* out)
{
    const uint32_t bps = volume.Geometry.BytesPerSector;
    // All or nothing: a missing sector size, a range past the end, or any bad sector copies
    // nothing. Example: on a 100-sector disk, first 98 with count 3 needs 101 × 512 > 51200 bytes
    // and fails.
    if (bps == 0 || (first + count) * bps > volume.Data.size())
        return false;
    for (uint64_t sector = first; sector < first + count; ++sector) {
        if (volume.BadSectors.count(sector))
            return false;
    }
    std::memcpy(out, volume.Data.data() + first * bps, uint64_t{count} * bps);
    return true;
}

bool FakeDriveSystem::VWin32Call(TDriveHandle handle, uint32_t controlCode, TDIOCRegisters& registers)
{
    const auto it = handles_.find(handle);
    if (it == handles_.end() || it->second.Letter != 0)
        return Fail(TDriveFailureKind::Other, "not the VWIN32 device");
    // The lambda returns true because the call itself went through; a DOS-level error shows only
    // in the carry flag.
    auto carry = [&](bool failed) {
        registers.Flags = failed ? (registers.Flags | CarryFlag) : (registers.Flags & ~CarryFlag);
        return true;
    };

    if (controlCode == VWin32DiocDosIoctl) {
        // The caller must set exactly the carry flag before the call and pass in EDX the address
        // of its TDeviceParams.
        if (registers.EAX != DosIoctlFunction || registers.ECX != DosIoctlGetDeviceParams ||
            registers.Flags != CarryFlag || registers.EDX == 0)
            return carry(true);
        auto* params = reinterpret_cast<TDeviceParams*>(registers.EDX);
        SpecialFunctionsSeen.push_back(params->SpecialFunctions);
        // EBX is a drive number from 1 to 26; any other value sets carry.
        FakeVolume* volume = registers.EBX >= 1 && registers.EBX <= 26 ? Find(DriveLetterOf(static_cast<uint8_t>(registers.EBX))) : nullptr;
        if (!volume || params->SpecialFunctions > DosDeviceParamsCurrentMedium)
            return carry(true);
        // Special function 1 (the medium) selects answer 0 and function 0 (the defaults) selects
        // answer 1. Larger values were rejected above.
        const int pass = params->SpecialFunctions == DosDeviceParamsCurrentMedium ? 0 : 1;
        if (volume->DeviceParamsFail[pass])
            return carry(true);
        // The whole structure is replaced by the configured answer, but the caller's
        // special-function byte is put back.
        const uint8_t special = params->SpecialFunctions;
        *params = volume->DeviceParams[pass];
        params->SpecialFunctions = special;
        return carry(false);
    }

    if (controlCode == VWin32DiocDosInt25 || controlCode == VWin32DiocDosDriveInfo) {
        uint8_t drive = 0;
        if (controlCode == VWin32DiocDosInt25) {
            if (registers.ECX != DosInt25PacketSectors || registers.EDX != 0 || registers.ESI != 0 || registers.Flags != 0)
                return carry(true);
            // INT 25h passes a drive number counted from 0 in EAX, so 1 is added to match the
            // 1-based numbers of 7305h.
            drive = static_cast<uint8_t>(registers.EAX + 1);
        } else {
            if (registers.EAX != DosExtAbsDiskRead || registers.ECX != DosExtAbsDiskPacket || registers.ESI != DosExtAbsDiskModeRead ||
                registers.Flags != 0)
                return carry(true);
            drive = static_cast<uint8_t>(registers.EDX);
        }
        if (registers.EBX == 0)
            return carry(true);
        // EBX holds the packet's address. The packet is copied and recorded before the drive is
        // even checked.
        const TDiskIO packet = *reinterpret_cast<const TDiskIO*>(registers.EBX);
        PacketsSeen.push_back(packet);
        FakeVolume* volume = Find(DriveLetterOf(drive));
        if (!volume || packet.Buffer == 0)
            return carry(true);
        // Carry is set when ReadAbsolute refuses, and the caller's buffer is then left unwritten.
        return carry(!ReadAbsolute(*volume, packet.StartSector, packet.Sectors,
                                   reinterpret_cast<uint8_t*>(packet.Buffer)));
    }
    // An unknown control code fails the call itself rather than setting carry.
    return Fail(TDriveFailureKind::Other, "unknown control code");
}

uint32_t FakeDriveSystem::DriveTypeOf(const std::string& rootPath)
{
    FakeVolume* volume = FindRoot(rootPath);
    return volume ? volume->DriveType : DriveTypeNoRootDir;
}

bool FakeDriveSystem::DescribeDrive(const std::string& rootPath, TDriveDescription& description)
{
    FakeVolume* volume = FindRoot(rootPath);
    // An undescribed volume returns false without recording a failure.
    if (!volume || !volume->Described)
        return false;
    description = volume->Description;
    return true;
}

bool FakeDriveSystem::QueryVolumeInformation(const std::string& rootPath, std::string& label, uint32_t& serialNumber)
{
    FakeVolume* volume = FindRoot(rootPath);
    if (!volume || !volume->HasMedium || volume->VolumeInformationFails)
        return Fail(TDriveFailureKind::Other, "no volume information");
    label = volume->Label;
    serialNumber = volume->Serial;
    return true;
}

bool FakeDriveSystem::QueryDiskSpace(const std::string& rootPath, uint64_t& totalBytes, uint64_t& freeBytesToCaller)
{
    // The error mode is recorded on every call before any check, so tests can see which mode was
    // set around the query.
    ErrorModeDuringSpaceQueries.push_back(ErrorMode);
    FakeVolume* volume = FindRoot(rootPath);
    if (!volume)
        return Fail(TDriveFailureKind::NotFound, "no such drive");
    if (volume->OpenFails) {
        lastFailure_ = volume->OpenFailure;
        return false;
    }
    if (!volume->HasMedium)
        return Fail(TDriveFailureKind::NoMedium, "no medium");
    // DiskSpaceAnswers 2 allows two successful queries, and the third fails. At -1 the count never
    // drops, so every query succeeds.
    if (volume->DiskSpaceAnswers == 0)
        return Fail(TDriveFailureKind::Other, "size query failed");
    if (volume->DiskSpaceAnswers > 0)
        --volume->DiskSpaceAnswers;
    totalBytes = volume->TotalBytes;
    freeBytesToCaller = volume->FreeBytes;
    return true;
}

bool FakeDriveSystem::QueryReadOnly(const std::string& rootPath, bool& readOnly)
{
    ++ReadOnlyQueries;
    FakeVolume* volume = FindRoot(rootPath);
    if (!volume || volume->ReadOnlyQueryFails)
        return Fail(TDriveFailureKind::Other, "read-only state unknown");
    readOnly = volume->ReadOnly;
    return true;
}

uint32_t FakeDriveSystem::LogicalDrives()
{
    uint32_t mask = 0;
    for (const auto& [letter, volume] : volumes_)
        mask |= 1u << (letter - 'A');
    return mask;
}

uint32_t FakeDriveSystem::ExchangeErrorMode(uint32_t mode)
{
    const uint32_t previous = ErrorMode;
    ErrorMode = mode;
    return previous;
}

void FakeDriveSystem::ShowWarning(const std::string& text, const std::string& caption)
{
    Warnings.emplace_back(text, caption);
}

ScopedDriveSystem::ScopedDriveSystem(IDriveSystem& system)
{
    // IORoutines is finished on the old system first, so handles opened through it are closed
    // there before the switch.
    FinalizeIORoutines();
    previous_ = SetDriveSystem(&system);
    InitializeIORoutines();
}

ScopedDriveSystem::~ScopedDriveSystem()
{
    // The handles opened on this system are closed before the previous system comes back, in the
    // reverse of the constructor's order.
    FinalizeIORoutines();
    SetDriveSystem(previous_);
}
