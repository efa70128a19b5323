// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Matroska and WebM files cut inside a cluster (or followed by bytes that
// belong to no element): the copy ends after the last whole block; the
// cluster it lies in gets the size of what it keeps, and the segment the
// size of what remains, so that players open it.
#include <cstdint>
#include <string>
#include <vector>

#include "repair/ByteSource.h"
#include "repair/Repair.h"

namespace repair {

struct TMatroskaLayout {
    uint64_t SegmentSizeAt = 0; // offset of the segment's size field
    uint8_t SegmentSizeLength = 0;
    bool SegmentSizeKnown = false;
    uint64_t SegmentSize = 0;
    uint64_t SegmentPayload = 0;
    uint64_t End = 0; // where the whole elements end
    // The cluster that keeps only its whole blocks (cut inside it): 0 when none.
    uint64_t ClusterSizeAt = 0;
    uint8_t ClusterSizeLength = 0;
    uint64_t ClusterPayloadSize = 0;
    bool ClusterSizeKnown = false;
    uint64_t Clusters = 0;
    uint64_t VideoBlocks = 0, AudioBlocks = 0;
    bool HasCues = false;
};

// Walks the file's elements. false: not a Matroska file whose segment can be
// walked (`why`).
bool ReadMatroska(TReader& file, TMatroskaLayout& mkv, std::string& why);

bool MatroskaNeedsRepair(const TMatroskaLayout& mkv, uint64_t fileSize, std::string& why);

TRepairResult RepairMatroska(const TRepairRequest& request);

} // namespace repair
