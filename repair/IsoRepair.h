// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The repair of ISO base media files without a movie box, in its steps: the
// cut file's layout, what the reference teaches, the scan of the media data,
// and the new movie box.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "repair/AudioSplitter.h"
#include "repair/IsoMovie.h"
#include "repair/Repair.h"
#include "repair/VideoFinder.h"

namespace repair {

// Where the media data of a cut file lies, and what stands before it.
struct TCutIso {
    std::vector<TTopBox> Before; // the boxes before the media data that are copied
    uint64_t MdatOffset = 0;
    uint64_t PayloadStart = 0;
    uint64_t PayloadEnd = 0;
    bool Declared = false; // the media data box's size was written and the file holds all of it
    uint32_t Brand = 0;
    bool HasMovie = false; // a whole movie box whose samples lie in the file
};
bool ReadCutIso(TReader& file, TCutIso& cut, std::string& why);

// What the reference recording teaches about the cut one.
struct TReferenceModel {
    TMovie Movie;
    int VideoTrack = -1;
    int AudioTrack = -1;
    TVideoProfile Video;
    TAudioProfile Audio;
    bool AudioUsable = false;
    std::string AudioWhy; // why its audio cannot be split (when it has audio)
    uint32_t VideoDuration = 0; // the usual duration of a video sample, in its track's time scale
    uint32_t AudioDuration = 0;
    // After how many video samples the reference wrote an audio chunk, and
    // how many audio samples it had written with that chunk.
    std::map<uint32_t, uint64_t> AudioAfterVideo;
    uint32_t ReferenceVideoSamples = 0;
    double AudioPerVideo = 0;  // audio samples per video sample, by time
    double AudioLeadLow = 0;   // audio samples written ahead of the video's time: least
    double AudioLeadHigh = 0;  // and most

    const TTrack& VideoTrackRef() const { return Movie.Tracks[VideoTrack]; }
    const TTrack* AudioTrackRef() const { return AudioTrack >= 0 ? &Movie.Tracks[AudioTrack] : nullptr; }
    // The audio samples expected in the chunk written after `video` video
    // samples when `audio` have been written; 0 when none is expected.
    uint32_t ExpectedAudio(uint32_t video, uint64_t audio) const;
    // The audio expected after the last picture of a recording that stopped.
    uint32_t FinalAudio(uint32_t video, uint64_t audio) const;
};
bool LearnReference(TReader& reference, TReferenceModel& model, std::string& why);

struct TFoundVideo {
    uint64_t Offset = 0;
    uint32_t Size = 0;
    bool Sync = false;
    bool HasSlice = false;
    TAvcSlice Slice;
};
struct TFoundAudio {
    uint64_t Offset = 0;
    uint32_t Size = 0;  // bytes (all Count samples when they have one size)
    uint32_t Count = 1; // samples
    uint64_t ExtraDuration = 0; // time of audio left out after it, kept so that what follows stays in sync
};

struct TScan {
    std::vector<TFoundVideo> Video;
    std::vector<TFoundAudio> Audio;
    std::vector<TByteRange> LeftOut;
    uint64_t LeftOutBytes = 0;
    uint32_t AudioStretches = 0; // stretches between video samples taken for audio
    uint32_t AudioFailed = 0;    // of those, the ones that did not split into samples
    uint32_t AudioUncertain = 0; // of those, the ones split in the likelier of two nearly equal ways
    bool CutShort = false;       // the last sample was cut by the end of the data
};

// Finds the samples in the media data [start, end). `whole`: the data ends
// where the recording's media data ended (its size was written), so a sample
// that runs to the end is whole.
TScan ScanMediaData(TReader& cut, uint64_t start, uint64_t end, bool whole, TReferenceModel& model);

TRepairResult RepairIso(const TRepairRequest& request);

} // namespace repair
