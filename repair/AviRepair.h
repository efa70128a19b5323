// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// AVI files whose recorder stopped before it wrote the index and the final
// sizes: the chunks in 'movi' are walked as far as they are whole, and a copy
// is written with the RIFF and 'movi' sizes they make, an 'idx1' listing
// them, and the frame counts filled in where the recorder left them at 0.
#include <cstdint>
#include <string>
#include <vector>

#include "repair/ByteSource.h"
#include "repair/Repair.h"

namespace repair {

struct TAviChunk {
    uint32_t Id = 0; // fourcc as read, e.g. '00dc'
    uint64_t Offset = 0; // of the chunk header
    uint32_t Size = 0;
};

struct TAviStream {
    uint32_t Type = 0;    // 'vids', 'auds', ...
    uint32_t Handler = 0; // strh's handler, or the video format's compression
    uint64_t LengthAt = 0; // file offset of strh's length field
    uint32_t Length = 0;
    uint32_t SampleSize = 0;
};

struct TAviLayout {
    uint64_t RiffSize = 0;
    uint64_t MoviList = 0; // offset of the 'LIST' header of 'movi'
    uint32_t MoviSize = 0; // as declared
    uint64_t ChainEnd = 0; // end of the last whole chunk in 'movi'
    bool Partial = false;  // the data ends inside a chunk, or bytes follow that are no chunk
    bool HasIndex = false; // an 'idx1' follows 'movi'
    bool Continues = false; // an OpenDML continuation ('RIFF' 'AVIX') follows
    uint64_t AvihAt = 0;   // offset of the avih payload; 0 when none
    uint64_t DmlhAt = 0;   // offset of the dmlh payload; 0 when none
    std::vector<TAviStream> Streams;
    std::vector<TAviChunk> Chunks;
};

// Reads an AVI's header list and walks its 'movi' chunks. false: not an AVI
// whose chunks can be walked (`why`).
bool ReadAvi(TReader& file, TAviLayout& avi, std::string& why);

// Whether the AVI needs the repair, and what is wrong (`why`).
bool AviNeedsRepair(const TAviLayout& avi, uint64_t fileSize, std::string& why);

TRepairResult RepairAvi(const TRepairRequest& request);

} // namespace repair
