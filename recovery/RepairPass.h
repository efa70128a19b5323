// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The repair of cut recordings, the run's pass after the others: a recording
// cut by a power loss or a card pulled while it recorded comes back with its
// media data but without the index a player needs (an MP4/MOV/3GP without its
// movie box, an AVI without idx1 or with the sizes of an unfinished
// recording, a Matroska file cut inside a cluster). For each recovered file
// of such a family that did not come back complete, or whose header sizes
// were never finished, the recording is described (repair::DescribeRecording)
// and, when it needs it, a repaired copy is written beside it:
//   - an MP4/MOV/3GP takes its track set-up from a healthy recording of the
//     same set-up: the run's complete files, nearest before it on the medium
//     first, then nearest after it (repair::RankSiblings), then the reference
//     the user named for the run;
//   - an AVI or Matroska file needs no reference.
// The copy is a NEW file, "<name>.repaired.<ext>" (another free name when
// that one is taken), with a row of its own (verdict repaired, a note naming
// the reference and the samples kept and left out). The recovered file and
// its row stay; its note names the copy, or says why none was made.
// A run without such a file pays one walk over its rows and reads nothing.
#include <cstdint>
#include <functional>
#include <string>

#include "recovery/RecoveryObserver.h"
#include "recovery/RunResult.h"

// Whether the repair looks at a file of the run: a recording of a family
// that has an index (ISO base media, RIFF, EBML) that did not come back
// complete, or whose header sizes were never finished; written (whole or in
// part) and no repaired copy itself.
bool MayNeedRepair(const TRecoveredFile& File);

// The name of the repaired copy of the file at Path: "video12.repaired.mp4"
// beside "video12.mp4", or when an entry of that name exists,
// "video12.repaired-2.mp4", "-3" ... Empty when every name tried is taken.
std::string FreeRepairedName(const std::string& Path);

// Why the recording at Path cannot serve as the reference of a repair;
// empty when it can (an MP4, MOV or 3GP file with a movie box whose samples
// lie in the file).
std::string ReferenceProblem(const std::string& Path);

class TRepairPass {
public:
    // Reference: the recording the user named; empty: none.
    TRepairPass(TRecoveryObserver& Observer, TRunResult& Result, const std::string& Reference);

    // Repairs what needs it; ShouldStop is asked before each file.
    void Run(const std::function<bool()>& ShouldStop);

    int32_t Looked() const { return looked_; }     // recordings that needed a repair
    int32_t Repaired() const { return repaired_; } // of those, repaired copies written

    // At most this many siblings are tried for one recording, best first:
    // each that does not fit costs a scan of the recording's media data.
    static constexpr size_t MaxSiblingsTried = 8;

private:
    TRecoveryObserver& observer_;
    TRunResult& result_;
    std::string reference_;
    int32_t looked_ = 0;
    int32_t repaired_ = 0;
};
