// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The second look at what the linear scan left: every stretch that went to no
// file and holds data is, in medium order,
//   1. offered to the file before it whose structure may go on (a damaged
//      file, or a stream whose end the format does not mark): where the
//      stretch continues that structure, it goes back into that file;
//   2. searched with the second-chance signatures (looser ones that are
//      trusted only here): a format found gets its own file and walker;
//   3. otherwise written as a file of its own with the verdict
//      "unidentified", numbered after the files of the scan.
// Stretches of only zeros or only 0xFF are listed, not written. The sectors
// before the medium's data area (before the first cluster, or before the
// first file start when the clusters are not known) stay unassigned.
// The medium is read again only where the stretches lie; the cost is linear
// in their size and in the size of the files they are offered to.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recovery/OpenFile.h"
#include "recovery/OutputFiles.h"
#include "recovery/RecoveryObserver.h"
#include "recovery/RunResult.h"
#include "recovery/SectorReader.h"

class TDetector;

// The prefix and extension of an unidentified file whose content suggests
// nothing better.
inline constexpr const char* UnidentifiedPrefix = "file";
inline constexpr const char* UnidentifiedExtension = "bin";

// The extension the first bytes of unidentified data suggest ("ts", "mpg",
// "jpg", "txt" ...); UnidentifiedExtension when they suggest nothing.
std::string ExtensionFromContent(const uint8_t* Data, size_t Size);

class TSecondLook {
public:
    TSecondLook(TSectorReader& Reader, TRecoveryObserver& Observer, TRunResult& Result, TOutputNamer& Namer,
                const TDetector* SecondChance);
    ~TSecondLook();

    // Looks at every unassigned stretch; ShouldStop is asked between reads.
    void Run(const std::function<bool()>& ShouldStop);
    // Why the destination failed, when it did; the look then stopped.
    const std::string& FailureReason() const { return failure_; }

    // Sectors read at most at once.
    static constexpr uint32_t ChunkSectors = 256;
    // A file is offered a stretch at most at this many points before where
    // its structure broke (one a cluster).
    static constexpr int MaxResumePoints = 4;
    // How far into a stretch its continuation of the file before it is
    // looked for (other data may come first).
    static constexpr uint64_t MaxGapSectors = 256;
    // How far a candidate continuation is followed to tell it from others.
    static constexpr uint64_t MaxTrialSectors = 64;

private:
    struct TContinuable;
    struct TCandidate {
        uint64_t FirstSector;
        size_t Index;
    };

    void Stretch(uint64_t First, uint64_t Count);
    void Part(uint64_t First, uint64_t Count);
    uint64_t BlankSplit() const;
    void ListBlank(uint64_t First, uint64_t Count);
    uint64_t Offer(uint64_t First, uint64_t Count);
    bool Prepare();
    uint64_t Joins(size_t Point, uint64_t Start, uint64_t Count);
    uint64_t Continue(uint64_t First, uint64_t Count);
    void Search(uint64_t First, uint64_t Count);
    bool ReadSectors(uint64_t First, uint32_t Count, uint8_t* Buffer, std::vector<uint8_t>& Unreadable);
    void OpenFound(const struct TDetectedFormat& Format, uint64_t Sector);
    void CloseFound(TFileVerdict Verdict);
    void TakeFound(const uint8_t* Sector, bool Unreadable);
    void AddData(uint64_t Sector, const uint8_t* Bytes);
    void EndData();
    void NoteBlank(uint64_t Sector);
    void EndBlank(bool Data);
    void Progress(uint64_t Sector);
    void Fail(const std::string& Reason);
    void CloseContinued(TContinuable& Continued);
    bool Stopped();

    TSectorReader& reader_;
    TRecoveryObserver& observer_;
    TRunResult& result_;
    TOutputNamer& namer_;
    const TDetector* secondChance_;
    std::function<bool()> shouldStop_;
    uint32_t bytesPerSector_;
    uint64_t dataStart_ = 0;
    std::vector<TCandidate> candidates_; // continuable files of the scan, in medium order
    std::vector<TSectorRange> extents_;  // every file of the scan, in medium order
    size_t nextCandidate_ = 0;
    std::unique_ptr<TContinuable> current_; // the file the next stretch is offered to
    TRangeList remaining_;                  // what stays unassigned
    std::vector<TSectorRange> knownBlank_;  // blank stretches the scan saw
    size_t blank_ = 0;                      // the first of them not behind the look
    bool inTail_ = false;                   // looking at bytes a file gave back
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> unreadable_;
    // The second-chance file being followed.
    TOpenFile found_;
    size_t foundIndex_ = 0;
    // The unidentified data being gathered, and blank sectors after it that
    // may still turn out to be inside it.
    bool dataOpen_ = false;
    TRecoveredFile data_;
    TFileWriter dataWriter_;
    bool dataWriting_ = false;
    bool dataCreated_ = false;
    uint64_t blankFirst_ = 0, blankCount_ = 0;
    std::vector<uint8_t> blankSector_; // a zero sector, for writing blank runs back
    uint8_t blankByte_ = 0;
    uint64_t filesAdded_ = 0;
    std::string failure_;
    bool stopped_ = false;
};
