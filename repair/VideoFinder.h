// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finding the video samples of a recording in its media data by their own
// structure, with what a healthy recording of the same set-up shows about
// them:
// - H.264 / H.265: length-prefixed units; a sample (access unit) begins with
//   one of the unit types the reference's samples begin with, and ends where
//   the next one begins or the chain of units breaks;
// - JPEG: SOI to EOI, marker segments and entropy-coded data walked;
// - H.263 and MPEG-4 Visual: a sample runs from its start code to the next
//   start code that begins a sample.
#include <cstddef>
#include <cstdint>
#include <string>

#include "repair/Avc.h"
#include "repair/ByteSource.h"
#include "repair/IsoMovie.h"

namespace repair {

struct TVideoProfile {
    TVideoCodec Codec = TVideoCodec::None;
    // H.264 / H.265
    uint8_t LengthSize = 4;
    uint64_t UnitTypes = 0;  // bit t: unit type t occurs in the reference's samples
    uint64_t FirstTypes = 0; // bit t: a reference sample begins with type t
    uint32_t MaxSlices = 1;  // picture units per sample
    uint32_t MaxUnits = 1;   // units per sample
    // JPEG
    uint16_t JpegWidth = 0, JpegHeight = 0;
    uint32_t ImagesPerSample = 1;
    // H.263: the source format of the picture header; MPEG-4 Visual: which
    // start codes begin a sample (bit per code 0xB0..0xB6, bit 7 for VO/VOL).
    uint8_t PictureFormat = 0;
    uint32_t FirstCodes = 0;
    // Every codec: the largest sample a match may be.
    uint64_t MaxSample = 0;
    uint32_t ReferenceSamples = 0;
};

// Learns the profile from the reference's own samples. false: the codec is
// not one this finds, or its samples do not show a usable pattern (`why`).
bool LearnVideoProfile(TReader& reference, const TTrack& track, TVideoProfile& profile, std::string& why);

struct TVideoMatch {
    enum Kinds : uint8_t {
        None,     // no sample begins here
        Whole,    // a whole sample of Size bytes
        CutShort, // a sample begins here but the data ends inside it
    } Kind = None;
    uint64_t Size = 0;
    bool Sync = false;
    // The sample runs up to the next start code: whatever the muxer put
    // between the two samples (audio) is still part of it.
    bool OpenEnd = false;
    bool HasSlice = false; // H.264, H.265: Slice holds the start of its first slice header
    TAvcSlice Slice;
};

class TVideoFinder {
public:
    TVideoFinder(const TVideoProfile& profile, const TTrack& track);

    // A sample at `at`, the data ending at `end`. Strict: the sample follows
    // bytes that were no video sample, so it must look like the reference's
    // samples in every respect this can check.
    TVideoMatch Match(TReader& data, uint64_t at, uint64_t end, bool strict);
    // The first offset in [from, end) where a strict match begins; `end` when none.
    uint64_t FindNext(TReader& data, uint64_t from, uint64_t end);

    // H.264: takes the parameter sets of units inside samples into account.
    TAvcParameters& Parameters() { return parameters_; }

private:
    TVideoMatch MatchUnits(TReader& data, uint64_t at, uint64_t end, bool strict);
    TVideoMatch MatchJpeg(TReader& data, uint64_t at, uint64_t end, bool strict);
    TVideoMatch MatchStartCodes(TReader& data, uint64_t at, uint64_t end, bool strict);
    // H.263: whether the five bytes at p are a picture header of this recording.
    bool PictureHeaderFits(const uint8_t* p) const;
    // Whether the bytes at p could begin a sample (a cheap test before Match).
    bool MayBegin(const uint8_t* p, size_t n) const;

    TVideoProfile profile_;
    TAvcParameters parameters_;
    THevcParameters hevcParameters_;
    bool hevc_ = false;
};

} // namespace repair
