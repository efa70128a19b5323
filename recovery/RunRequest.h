// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a run is asked to do: which medium, where the files go, how it is
// read, which formats are looked for. The front ends fill it from the saved
// settings and the catalogue (RequestFromSettings); the run reads nothing else.
#include <cstdint>
#include <memory>
#include <string>

#include "detection/FileDetection.h"
#include "drive/IORoutines.h"
#include "settings/Settings.h"
#include "media/MediaCheck.h"

// Where the run gets its geometry and sectors; by default drive access.
class TSectorSource {
public:
    virtual ~TSectorSource() = default;
    virtual bool GetDriveGeometry(uint8_t Drive, TDriveGeometry& Geometry) = 0;
    virtual bool ReadSectors(uint8_t Drive, uint64_t FirstSector, uint16_t Count, void* Buffer) = 0;
    // The same as one read of the medium: a failure is not tried again
    // inside (the drive layer's ReadSectors tries a failed request again
    // sector by sector on Linux), and a single sector is read on its own.
    // The run reads through this and makes its own retries, so that each
    // attempt it counts is one read the medium sees. By default ReadSectors.
    // May be called from a thread of the run's own, never from two at once.
    virtual bool ReadSectorsOnce(uint8_t Drive, uint64_t FirstSector, uint16_t Count, void* Buffer)
    {
        return ReadSectors(Drive, FirstSector, Count, Buffer);
    }
    // Asked when sectors keep failing: whether the medium is still there
    // with the TotalSectors the run started with. Empty when it is (or when
    // that cannot be told), else what changed, as a sentence fragment ("the
    // medium is no longer there", "the medium shrank to 1000 sectors").
    virtual std::string MediumChange(uint8_t Drive, uint64_t TotalSectors)
    {
        (void)Drive;
        (void)TotalSectors;
        return {};
    }
};
TSectorSource& DriveSectorSource();

// ScanBuffer's size: one byte more than 10 MiB.
inline constexpr size_t ScanBufferSize = 0xA00001;
// Names skipped before the user is asked whether to overwrite.
inline constexpr int32_t MaxCollisions = 100000;
// Attempts of one unreadable sector beyond the first, whatever the setting:
// past this a sector does not come back, and the run must move on.
inline constexpr int32_t MaxReadRetries = 100;
// Attempts at writing the same bytes before a destination counts as failed.
inline constexpr int WriteAttempts = 3;

struct TRunRequest {
    TSectorSource* Source = nullptr; // null: the drive layer
    // The drive to scan.
    char DriveLetter = 0;
    uint8_t DriveNumber = 0;
    // The device or image file behind the drive, when known: a destination
    // on that device (not merely on the same file system as an image) is
    // refused like one on the same drive letter.
    std::string SourcePath;
    // Where the files go; a path separator is added when it lacks one.
    std::string DestinationFolder;
    int32_t SectorsPerRead = 5000; // 0 or less reads one sector at a time
    int32_t RetryCount = 1;        // attempts after a failed read, at most MaxReadRetries
    // Added to every sector number the run tells (its log lines and report),
    // for a source that is part of a larger medium: a scan from sector N of
    // it gives N here, so the numbers are those of the medium.
    uint64_t SectorNumberBase = 0;
    // The file starts looked for; null or empty: none.
    std::shared_ptr<const TDetector> Detector;
    // Looser signatures, tried only inside stretches no file claimed after
    // the scan; null or empty: none.
    std::shared_ptr<const TDetector> SecondChance;
    // After the scan, look again at what no file claimed: offer it to the
    // damaged file before it, search it with the second-chance signatures,
    // and write what remains as unidentified files.
    bool SecondLook = true;
    // After the second look, rebuild fragmented files from the clusters no
    // whole file holds, looking this far (bytes) each way from where each
    // broke for its next piece; 0: no rebuilding.
    uint64_t ReassemblyGapBytes = uint64_t(DefaultReassemblyGap) << 20;
    // Name each file that a directory entry on the medium still names by its
    // original path inside the destination folder, instead of its number.
    bool OriginalNames = false;
    // Check every video and photo file the passes add by decoding it,
    // beside the scan (see TDecodeCheckPass); the run ends after the last
    // check. Off here; RequestFromSettings takes the setting, which is on
    // unless the user switched it off.
    bool DecodeCheck = false;
    TDecodeOptions CheckOptions;
    // The linear pass reads ahead on a thread of its own into a few chunk
    // buffers while this thread detects, walks and writes; false: each chunk
    // is read here when the scan needs it. What is read, logged and reported
    // is the same either way.
    bool ReadAhead = true;
    // After the other passes, write a repaired copy beside each recovered
    // recording whose index was never written (RepairPass.h).
    bool Repair = true;
    // A healthy recording the user names, tried after the siblings found on
    // the medium; empty: none.
    std::string RepairReference;
};

// The request the front ends make from the saved settings and the catalogue
// (DataStorage, sorted by Order and compiled here): destination, sectors per
// read, retries, naming by original path, both detectors, the decode check, and
// whether cut recordings are repaired and with which reference. The drive and
// the source are the caller's.
TRunRequest RequestFromSettings();
