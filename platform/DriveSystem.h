// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The operating-system facilities that drive access (drive/IORoutines,
// drive/FileUtils) needs: the system version, raw volume handles with their
// geometry, seek and read, the VWIN32 device of the Windows 9x family, and the
// per-drive information of the drive list. Drives are named the Windows way:
// a volume as "\\.\E:", a root path as "E:\".
//
// The interface has no way to open anything for writing: the scanned medium is
// never written.
//
// The system's own implementation lives in linux/ (and win32/); tests install
// a fake with SetDriveSystem.
#include <cstddef>
#include <cstdint>
#include <string>

// A handle of an open volume or device; InvalidDriveHandle when an open failed.
using TDriveHandle = std::intptr_t;
inline constexpr TDriveHandle InvalidDriveHandle = -1;

// Platform ids of the version query.
inline constexpr uint32_t PlatformWin32Windows = 1; // the 9x family
inline constexpr uint32_t PlatformWin32NT = 2;      // the NT family (and Linux)

struct TOsVersionInfo {
    uint32_t MajorVersion = 0;
    uint32_t MinorVersion = 0;
    uint32_t BuildNumber = 0;
    uint32_t PlatformId = 0;
    std::string CSDVersion; // service-pack text; on 9x releases a letter such as " B "
};

// The drive-type values of the drive-information functions.
enum TDriveTypeValue : uint32_t {
    DriveTypeUnknown = 0,
    DriveTypeNoRootDir = 1,
    DriveTypeRemovable = 2,
    DriveTypeFixed = 3,
    DriveTypeRemote = 4,
    DriveTypeCDROM = 5,
    DriveTypeRamDisk = 6,
};

// Media types of the disk-geometry request (the subset drive access names).
inline constexpr uint32_t MediaTypeUnknown = 0;
inline constexpr uint32_t MediaTypeF3_1Pt44_512 = 2;
inline constexpr uint32_t MediaTypeRemovable = 11;
inline constexpr uint32_t MediaTypeFixed = 12;
inline constexpr uint32_t MediaTypeF8_256_128 = 22; // the last of the classic floppy formats

// The answer of the disk-geometry request.
struct TDiskGeometry {
    int64_t Cylinders = 0;
    uint32_t MediaType = 0;
    uint32_t TracksPerCylinder = 0;
    uint32_t SectorsPerTrack = 0;
    uint32_t BytesPerSector = 0;
};

// How a volume is opened. There is no writing mode.
enum class TVolumeAccess {
    QueryOnly, // no data access: enough for the geometry request
    Read,      // read access for the sector reader
};

// Error mode that keeps the system from asking the user to insert a medium.
inline constexpr uint32_t SemFailCriticalErrors = 0x0001;

// Why the last failed call failed, so that the user can be told (for example
// that reading a device needs an administrator's consent).
enum class TDriveFailureKind {
    None,
    AccessDenied, // the user may not read the device
    NoMedium,     // no medium in the drive
    NotFound,     // no such drive, device or image file
    Other,
};
struct TDriveFailure {
    TDriveFailureKind Kind = TDriveFailureKind::None;
    std::string Text; // the system's message, with the device or file named
    // AccessDenied that the system can lift with the user's consent (on
    // Linux: udisks2 hands out a read-only descriptor once polkit has an
    // administrator's password). An open asks for it only while access
    // requests are allowed (SetAccessRequestsAllowed).
    bool CanAuthorize = false;
};

// Whether opening a drive this user may not read may ask the system for
// access, which can show a password dialog and wait for the user. Allowed
// unless switched off: corvalen-cli asks when it opens the drive; the wizard
// switches it off and allows it only while the user starts a run.
void SetAccessRequestsAllowed(bool allowed);
bool AccessRequestsAllowed();

// Allows access requests while it lives; the previous state comes back.
class AccessRequestScope {
public:
    AccessRequestScope() : previous_(AccessRequestsAllowed()) { SetAccessRequestsAllowed(true); }
    ~AccessRequestScope() { SetAccessRequestsAllowed(previous_); }
    AccessRequestScope(const AccessRequestScope&) = delete;
    AccessRequestScope& operator=(const AccessRequestScope&) = delete;

private:
    bool previous_;
};

// What is behind a drive letter, for the user to tell drives apart.
struct TDriveDescription {
    std::string Path;       // the device or image file
    std::string Vendor;     // as the device reports them; empty for an image file
    std::string Model;
    uint64_t ListedSize = 0; // bytes, as the system lists the device without opening it; 0: not known
    bool Image = false;      // an image file rather than a device
    std::string Label{};     // the file system's label as the system lists it without opening the device
    bool SystemDisk = false; // on the disk the running system was started from
};

