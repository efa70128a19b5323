// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The run's reassembly pass, after the second look: the files whose
// structure broke (or stopped without the format's mark) are handed to the
// reassembly layer with the clusters no whole file holds; each file it
// continues is written whole, in file order, as a new file beside the one it
// grew from:
//   - verdict "rebuilt" when its structure checks to its end,
//     "end-unconfirmed" when the format marks no end and what follows is
//     neither a start nor blank, "damaged" (at the offset up to which it
//     checks) when it could not be finished; its pieces in the report;
//   - a file the medium's directory entry gives a size is rebuilt to that
//     length and no further, and one the entry says lies in one piece is
//     taken as that piece (recovery/OriginalNames.h matches the entries
//     before this pass); the note says so;
//   - the file it grew from stays as it was, with a note naming the new one;
//   - an unidentified file whose sectors went into a new file is written
//     again without them (or removed when nothing is left), and says so.
// Files called complete are never changed.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recovery/OutputFiles.h"
#include "recovery/RecoveryObserver.h"
#include "recovery/RunResult.h"
#include "recovery/SectorReader.h"

class TDetector;

class TReassemblyPass {
public:
    // Formats: the run's detector, for the prefix and extension of each
    // format. GapBytes: how far each way the next piece is looked for.
    TReassemblyPass(TSectorReader& Reader, TRecoveryObserver& Observer, TRunResult& Result, TOutputNamer& Namer,
                    const TDetector* Formats, uint64_t GapBytes);

    // The movie boxes the scan saw (byte offsets of their headers, each
    // lying whole in one of the scan's reads of ReadBytes): the pass then
    // does not search the medium for them again.
    void SetMovieBoxes(std::vector<uint64_t> Boxes, uint64_t ReadBytes)
    {
        movieBoxes_ = std::move(Boxes);
        movieBoxReadBytes_ = ReadBytes;
    }

    void Run(const std::function<bool()>& ShouldStop);
    // Why the destination failed, when it did.
    const std::string& FailureReason() const { return failure_; }

private:
    bool WritePieces(TFileWriter& Writer, const std::vector<TSectorRange>& Pieces, uint64_t Bytes, bool& Unreadable);
    void GiveBackUnidentified(const std::vector<TSectorRange>& Taken, const std::vector<std::string>& Takers);
    void Fail(const std::string& Reason);

    TSectorReader& reader_;
    TRecoveryObserver& observer_;
    TRunResult& result_;
    TOutputNamer& namer_;
    const TDetector* formats_;
    uint64_t gapBytes_;
    std::string failure_;
    std::vector<uint64_t> movieBoxes_;
    uint64_t movieBoxReadBytes_ = 0;
};
