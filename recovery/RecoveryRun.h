// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The recovery run: reads a drive from sector 0 to its last sector, asks
// signature detection about every sector, and copies the sectors from each
// detected file start into a new numbered file in the destination folder, up
// to the next start or to where the file's structure ends. Then it looks
// again at what no file claimed (TSecondLook). The medium is read ahead on a
// thread of the reader's own (TSectorReader) while this thread detects,
// walks and writes; everything a window or a terminal shows, and the run's
// two questions, go through a TRecoveryObserver on the thread that started
// the run, whose ProcessMessages hook runs before every sector, after every
// failed read and while the scan waits for the medium. What the run found is
// its result (TRunResult).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recovery/ClusterSize.h"
#include "recovery/DecodeCheckPass.h"
#include "recovery/OpenFile.h"
#include "recovery/OriginalNames.h"
#include "recovery/OutputFiles.h"
#include "recovery/RecoveryObserver.h"
#include "recovery/RunRequest.h"
#include "recovery/RunResult.h"
#include "recovery/SectorReader.h"
#include "remains/DirectoryRemains.h"

class TRecoveryRun {
public:
    explicit TRecoveryRun(TRecoveryObserver& Observer);

    // The run. Never leaves Running true. The result stays until the next run.
    TRecoveryOutcome StartRecovery(const TRunRequest& Request);

    // The state of the current or last run; a window shows these directly.
    bool Running() const { return running_; }
    // The run was asked to stop, or refused its destination.
    bool StopRequested() const { return stopRequested_; }
    // A run has ended since this object was made.
    bool RecoveryDone() const { return recoveryDone_; }
    int32_t FilesFound() const { return result_.FilesFound; }
    uint64_t CurrentSector() const { return currentSector_; }
    int32_t ReadErrorCount() const { return result_.ReadErrorCount; }
    const TDriveGeometry& DriveGeometry() const { return result_.Geometry; }
    const std::string& OutputFileName() const { return outputFileName_; }

    // What the current or last run found.
    const TRunResult& Result() const { return result_; }
    TRunResult& Result() { return result_; }

    static const char* const SameDriveWarning;
    static const char* const NoDestinationWarning;

private:
    bool SetUp();
    void Scan();
    void ProcessChunk(uint32_t Count);
    void LookForRemains(uint32_t Count);
    bool ClaimedByOpenFile(const uint8_t* Sector);
    void EndOpenFileAtStart();
    void OpenNextOutput(const TDetectedFormat& Format);
    void FileEnded(TTakeResult How);
    void NoteUnassigned(const uint8_t* Sector);
    void CloseOpenFile(TFileVerdict Verdict);
    void AddRow(const TRecoveredFile& Row);
    void JudgeUnmarkedEnd(bool StartOrBlank);
    void FlushOpenFile();
    void EndCutFile();
    void CheckClosedFile();
    void LaterPasses();
    void Fail(const std::string& Reason);
    void DestinationFailed(const std::string& Reason);
    void FinishDestination();
    TRecoveryOutcome Ending();
    uint32_t ChunkLimit() const;
    bool ShouldStop();

    TRecoveryObserver& observer_;
    TRunRequest request_;
    TSectorSource* source_ = nullptr;
    std::shared_ptr<const TDetector> detector_;
    // Movie boxes seen by the scan, for the reassembly (byte offsets of their
    // headers), and the size of the scan's reads; 0: none listed.
    std::vector<uint64_t> movieBoxes_;
    uint64_t movieBoxReadBytes_ = 0;
    static constexpr size_t MaxListedMovieBoxes = 65536;
    TRunResult result_;
    std::unique_ptr<TSectorReader> reader_;
    // The destination folder, opened once by SetUp: every file of the run
    // is made through it (the namer hands it to the writers).
    std::shared_ptr<TOutputFolder> destination_;
    TOutputNamer namer_;
    TOpenFile open_;
    // The linear scan is running: a destination that fails for good ends it
    // at once.
    bool scanning_ = false;
    bool running_ = false;
    bool stopRequested_ = false;
    bool destinationOnSource_ = false;
    bool destinationUnusable_ = false;
    bool recoveryDone_ = false;
    bool fatalError_ = false;
    bool scanned_ = false;        // the run got to read
    const uint8_t* chunk_ = nullptr; // the chunk being scanned
    std::unique_ptr<uint8_t[]> lookahead_; // two sectors, for checking a claim
    uint64_t currentSector_ = 0;
    std::string outputFileName_;
    // A file whose structure stopped without the format's mark: its verdict
    // waits for the sector after it (a start or blank: complete).
    bool judging_ = false;
    TRecoveredFile judged_;
    // Where the clusters lie: a boot sector seen, and the starts found.
    TClusterGeometry bootClusters_;
    TStartAlignment starts_;
    // What the medium's file systems left: boot sectors and directory
    // entries, read from the sectors the scan reads; the names they give.
    TDirectoryRemains remains_;
    TOriginalNames originalNames_{remains_, result_, observer_};
    // The decode check beside the passes, from the set-up to the end of
    // LaterPasses (only when the request asks for it).
    std::unique_ptr<TDecodeCheckPass> checks_;
};
