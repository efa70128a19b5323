// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The movie box of an ISO base media file (MP4, MOV, 3GP) read into what a
// repair needs from a healthy recording: each track's set-up boxes as they
// stand, and where each of its samples lies in the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "repair/ByteSource.h"

namespace repair {

// A box held in memory: its type and payload (the bytes after the header).
struct TBoxView {
    uint32_t Type = 0;
    const uint8_t* Payload = nullptr;
    size_t PayloadSize = 0;
    const uint8_t* Whole = nullptr; // the box with its header
    size_t WholeSize = 0;
};

// The boxes that follow one another in [data, data + size). Stops at the
// first box that does not fit; Broken() then tells that one did not.
class TBoxList {
public:
    TBoxList(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Next(TBoxView& box);
    bool Broken() const { return broken_; }
    // The first box of that type, or false.
    static bool Find(const uint8_t* data, size_t size, uint32_t type, TBoxView& box);

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    bool broken_ = false;
};

enum class TVideoCodec : uint8_t { None, Avc, Hevc, Jpeg, H263, Mpeg4Visual, Other };
enum class TAudioCodec : uint8_t { None, FixedSize, Aac, Other };

struct TSampleRef {
    uint64_t Offset = 0;
    uint32_t Size = 0;
    uint32_t Duration = 0;
    int32_t CompositionOffset = 0;
    bool Sync = true;
};

// A run of samples of one track that lie one after another in the file.
struct TChunkRef {
    uint64_t Offset = 0;
    uint32_t FirstSample = 0;
    uint32_t Samples = 0;
};

struct TTrack {
    uint32_t TrackId = 0;
    uint32_t Handler = 0; // 'vide', 'soun', ...
    uint32_t Timescale = 0;
    std::string Tkhd, Mdhd, Hdlr; // whole boxes, as the recording has them
    std::string MinfHeaders;      // the children of minf before and after stbl, whole, in order
    std::string Stsd;             // whole box
    uint32_t EntryType = 0;       // fourcc of the first sample entry
    std::string Entry;            // that sample entry, whole
    uint16_t Width = 0, Height = 0;
    TVideoCodec Video = TVideoCodec::None;
    TAudioCodec Audio = TAudioCodec::None;
    std::string CodecConfig; // avcC / hvcC payload, or the AAC AudioSpecificConfig
    uint16_t Channels = 0;
    uint32_t SampleRate = 0;
    uint32_t ConstantSampleSize = 0; // stsz's size for all samples; 0 when each has its own
    uint64_t SampleCount = 0;        // samples the tables list (and place in chunks)
    uint32_t UsualDuration = 0;      // the most common sample duration, the last sample's left aside
    bool HasSyncTable = false;
    bool HasCompositionOffsets = false;
    bool HasEdit = false;
    uint64_t EditEmpty = 0;     // empty edits before the media, in the movie's time scale
    int64_t EditMediaTime = 0;  // where the media's edit starts, in the track's time scale
    // Each sample, except for audio of one sample size (PCM), whose samples
    // (one per sound frame, millions of them) are known by their chunks only.
    std::vector<TSampleRef> Samples;
    std::vector<TChunkRef> Chunks;

    bool IsVideo() const;
    bool IsAudio() const;
    // The bytes of a chunk, and of all chunks.
    uint64_t ChunkBytes(const TChunkRef& chunk) const;
    uint64_t Bytes() const;
};

struct TMovie {
    std::string Ftyp; // whole box, empty when the file has none
    uint32_t MajorBrand = 0;
    std::string Mvhd; // whole box
    uint32_t Timescale = 0;
    std::vector<TTrack> Tracks;

    // The first video track with samples, and the first audio track; nullptr when none.
    const TTrack* VideoTrack() const;
    const TTrack* AudioTrack() const;
};

// Limits on what a movie box may ask for, so that hostile sizes cannot make
// the repair run out of memory.
inline constexpr size_t MaxMovieBox = size_t(96) << 20;
inline constexpr uint32_t MaxSamplesPerTrack = 4u << 20;

// Reads a movie box's payload. false: it is not a usable one (`why`).
bool ParseMovie(const uint8_t* moov, size_t size, TMovie& movie, std::string& why);

// The top-level boxes of a file, as far as they chain.
struct TTopBox {
    uint32_t Type = 0;
    uint64_t Offset = 0;
    uint64_t HeaderSize = 0;
    uint64_t Size = 0;      // as declared; for size 0 ("to the end") the rest of the file
    bool ToEnd = false;     // declared size 0
    bool PastEnd = false;   // declared to reach past the end of the file
};
std::vector<TTopBox> ReadTopBoxes(TReader& file, size_t maxBoxes = 4096);

// Reads the file's file-type box and movie box. false: no usable movie (`why`).
bool ReadMovie(TReader& file, TMovie& movie, std::string& why);

// Whether every sample the movie lists lies inside a file of that size.
bool SamplesInside(const TMovie& movie, uint64_t fileSize);

} // namespace repair
