// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The recovery run: reads a drive from sector 0 to its last sector, asks
// signature detection about every sector, and copies the sectors from each
// detected file start up to the next start into a new numbered file in
// RecoveryTargetFolder. Single-threaded: everything a window or a terminal
// shows, and the run's two questions, go through a TRecoveryObserver, whose
// ProcessMessages hook runs before every sector and after every failed read.
#include <cstdint>
#include <memory>
#include <string>

#include <vector>

#include "detection/FileDetection.h"
#include "drive/IORoutines.h"
#include "platform/OutputFile.h"
#include "structure/Walker.h"

// What the run shows and asks. Every call happens on the run's thread, in
// the order of the run. The observer never holds the run: the run asks it
// whether to stop.
class TRecoveryObserver {
public:
    virtual ~TRecoveryObserver() = default;

    // Asked before each chunk is read: true ends the run as cancelled once
    // the sectors in hand are written.
    virtual bool StopRequested() { return false; }

    // Set-up: Start disabled, Stop enabled, read errors "0", total sectors shown.
    virtual void ScanSetUp(uint64_t TotalSectors) { (void)TotalSectors; }
    // Running has just been set: recompute the window's buttons.
    virtual void CheckState() {}
    // Status "Busy", then the animation started and shown. An error thrown
    // here is ignored and the run goes on.
    virtual void ShowBusy() {}
    virtual void ProcessMessages() {}
    virtual void LogLine(const std::string& Line) { (void)Line; }
    // A warning with an OK button; returns when the user has closed it.
    virtual void ShowWarning(const std::string& Text) { (void)Text; }
    // A question with Yes and No; true for Yes.
    virtual bool Confirm(const std::string& Text) { (void)Text; return true; }
    virtual void ShowReadErrors(int32_t ReadErrorCount) { (void)ReadErrorCount; }
    // Before each sector: its number, then (after ProcessMessages) the percentage.
    virtual void ShowCurrentSector(uint64_t CurrentSector) { (void)CurrentSector; }
    virtual void ShowProgress(int Percent) { (void)Percent; }
    // After each sector.
    virtual void ShowFilesFound(int32_t FilesFound) { (void)FilesFound; }
    // Ending: status "Idle", animation stopped and hidden, Start enabled,
    // Stop disabled, progress 0, current sector "0".
    virtual void ScanEnded() {}
};

// Where the run gets its geometry and sectors; by default drive access.
class TSectorSource {
public:
    virtual ~TSectorSource() = default;
    virtual bool GetDriveGeometry(uint8_t Drive, TDriveGeometry& Geometry) = 0;
    virtual bool ReadSectors(uint8_t Drive, uint64_t FirstSector, uint16_t Count, void* Buffer) = 0;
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

enum class TRecoveryOutcome {
    NothingToScan, // the drive has no sectors: nothing was shown or changed
    NoDestination, // RecoveryTargetFolder is empty: a warning, nothing created
    Finished,      // "Recovery finished."
    Cancelled,     // "Recovery cancelled.": the observer asked to stop
    DestinationOnSource, // "Recovery cancelled.": the destination lies on the
                         // scanned drive; the same-drive warning was shown and
                         // nothing was read
    DestinationUnusable, // the destination folder cannot be made or written:
                         // logged with its reason and "Recovery encountered an
                         // fatal error."; nothing was read
    Fatal,         // "Recovery encountered an fatal error."
};

// How a recovered file ended.
enum class TFileVerdict : uint8_t {
    Complete,  // its structure is complete: the file ends where the format says
    NextStart, // it ends at the next file start; its format has no known structure
    Damaged,   // its structure broke at DamagedAt: it ends at the next start
    MediumEnd, // the medium ended before its structure did (or it has none)
    Stopped,   // the run was stopped while it was open
    NotSaved,  // it could not be created, or the user kept an existing file
    WriteFailed, // writing it failed at BytesWritten; the rest is missing
};
// The report's word for a verdict.
const char* VerdictName(TFileVerdict Verdict);

// One file start found by the run and what became of it.
struct TRecoveredFile {
    std::string Name;           // file name in the destination folder
    std::string Title;          // the format's title
    uint64_t FirstSector = 0;
    uint64_t SectorCount = 0;   // sectors of the medium it spans
    uint64_t BytesWritten = 0;
    TFileVerdict Verdict = TFileVerdict::NextStart;
    uint64_t DamagedAt = 0;     // Damaged: the file offset where the structure broke
    std::string Why;            // NotSaved, WriteFailed: the reason
};

// A stretch of sectors.
struct TSectorRange {
    uint64_t First = 0;
    uint64_t Count = 0;
};

// ScanBuffer's size: one byte more than 10 MiB.
inline constexpr size_t ScanBufferSize = 0xA00001;
// Names skipped before the user is asked whether to overwrite.
inline constexpr int32_t MaxCollisions = 100000;
// Attempts of one unreadable sector beyond the first, whatever the setting:
// past this a sector does not come back, and the run must move on.
inline constexpr int32_t MaxReadRetries = 100;
// Attempts at writing the same bytes before a destination counts as failed.
inline constexpr int WriteAttempts = 3;

class TRecoveryRun {
public:
    explicit TRecoveryRun(TRecoveryObserver& Observer, TSectorSource& Source = DriveSectorSource());

