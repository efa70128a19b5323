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

#include "drive/IORoutines.h"
#include "platform/OutputFile.h"

// What the run shows and asks. Every call happens on the run's thread, in
// the order of the run; a call may set the run's StopRequested.
class TRecoveryObserver {
public:
    virtual ~TRecoveryObserver() = default;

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
};
TSectorSource& DriveSectorSource();

enum class TRecoveryOutcome {
    NothingToScan, // the drive has no sectors: nothing was shown or changed
    NoDestination, // RecoveryTargetFolder is empty: a warning, nothing created
    Finished,      // "Recovery finished."
    Cancelled,     // "Recovery cancelled."
    Fatal,         // "Recovery encountered an fatal error."
};

// ScanBuffer's size: one byte more than 10 MiB.
inline constexpr size_t ScanBufferSize = 0xA00001;
// Names skipped before the user is asked whether to overwrite.
inline constexpr int32_t MaxCollisions = 100000;

class TRecoveryRun {
public:
    explicit TRecoveryRun(TRecoveryObserver& Observer, TSectorSource& Source = DriveSectorSource());

    // The run. Reads RecoveryTargetFolder (and appends a path separator to
    // the setting when it lacks one), RecoverySectorsToRead and
    // RecoveryRetryCount. Never leaves Running true.
    TRecoveryOutcome StartRecovery();

    // The window's state that the run shares.
    char DriveLetter = 0;
    uint8_t DriveNumber = 0;
    TDriveGeometry DriveGeometry;
    bool Running = false;
    bool StopRequested = false; // examined before each chunk
    bool RecoveryDone = false;
    int32_t FilesFound = 0;
    // The device or image file behind the drive, when known: a destination
    // on that device (not merely on the same file system as an image) is
    // refused like one on the same drive letter.
    std::string SourcePath;

    // The state of the current or last run.
    uint64_t CurrentSector() const { return currentSector_; }
    int32_t ReadErrorCount() const { return readErrorCount_; }
    int32_t CollisionCount() const { return collisionCount_; }
    bool FatalError() const { return fatalError_; }
    const std::string& OutputFileName() const { return outputFileName_; }

    static const char* const SameDriveWarning;
    static const char* const NoDestinationWarning;

private:
    void SetUp();
    void Scan();
    void ProcessChunk(uint32_t Count);
    void OpenNextOutput(const std::string& Prefix, const std::string& Extension);
    void FlushPending();
    void WriteSectorsOneByOne(const uint8_t* Data, uint32_t Count, size_t AlreadyWritten);
    TRecoveryOutcome Ending();
    uint32_t ChunkLimit() const;

    TRecoveryObserver& observer_;
    TSectorSource& source_;
    std::unique_ptr<uint8_t[]> scanBuffer_;
    uint64_t currentSector_ = 0;
    int32_t readErrorCount_ = 0;
    int32_t collisionCount_ = 0;
    bool fatalError_ = false;
    std::string outputFileName_;
    TOutputFile output_;
    // Sectors processed for the open output file but not yet written: they
    // lie one after another in ScanBuffer from pending_ on.
    const uint8_t* pending_ = nullptr;
    uint32_t pendingCount_ = 0;
};

// A catalogue prefix or extension made safe as part of a plain file name:
// path separators and control characters become "_".
std::string PlainNamePart(const std::string& Part);
