// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A drive system without hardware, for tests: volumes in memory (with a map
// of bad sectors that cannot be read), volumes whose open, geometry request,
// seek or read fail or come back short, CD-ROM drives, and a VWIN32 device
// that answers Get Device Parameters, INT 25h and INT 21h 7305h like the
// Windows 9x family.
//
// Typical use:
//     FakeDriveSystem fake;
//     fake.AddDisk('E', FakeDriveSystem::PatternBytes(512 * 100)).BadSectors = {5, 17};
//     ScopedDriveSystem use(fake);          // installs it and restarts IORoutines
//     ReadSectors(DriveNumberOf('E'), 0, 8, buffer);
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/DriveSystem.h"

struct FakeVolume {
    // What the NT-family calls see.
    uint32_t DriveType = DriveTypeFixed;
    TDiskGeometry Geometry;           // answer of the geometry request
    std::vector<uint8_t> Data;        // the medium; its size is the exact length
    std::set<uint64_t> BadSectors;    // sectors of Geometry.BytesPerSector that cannot be read

    bool OpenFails = false;
    TDriveFailure OpenFailure{TDriveFailureKind::AccessDenied, "Permission denied"};
    bool GeometryFails = false;
    bool LengthFails = false;
    bool SeekFails = false;
    int FailingRead = -1;             // this read (counted from 0 on this volume) fails
    int ShortRead = -1;               // this read delivers one sector less than asked

    // What the drive-information calls see.
    bool HasMedium = true;            // false: the size query fails with NoMedium
    int DiskSpaceAnswers = -1;        // that many size queries succeed, later ones fail; -1: all
    uint64_t TotalBytes = 0;
    uint64_t FreeBytes = 0;
    bool VolumeInformationFails = false;
    std::string Label;
    uint32_t Serial = 0;
    bool ReadOnly = false;
    bool ReadOnlyQueryFails = false;
    // What DescribeDrive tells of the device behind the letter; nothing when
    // Described is false.
    bool Described = false;
    TDriveDescription Description;

    // The answers of the 9x family's Get Device Parameters, per pass
    // (index 0: special function 1, the medium; index 1: special function 0,
    // the defaults). A failing pass sets the carry flag.
    TDeviceParams DeviceParams[2]{};
    bool DeviceParamsFail[2] = {false, false};

    // Counted per volume.
    int Reads = 0;
};

class FakeDriveSystem : public IDriveSystem {
public:
    // A fixed disk holding `data`, with a geometry request, length and sizes
    // that agree with it.
    FakeVolume& AddDisk(char letter, std::vector<uint8_t> data, uint32_t bytesPerSector = 512,
                        uint32_t driveType = DriveTypeFixed);
    // A CD-ROM drive.
    FakeVolume& AddCDROM(char letter);
    FakeVolume& Volume(char letter) { return volumes_.at(letter); }

    // Bytes that differ from sector to sector and from seed to seed.
    static std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed = 1);

    // The version the system reports; NT (5.1) unless changed.
    TOsVersionInfo Version{5, 1, 2600, PlatformWin32NT, ""};
    bool VersionFails = false;
    // The 9x family's VWIN32 device.
    bool VWin32Present = true;

    bool UnalignedReads = true; // AcceptsUnalignedBuffers

    // What was asked.
    struct Open {
        char Letter;
        TVolumeAccess Access;
    };
    std::vector<Open> Opens;
    int VWin32Opens = 0;
    int Closes = 0;
    int GeometryRequests = 0;
    std::vector<uint64_t> SeekOffsets;
    std::vector<uint32_t> ReadLengths;
    std::vector<uint8_t> SpecialFunctionsSeen; // per Get Device Parameters pass
    std::vector<TDiskIO> PacketsSeen;          // per absolute disk read
    std::vector<std::pair<std::string, std::string>> Warnings;
    uint32_t ErrorMode = 0;
    std::vector<uint32_t> ErrorModeDuringSpaceQueries;
    int ReadOnlyQueries = 0;
    // Handles open now.
    size_t OpenHandles() const { return handles_.size(); }

    // IDriveSystem
    bool QueryVersion(TOsVersionInfo& info) override;
    TDriveHandle OpenVolumeDevice(const std::string& volumeName, TVolumeAccess access) override;
    TDriveHandle OpenVWin32Device() override;
    void CloseDevice(TDriveHandle handle) override;
    bool QueryDiskGeometry(TDriveHandle handle, TDiskGeometry& geometry) override;
    bool QueryDiskLength(TDriveHandle handle, uint64_t& bytes) override;
    bool Seek(TDriveHandle handle, uint64_t offset) override;
    bool Read(TDriveHandle handle, void* buffer, uint32_t length, uint32_t& bytesRead) override;
    bool AcceptsUnalignedBuffers() const override { return UnalignedReads; }
    bool VWin32Call(TDriveHandle handle, uint32_t controlCode, TDIOCRegisters& registers) override;
    uint32_t DriveTypeOf(const std::string& rootPath) override;
    bool DescribeDrive(const std::string& rootPath, TDriveDescription& description) override;
    bool QueryVolumeInformation(const std::string& rootPath, std::string& label, uint32_t& serialNumber) override;
    bool QueryDiskSpace(const std::string& rootPath, uint64_t& totalBytes, uint64_t& freeBytesToCaller) override;
    bool QueryReadOnly(const std::string& rootPath, bool& readOnly) override;
    uint32_t LogicalDrives() override;
    uint32_t ExchangeErrorMode(uint32_t mode) override;
    TDriveFailure LastFailure() override { return lastFailure_; }
    void ShowWarning(const std::string& text, const std::string& caption) override;

private:
    struct Handle {
        char Letter = 0; // 0: the VWIN32 device
        uint64_t Position = 0;
    };
    FakeVolume* Find(char letter);
    FakeVolume* FindRoot(const std::string& rootPath);
    bool Fail(TDriveFailureKind kind, std::string text);
    // Copies sectors [first, first + count) of a volume; false on a bad sector or the end.
    bool ReadAbsolute(FakeVolume& volume, uint64_t first, uint32_t count, uint8_t* out);

    std::map<char, FakeVolume> volumes_;
    std::map<TDriveHandle, Handle> handles_;
    TDriveHandle nextHandle_ = 100;
    TDriveFailure lastFailure_;
};

// Installs a drive system and restarts IORoutines on it; the destructor
// closes IORoutines' handles and puts the previous drive system back.
class ScopedDriveSystem {
public:
    explicit ScopedDriveSystem(IDriveSystem& system);
    ~ScopedDriveSystem();
    ScopedDriveSystem(const ScopedDriveSystem&) = delete;
    ScopedDriveSystem& operator=(const ScopedDriveSystem&) = delete;

private:
    IDriveSystem* previous_;
};
