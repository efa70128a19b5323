// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The description of a logical drive for the drive list: kind, medium, sizes,
// serial number, label and whether it can be written. Works through the
// drive-information functions of DriveSystem(), never through raw sectors,
// and never writes to the drive.
#include <cstdint>
#include <string>

#include "platform/DriveSystem.h"

struct TViewDriveParams {
    char Letter = 0;
    std::string TypeName;     // from GetDriveTypeName
    std::string Access;       // "R/O" or "R/W" for a drive with a medium, else empty
    int64_t TotalSize = 0;    // bytes; 0 when no medium; -1 when the query failed
    int64_t FreeSize = 0;     // bytes free for this user; 0 when no medium; -1 when the query failed
    uint32_t SerialNumber = 0;
    std::string VolumeLabel;  // the file system's, or failing that the one the system lists (Description.Label)
    bool Ready = false;       // the drive has a medium this user can read
    // Why the drive is not ready (for example AccessDenied); Kind None when ready.
    TDriveFailure NotReadyReason;
    // The device or image behind the letter, where the system can tell. A
    // drive this user may not read still shows the size the system lists
    // for it (TotalSize), so that the card can be recognised.
    TDriveDescription Description;
};

// Fills `params` for the drive with that letter ('A'..'Z').
void GetViewDriveParams(char letter, TViewDriveParams& params);

// true: the drive has a medium whose size can be read by this user.
bool IsDriveReady(char letter);

// true: the medium is write-protected or mounted read-only, or its state
// cannot be told. Answered from the system's read-only state; nothing is
// written to the drive. Throws std::invalid_argument with the system's own
// message for a letter outside A..Z (a programming error).
bool IsDriveReadOnly(char letter);

// "Removable", "Fixed", "Network", "CDROM", "RAM", or "Unknown" for any other value.
std::string GetDriveTypeName(uint32_t driveType);