    // The run. Reads RecoveryTargetFolder (and appends a path separator to
    // the setting when it lacks one), RecoverySectorsToRead and
    // RecoveryRetryCount. Never leaves Running true.
    TRecoveryOutcome StartRecovery();

    // The drive to scan, set before StartRecovery.
    char DriveLetter = 0;
    uint8_t DriveNumber = 0;
    // The device or image file behind the drive, when known: a destination
    // on that device (not merely on the same file system as an image) is
    // refused like one on the same drive letter.
    std::string SourcePath;
    // Added to every sector number the run tells (its log lines and run
    // report), for a source that is part of a larger medium: a scan from
    // sector N of it gives N here, so the numbers are those of the medium.
    // The run's own counts (CurrentSector, Files, the ranges) stay relative.
    uint64_t SectorNumberBase = 0;

    // The state of the current or last run; a window shows these directly.
    bool Running() const { return running_; }
    // The run was asked to stop, or refused its destination.
    bool StopRequested() const { return stopRequested_; }
    // A run has ended since this object was made.
    bool RecoveryDone() const { return recoveryDone_; }
    int32_t FilesFound() const { return filesFound_; }
    // Files created and written (whole or in part) by the current or last run.
    int32_t FilesWritten() const;
    // Every file start of the current or last run, in the order found.
    const std::vector<TRecoveredFile>& Files() const { return files_; }
    // Stretches that could not be read, and stretches that went to no file.
    const std::vector<TSectorRange>& UnreadableSectors() const { return unreadable_; }
    const std::vector<TSectorRange>& UnassignedSectors() const { return unassigned_; }
    // The run report written into the destination folder; empty when none.
    const std::string& ReportFileName() const { return reportFileName_; }
    // Why the last run failed, when it did (destination, medium, file errors).
    const std::string& FailureReason() const { return failureReason_; }
    const TDriveGeometry& DriveGeometry() const { return driveGeometry_; }
    uint64_t CurrentSector() const { return currentSector_; }
    int32_t ReadErrorCount() const { return readErrorCount_; }
    int32_t CollisionCount() const { return collisionCount_; }
    bool FatalError() const { return fatalError_; }
    const std::string& OutputFileName() const { return outputFileName_; }

    static const char* const SameDriveWarning;
    static const char* const NoDestinationWarning;

private:
    bool SetUp();
    void Scan();
    uint32_t ReadStretchSectorBySector(uint32_t Count);
    bool ReadOneSector(uint64_t Sector, uint8_t* Buffer);
    void NoteReadable(uint64_t LastSector);
    void NoteUnreadable(uint64_t Sector);
    void EndUnreadableStretch();
    bool MediumStillThere();
    void ProcessChunk(uint32_t Count);
    bool ClaimedByOpenFile(const uint8_t* Sector);
    void EndOpenFileAtStart();
    TWalkResult FinishWalker();
    void OpenNextOutput(const TDetectedFormat& Format);
    void AppendSector(const uint8_t* Sector);
    void CutOpenFile(uint64_t Size);
    void CloseOpenFile(TFileVerdict Verdict);
    void FlushPending();
    void Fail(const std::string& Reason);
    TRecoveryOutcome Ending();
    uint32_t ChunkLimit() const;
    bool ShouldStop();
    void NoteUnassigned(uint64_t Sector);

    TRecoveryObserver& observer_;
    TSectorSource& source_;
    TDriveGeometry driveGeometry_;
    bool running_ = false;
    bool stopRequested_ = false;
    bool destinationOnSource_ = false;
    bool recoveryDone_ = false;
    int32_t filesFound_ = 0;
    std::unique_ptr<uint8_t[]> scanBuffer_;
    uint64_t currentSector_ = 0;
    int32_t readErrorCount_ = 0;
    int32_t collisionCount_ = 0;
    bool fatalError_ = false;
    bool destinationUnusable_ = false;
    std::string failureReason_;
    std::string outputFileName_;
    TOutputFile output_;
    // The file being recovered: from its start up to the next start, or to
    // the end its walker finds.
    bool fileOpen_ = false;
    bool writing_ = false;      // its output file is open and writes succeed
    size_t fileIndex_ = 0;      // in files_
    uint64_t fileBytes_ = 0;    // bytes of the medium taken into it so far
    std::unique_ptr<TStructureWalker> walker_; // while its structure is followed
    // Bytes processed for the open output file but not yet written: they
    // lie one after another in ScanBuffer from pending_ on.
    const uint8_t* pending_ = nullptr;
    size_t pendingBytes_ = 0;
    std::unique_ptr<uint8_t[]> lookahead_; // two sectors, for checking a claim
    std::vector<TRecoveredFile> files_;
    std::vector<TSectorRange> unreadable_, unassigned_;
    uint64_t lastGoodSector_ = 0;
    bool haveGoodSector_ = false;
    uint32_t failuresInARow_ = 0;
    bool mediumGone_ = false;
    bool stretchOpen_ = false; // the last unreadable stretch may grow
    std::string reportFileName_;
};

// A catalogue prefix or extension made safe as part of a plain file name:
// path separators and control characters become "_".
std::string PlainNamePart(const std::string& Part);