// What the last Read call (on any handle) met, so that a caller can tell a
// bad sector from a medium that was pulled or shrank under it.
enum class TReadFailureKind {
    None,        // the last Read delivered every byte asked for
    EndOfVolume, // it stopped early at the end of a volume as long as it was at open
    BadSector,   // a sector could not be read (EIO) while the medium is still there at its length
    MediumGone,  // the medium went away or shrank: ENODEV, ENXIO or ENOMEDIUM, or a
                 // length now shorter than at open (0 when the medium was pulled)
    Other,       // any other failure, or a drive system that cannot tell
};
struct TReadFailure {
    TReadFailureKind Kind = TReadFailureKind::None;
    int Error = 0;       // the system's error number (errno on Linux); 0 when none
    uint64_t Offset = 0; // byte offset of the sector that failed, or where the volume ended
    std::string Text;    // the system's message
};

// ---- The VWIN32 device of the Windows 9x family -------------------------

// Control codes of the VWIN32 device.
inline constexpr uint32_t VWin32DiocDosIoctl = 1;     // INT 21h IOCTL (440Dh)
inline constexpr uint32_t VWin32DiocDosInt25 = 2;     // INT 25h absolute disk read
inline constexpr uint32_t VWin32DiocDosDriveInfo = 6; // INT 21h 7305h extended absolute disk read

// The DOS services behind those codes, as the registers carry them: the
// program that calls the device and any fake that stands in for it agree on
// these values.
inline constexpr uint32_t DosIoctlFunction = 0x440D;        // EAX: generic block-device IOCTL
inline constexpr uint32_t DosIoctlGetDeviceParams = 0x0860; // ECX: category 08h, minor 60h
inline constexpr uint32_t DosInt25PacketSectors = 0xFFFF;   // ECX of INT 25h: EBX holds a TDiskIO packet
inline constexpr uint32_t DosExtAbsDiskRead = 0x7305;       // EAX: FAT32 extended absolute disk read
inline constexpr uint32_t DosExtAbsDiskPacket = 0xFFFFFFFFu; // ECX of 7305h: EBX holds a TDiskIO packet
inline constexpr uint32_t DosExtAbsDiskModeRead = 0;        // ESI of 7305h: read, not write
// TDeviceParams::SpecialFunctions of Get Device Parameters.
inline constexpr uint8_t DosDeviceParamsCurrentMedium = 1;  // the medium in the drive
inline constexpr uint8_t DosDeviceParamsDefaults = 0;       // the device's defaults

// The register block of a VWIN32 call, in and out. Each register holds a
// pointer-sized value so that addresses fit; on the 32-bit systems that have
// VWIN32 it is the 28-byte block the device expects.
struct TDIOCRegisters {
    std::uintptr_t EBX = 0;
    std::uintptr_t EDX = 0;
    std::uintptr_t ECX = 0;
    std::uintptr_t EAX = 0;
    std::uintptr_t EDI = 0;
    std::uintptr_t ESI = 0;
    std::uintptr_t Flags = 0; // bit 0: carry, set on failure
};
inline constexpr std::uintptr_t CarryFlag = 1;

#pragma pack(push, 1)
// The BIOS parameter block inside the device-parameters block.
struct TBiosParameterBlock {
    uint16_t BytesPerSector;
    uint8_t SectorsPerCluster;
    uint16_t ReservedSectors;
    uint8_t NumberOfFats;
    uint16_t RootEntries;
    uint16_t TotalSectors16;
    uint8_t MediaDescriptor;
    uint16_t SectorsPerFat;
    uint16_t SectorsPerTrack;
    uint16_t Heads;
    uint32_t HiddenSectors;
    uint32_t TotalSectors32;
    uint8_t Reserved[6];
};

// The parameter block of MS-DOS IOCTL Get Device Parameters (440Dh, 0860h).
struct TDeviceParams {
    uint8_t SpecialFunctions; // 1: the medium in the drive; 0: the device's defaults
    uint8_t DeviceType;
    uint16_t DeviceAttributes; // bit 0: medium not removable
    uint16_t Cylinders;
    uint8_t MediaType;
    TBiosParameterBlock Bpb;
    uint8_t TrackLayout[218]; // room for the track layout the call may append
};

// The packet of the absolute disk reads (INT 25h and 7305h).
struct TDiskIO {
    uint32_t StartSector;
    uint16_t Sectors;
    std::uintptr_t Buffer; // address of the caller's buffer
};
#pragma pack(pop)

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(TDIOCRegisters) == 28);
static_assert(sizeof(TDiskIO) == 10);
#endif
static_assert(sizeof(TBiosParameterBlock) == 31);
static_assert(offsetof(TDeviceParams, Bpb) == 7);

// ---- The interface -------------------------------------------------------

class IDriveSystem {
public:
    virtual ~IDriveSystem() = default;

    // false: the version could not be asked; `info` is left as it was.
    virtual bool QueryVersion(TOsVersionInfo& info) = 0;

    // Opens the volume named "\\.\" + letter + ":" for the given access (never
    // for writing). InvalidDriveHandle: it could not be opened (see LastFailure).
    virtual TDriveHandle OpenVolumeDevice(const std::string& volumeName, TVolumeAccess access) = 0;
    // Opens the VWIN32 device. InvalidDriveHandle where there is none.
    virtual TDriveHandle OpenVWin32Device() = 0;
    // Closes a handle that one of the opens returned.
    virtual void CloseDevice(TDriveHandle handle) = 0;

