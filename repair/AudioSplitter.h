// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Splitting the bytes between video samples into audio samples:
// - audio of one sample size (PCM and the like): the stretch must hold a
//   whole number of samples;
// - AAC: raw frames told apart by where a frame can begin and end (Aac.h);
//   the stretch must split into frames in exactly one way for the number of
//   frames chosen, which the reference's chunks and the time the video has
//   reached suggest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "repair/Aac.h"
#include "repair/ByteSource.h"
#include "repair/IsoMovie.h"

namespace repair {

struct TAudioProfile {
    TAudioCodec Codec = TAudioCodec::None;
    uint32_t SampleSize = 0; // one sample size: bytes per sample
    TAacInfo Aac;
    uint8_t FirstElement = 0xFF; // AAC: the channel element header the reference's frames begin with
    uint8_t LeadElements = 0;    // AAC: bit per element id that begins a reference frame (0: any)
    bool CheckEnds = false;      // AAC: every reference frame ends with END and padding
    // AAC habits of the encoder, where the reference shows enough frames:
    // the bands coded with long and with short windows (bit per count), and
    // the range of global gains.
    bool CheckHabits = false;
    uint64_t LongBands = 0;
    uint32_t ShortBands = 0;
    uint8_t GainLow = 0, GainHigh = 255;
    uint32_t MinFrame = 1, MaxFrame = 0;
    uint32_t TypicalFrame = 1; // the median size of the reference's frames
    // The sample counts of the audio the reference holds between two pictures
    // (a chunk, or chunks one after another), sorted, each once.
    std::vector<uint32_t> ChunkSamples;
    uint64_t MaxChunkBytes = 0;
};

// Learns how the reference's audio track can be split. false: it cannot
// (`why`), and the repair leaves audio out.
bool LearnAudioProfile(TReader& reference, const TMovie& movie, const TTrack& audio, TAudioProfile& profile,
                       std::string& why);

struct TAudioSplit {
    bool Ok = false;
    uint32_t Count = 0;          // samples in the stretch
    std::vector<uint32_t> Sizes; // AAC: the size of each frame; empty for one sample size
    bool Uncertain = false;      // AAC: another split was nearly as likely
};

// The ways a run of bytes splits into AAC frames, from each place a frame
// may begin up to the end of the run, by number of frames: the cost of the
// cheapest way (frames far from the usual size cost more), of the next
// cheapest, and where the cheapest way's first frame ends.
struct TLattice {
    std::vector<uint32_t> At; // places a frame may begin, then the end
    std::vector<int> Gain;    // the global gain of the frame there (-1 at the end)
    std::vector<double> Best, Second;
    std::vector<uint32_t> Next;
    size_t Stride = 1;

    bool Reaches(size_t i, uint32_t n) const;
    // Whether the cheapest way of n frames from At[i] is clearly the one.
    bool Clear(size_t i, uint32_t n) const;
    // Where the last frame of that way begins (an index of At).
    size_t LastFrame(size_t i, uint32_t n) const;
    // The frame sizes of that way; empty when it does not reach the end.
    std::vector<uint32_t> Sizes(size_t i, uint32_t n) const;
};

class TAudioSplitter {
public:
    explicit TAudioSplitter(const TAudioProfile& profile) : profile_(profile) {}

    // Splits [from, to) into audio samples. `expected`: the number of
    // samples the stretch should hold, or 0 when not known; `last`: the
    // stretch ends where the data does.
    TAudioSplit Split(TReader& data, uint64_t from, uint64_t to, uint32_t expected, bool last);

    // The start of an audio stretch of `expected` samples that ends at `end`
    // and begins after `earliest` (the latest such start); `end` when there
    // is none.
    uint64_t FindTail(TReader& data, uint64_t earliest, uint64_t end, uint32_t expected);

    // The longest stretch worth trying to split.
    uint64_t MaxStretch() const;

private:
    TAudioSplit SplitAac(const uint8_t* bytes, size_t size, uint32_t expected);
    bool Lattice(const uint8_t* bytes, size_t size, uint32_t maxFrames, TLattice& lattice) const;
    double Cost(uint32_t size) const;
    bool Starts(const uint8_t* p, size_t n, TAacHead* head = nullptr) const;
    static double GainCost(int from, int to);

    const TAudioProfile& profile_;
    int lastGain_ = -1; // of the last frame split off
};

} // namespace repair
