// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Raw, file-system-free access to a logical drive: its geometry and its
// sectors. Drives are numbered 1 for A up to 26 for Z. Nothing here writes to
// a drive; volumes are opened for reading only.
//
// The access method follows the system family found at start-up: the NT
// family (and Linux, which reports itself as NT) reads a raw volume handle;
// the 9x family goes through the VWIN32 device (INT 25h, or INT 21h 7305h on
// releases with the FAT32 services).
//
// The operations below take a process-wide lock (DriveAccessLock), so that
// the run's reader thread and the front end's thread may both call them; the
// handles and globals they keep are the lock's. Code that uses the drive
// system or those globals directly holds the lock while it does.
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/DriveSystem.h"

enum TMediaKind : uint16_t {
    mkUnknown = 0,
    mkFloppy = 1,
    mkRemovable = 2,
    mkFixed = 3,
    mkCDROM = 4,
};

// Kind and size of a drive's medium, filled in place by GetDriveGeometry.
// Outside drive access only BytesPerSector and TotalSectors matter.
struct TDriveGeometry {
    uint16_t MediaKind = mkUnknown;
    uint16_t Removable = 0;          // 1: the medium can be removed
    uint32_t Cylinders = 0;          // low 32 bits of the cylinder count
    uint32_t TracksPerCylinder = 0;
    uint32_t SectorsPerTrack = 0;
    uint32_t BytesPerSector = 0;
    uint64_t TotalSectors = 0;       // sectors are numbered 0 .. TotalSectors - 1
};

// ---- Unit-wide state, set by InitializeIORoutines ----

extern bool IsWindowsNT;          // the NT family (always true on Linux)
extern bool IsWin9xFat32;         // a 9x release with the FAT32 absolute-disk services
extern TDriveHandle VWin32Handle; // the VWIN32 device; invalid on the NT family

// The NT method's cached volume: the handle, its drive and geometry, and the
// base-2 logarithm of its sector size.
extern TDriveHandle VolumeHandle;
extern uint8_t VolumeDrive;
extern TDriveGeometry VolumeGeometry;
extern uint8_t SectorShift;
// Reads go through this buffer only where the system needs aligned buffers.
inline constexpr uint32_t BounceBufferSize = 65536;
extern uint8_t BounceBuffer[BounceBufferSize];

// Start-up: asks the system family through DriveSystem(), and on the 9x family
// opens the VWIN32 device (warning once when it cannot). Runs by itself on the
// first GetDriveGeometry or ReadSectors; call it again after SetDriveSystem.
void InitializeIORoutines();
// Exit: closes the VWIN32 device (9x) or the cached volume handle (NT).
void FinalizeIORoutines();

// ---- Operations ----

// true: `geometry` describes the drive's medium now (asked afresh, nothing
// cached); TotalSectors is the exact sector count (0 for a CD-ROM drive).
// false: the drive could not be opened or measured; on the NT family `geometry`
// is untouched, on the 9x family only TotalSectors and BytesPerSector may
// have been written.
bool GetDriveGeometry(uint8_t drive, TDriveGeometry& geometry);

// Reads `count` sectors from `firstSector` on into `buffer`, which must hold
// count * BytesPerSector bytes (BytesPerSector from GetDriveGeometry of the
// same drive). true: all of them were read, in order. false: a read error,
// an unreadable or unopenable drive, or sectors past the end; the buffer is
// then undefined (a leading part may be filled), nothing past count sectors
// is touched. A count of 0 reads nothing and returns true on an open volume.
bool ReadSectors(uint8_t drive, uint64_t firstSector, uint16_t count, void* buffer);

// The same, as one read of the medium for a caller that tries again on its
// own and counts its attempts: a failure is not tried again inside (see
// IDriveSystem::ReadOnce), and a single sector is read on its own.
bool ReadSectorsOnce(uint8_t drive, uint64_t firstSector, uint16_t count, void* buffer);

// The lock every operation here holds (recursive: an operation may call another).
std::unique_lock<std::recursive_mutex> DriveAccessLock();

// NT method: true when VolumeHandle is open on `drive` with a usable sector
// size; reuses the handle while the drive stays the same.
bool OpenVolume(uint8_t drive);

// The drive number of a letter ('a'..'z' or 'A'..'Z'), or 0 for anything else.
uint8_t DriveNumberOf(char letter);
// The letter of a drive number 1..26 ('A' + drive - 1), or 0 for any other number.
char DriveLetterOf(uint8_t drive);

// Gives a free drive letter to a block device or disk image path for the rest
// of the process, so that it can be scanned like any drive: returns its drive
// number (1 = A), the existing number when the path already has a letter, or
// 0 when no letter is free or the path cannot be mapped. Letters are taken
// from C to Z first, then A and B. See platform/DriveTable.h for the
// drive-map file that maps letters permanently.
uint8_t AttachDrivePath(const std::string& path);