    // The disk-geometry request on an open volume. false: it failed; `geometry` untouched.
    virtual bool QueryDiskGeometry(TDriveHandle handle, TDiskGeometry& geometry) = 0;
    // The exact length of an open volume in bytes, measured afresh on every
    // call (nothing is cached at open), so that a medium that shrank or was
    // pulled while open shows: a pulled card reads 0, or the call fails with
    // LastFailure().Kind NotFound or NoMedium. false: unknown; `bytes` untouched.
    virtual bool QueryDiskLength(TDriveHandle handle, uint64_t& bytes) = 0;
    // Moves the read position to a byte offset from the start. false: it could not.
    virtual bool Seek(TDriveHandle handle, uint64_t offset) = 0;
    // Reads up to `length` bytes at the read position into `buffer` and advances
    // the position. false: the read failed; `bytesRead` then tells how many
    // bytes arrived before the failure. true with fewer bytes: end of the volume.
    // On Linux a failed read is tried again sector by sector with direct I/O
    // before it counts as failed, so a good sector next to a bad one is read
    // (the system's page-sized buffered reads would lose it); `bytesRead` then
    // ends at the first sector that truly failed.
    virtual bool Read(TDriveHandle handle, void* buffer, uint32_t length, uint32_t& bytesRead) = 0;
    // One read of the medium, for a caller that tries again on its own and
    // counts what it tries: like Read, but a failure is not tried again
    // inside (no sector-by-sector fallback, no second request after a short
    // one), so every failure is one failed request of the medium. A request
    // of exactly one whole sector is read on its own (on Linux with direct
    // I/O, so that a bad sector sharing its page does not fail it). By
    // default the same as Read.
    virtual bool ReadOnce(TDriveHandle handle, void* buffer, uint32_t length, uint32_t& bytesRead)
    {
        return Read(handle, buffer, length, bytesRead);
    }
    // What the last Read call met (see TReadFailureKind); a drive system that
    // cannot tell answers Other after a failure.
    virtual TReadFailure LastReadFailure() { return TReadFailure{TReadFailureKind::Other, 0, 0, "not known"}; }
    // True when Read may target any address; false when reads must go through
    // a buffer aligned to the sector size.
    virtual bool AcceptsUnalignedBuffers() const = 0;

    // One VWIN32 call with the register block as input and output. false: the
    // call itself failed (the carry flag tells the failure of the service).
    virtual bool VWin32Call(TDriveHandle handle, uint32_t controlCode, TDIOCRegisters& registers) = 0;

    // The drive type of a root path such as "E:\".
    virtual uint32_t DriveTypeOf(const std::string& rootPath) = 0;
    // Volume label and serial number. false: unknown (no medium, no file system
    // known); the outputs are then left as they were.
    virtual bool QueryVolumeInformation(const std::string& rootPath, std::string& label, uint32_t& serialNumber) = 0;
    // Total bytes of the drive and the free bytes the calling user may use.
    // false: the drive has no medium, cannot be read by the user, or cannot be
    // measured (see LastFailure); the outputs are untouched.
    virtual bool QueryDiskSpace(const std::string& rootPath, uint64_t& totalBytes, uint64_t& freeBytesToCaller) = 0;
    // Whether the medium is write-protected or mounted read-only, found without
    // writing anything. false: it could not be told.
    virtual bool QueryReadOnly(const std::string& rootPath, bool& readOnly) = 0;
    // Bit n set: the drive with letter 'A' + n is present.
    virtual uint32_t LogicalDrives() = 0;
    // Sets the process error mode; returns the previous one.
    virtual uint32_t ExchangeErrorMode(uint32_t mode) = 0;
    // The reason of the last failed call of this interface.
    virtual TDriveFailure LastFailure() = 0;

    // A warning box with an OK button (on Linux: a line on standard error).
    virtual void ShowWarning(const std::string& text, const std::string& caption) = 0;

    // Gives a drive letter to a device or image path for the rest of the
    // process. Returns its drive number (1 = A), the existing one when the path
    // already has a letter, or 0 when no letter is free or the system cannot
    // map paths.
    virtual uint8_t AttachPath(const std::string& path)
    {
        (void)path;
        return 0;
    }

    // What is behind the drive of a root path such as "E:\", found without
    // opening the medium. false: the system cannot tell; `description` untouched.
    virtual bool DescribeDrive(const std::string& rootPath, TDriveDescription& description)
    {
        (void)rootPath;
        (void)description;
        return false;
    }
};

// The drive system in use: the one set by SetDriveSystem, else the system's own.
IDriveSystem& DriveSystem();
// Installs a drive system (a fake in tests); nullptr restores the system's own.
// Returns the previously installed one (nullptr for the system's own).
IDriveSystem* SetDriveSystem(IDriveSystem* system);
// The implementation for the running operating system.
IDriveSystem& SystemDriveSystem();
