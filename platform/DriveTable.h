// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The table that gives drive letters to block devices and disk images where
// the system has no drive letters of its own (Linux).
//
// Letters come from three places, the first winning:
//   1. paths attached at run time (AttachDrivePath in drive/IORoutines.h);
//   2. the drive-map file, DriveMapFilePath(): one drive a line,
//          # comment
//          E: /home/me/card.img
//          F: /dev/disk/by-id/usb-Generic_SD_Reader-0:0-part1
//      a letter A..Z (either case), an optional ":" or "=", blanks, then the
//      path of a block device or an image file up to the end of the line; the
//      last line for a letter wins; a line of any other shape is ignored;
//   3. the block devices the system lists: floppies take A and B, every other
//      device the free letters from C on, fixed disks first, then removable
//      disks, then optical drives, each group in the natural order of the
//      kernel's names (sda, sda1, sda2, sdb, ..., sdz, sdaa, then longer
//      stems such as nvme0n1p1). A device that already has a letter from 1
//      or 2 is not listed again.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One device the system lists.
struct TBlockDevice {
    std::string Name;        // the kernel's name, e.g. "sdb1"
    std::string Path;        // the device file, e.g. "/dev/sdb1"
    uint32_t DriveType = 0;  // a TDriveTypeValue
    bool Floppy = false;
    bool Partition = false;
    uint64_t Size = 0;       // bytes; 0 when no medium
    std::string Vendor{};    // as the device reports them (sysfs), blanks trimmed; may be empty
    std::string Model{};     // for an SD or MMC card, the card's own name
    std::string Label{};     // the file system's label as udev lists it (/dev/disk/by-label); may be empty
    bool SystemDisk = false; // on the disk that holds the running system's root file system
};

// A path with a letter given by the user (map file) or attached at run time.
struct TDriveMapEntry {
    char Letter = 0;         // 'A'..'Z'
    std::string Path;
};

enum class TDriveOrigin { Attached, DriveMap, System };

struct TDriveEntry {
    char Letter = 0;
    std::string Path;
    uint32_t DriveType = 0;
    bool Floppy = false;
    TDriveOrigin Origin = TDriveOrigin::System;
};

// ConfigFolder() + "/drives.map" (platform/ConfigFolder.h): by default
// ~/.config/Corvalen/drives.map. Empty when there is no configuration folder.
std::string DriveMapFilePath();

// The entries of a drive-map file's text, in file order. Lines that do not
// parse are skipped; each is described in `problems` when given.
std::vector<TDriveMapEntry> ParseDriveMap(std::string_view text, std::vector<std::string>* problems = nullptr);

// The text of a drive map holding `entries`, one "E: path" line each, that
// ParseDriveMap reads back as the same entries (paths are taken as they are:
// no line breaks, no blanks at their ends).
std::string FormatDriveMap(const std::vector<TDriveMapEntry>& entries);

// Adds the line of `entry` at the end of the drive-map file, keeping what it
// holds, and makes the configuration folder if need be. Empty when done,
// else why not (for the user).
std::string AddDriveMapEntry(const TDriveMapEntry& entry);

// Compares kernel device names so that digit runs count as numbers and a
// shorter run of letters comes first ("sdz" < "sdaa", "sda2" < "sda10").
bool NaturalNameLess(std::string_view a, std::string_view b);

// The drive table: `pinned` entries (attached and map-file entries, already
// typed, later ones overriding earlier ones for the same letter) keep their
// letters; `devices` whose path equals a pinned path are dropped, the others
// get letters as described above. Sorted by letter. Devices left without a
// free letter are left out.
std::vector<TDriveEntry> AssignDriveLetters(const std::vector<TDriveEntry>& pinned,
                                            const std::vector<TBlockDevice>& devices);

// The first free letter for an attached path, C to Z then A and B; 0 if none.
char FreeDriveLetter(const std::vector<TDriveEntry>& table);

// The drive table of the running system, listed afresh.
std::vector<TDriveEntry> CurrentDriveTable();
