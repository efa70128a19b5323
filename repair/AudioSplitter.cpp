// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/AudioSplitter.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <cstdio>
#include <cstdlib>

#include "repair/Bytes.h"

namespace repair {

bool LearnAudioProfile(TReader& reference, const TMovie& movie, const TTrack& audio, TAudioProfile& profile,
                       std::string& why)
{
    profile = TAudioProfile{};
    // Where each chunk of any track begins, to see how the audio chunks fill
    // the space up to the next one.
    std::vector<uint64_t> starts;
    for (const TTrack& t : movie.Tracks)
        for (const TChunkRef& c : t.Chunks)
            starts.push_back(c.Offset);
    std::sort(starts.begin(), starts.end());

    // The audio between two pictures: chunks that follow one another with
    // no chunk of another track between them make one stretch.
    std::vector<uint32_t> counts;
    {
        struct TAt {
            uint64_t Offset;
            bool Audio;
            uint32_t Samples;
            uint64_t Bytes;
        };
        std::vector<TAt> order;
        for (const TTrack& t : movie.Tracks)
            for (const TChunkRef& c : t.Chunks) {
                order.push_back({c.Offset, &t == &audio, c.Samples, &t == &audio ? t.ChunkBytes(c) : 0});
            }
        std::sort(order.begin(), order.end(), [](const TAt& a, const TAt& b) { return a.Offset < b.Offset; });
        uint32_t run = 0;
        uint64_t runBytes = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            if (order[i].Audio) {
                run += order[i].Samples;
                runBytes += order[i].Bytes;
            }
            const bool ends = run && (i + 1 == order.size() || !order[i + 1].Audio);
            if (!ends)
                continue;
            profile.MaxChunkBytes = std::max(profile.MaxChunkBytes, runBytes);
            // The last stretch of a recording is what it wrote when it stopped.
            if (i + 1 < order.size() || counts.empty())
                counts.push_back(run);
            run = 0;
            runBytes = 0;
        }
    }
    for (size_t i = 0; i < audio.Chunks.size(); ++i) {
        const TChunkRef& c = audio.Chunks[i];
        const uint64_t bytes = audio.ChunkBytes(c);
        if (audio.ConstantSampleSize) {
            // One sample size must mean that many bytes: the next chunk may
            // not begin before them.
            const auto next = std::upper_bound(starts.begin(), starts.end(), c.Offset);
            if (next != starts.end() && *next < c.Offset + bytes) {
                why = "its audio samples (" + FourccText(audio.EntryType) + ") are not stored one size each";
                return false;
            }
        }
    }
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    profile.ChunkSamples = counts;

    if (audio.Audio == TAudioCodec::Aac) {
        if (!ParseAacConfig(audio.CodecConfig, profile.Aac)) {
            why = "its AAC kind is not one whose raw frames can be told apart";
            return false;
        }
        profile.Codec = TAudioCodec::Aac;
        uint32_t smallest = UINT32_MAX, largest = 0;
        size_t starts = 0, ends = 0, checked = 0;
        std::map<uint8_t, size_t> first;
        uint8_t gainLow = 255, gainHigh = 0;
        for (size_t i = 0; i < audio.Samples.size() && checked < 2000; ++i) {
            const TSampleRef& s = audio.Samples[i];
            smallest = std::min(smallest, s.Size);
            largest = std::max(largest, s.Size);
            if (s.Size < 2)
                continue;
            std::string frame;
            if (!reference.Copy(s.Offset, std::min<size_t>(s.Size, 4096), frame))
                continue;
            ++checked;
            const uint8_t* p = reinterpret_cast<const uint8_t*>(frame.data());
            TAacHead head;
            if (AacFrameStarts(p, frame.size(), profile.Aac, &head)) {
                ++starts;
                ++first[head.Element];
                profile.LeadElements |= static_cast<uint8_t>(1u << head.Lead);
                if (head.Short)
                    profile.ShortBands |= 1u << head.MaxSfb;
                else
                    profile.LongBands |= uint64_t(1) << head.MaxSfb;
                gainLow = std::min(gainLow, head.Gain);
                gainHigh = std::max(gainHigh, head.Gain);
            }
            if (s.Size <= frame.size() && AacFrameEnds(p + s.Size))
                ++ends;
        }
        if (checked == 0 || starts * 100 < checked * 97) {
            why = "its AAC frames are not recognized (" + std::to_string(starts) + " of " + std::to_string(checked) + ")";
            return false;
        }
        profile.FirstElement =
            std::max_element(first.begin(), first.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        profile.CheckEnds = ends == checked;
        // A recording of the same set-up codes the same bands; its gains
        // follow its loudness, so they get a margin.
        profile.CheckHabits = starts >= 20;
        // Silence codes no band, whatever the encoder's bandwidth.
        profile.LongBands |= 1;
        profile.ShortBands |= 1;
        profile.GainLow = static_cast<uint8_t>(std::max(0, gainLow - 32));
        profile.GainHigh = static_cast<uint8_t>(std::min(255, gainHigh + 32));
        profile.MinFrame = 2;
        const uint32_t channels = std::max<uint32_t>(1, audio.Channels);
        // Up to 6144 bits per channel, and never less than twice what the reference shows.
        profile.MaxFrame = std::max<uint32_t>(768 * channels, largest * 2);
        std::vector<uint32_t> sizes;
        for (const TSampleRef& s : audio.Samples)
            sizes.push_back(s.Size);
        std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
        profile.TypicalFrame = std::max<uint32_t>(sizes[sizes.size() / 2], 1);
        (void)smallest;
        return true;
    }
    if (audio.ConstantSampleSize) {
        profile.Codec = TAudioCodec::FixedSize;
        profile.SampleSize = audio.ConstantSampleSize;
        return true;
    }
    why = "its audio codec (" + FourccText(audio.EntryType) + ") has frames that cannot be told apart";
    return false;
}

uint64_t TAudioSplitter::MaxStretch() const
{
    // Four times what the reference holds between two pictures, at least a
    // MiB and at most 16 MiB (seconds of any audio a camera records).
    return std::min<uint64_t>(std::max<uint64_t>(profile_.MaxChunkBytes * 4 + 65536, 1u << 20), uint64_t(16) << 20);
}

bool TAudioSplitter::Starts(const uint8_t* p, size_t n, TAacHead* found) const
{
    TAacHead own;
    TAacHead& head = found ? *found : own;
    if (!AacFrameStarts(p, n, profile_.Aac, &head))
        return false;
    if (profile_.FirstElement != 0xFF && head.Element != profile_.FirstElement)
        return false;
    if (profile_.LeadElements && !((profile_.LeadElements >> head.Lead) & 1))
        return false;
    if (!profile_.CheckHabits)
        return true;
    const bool bands = head.Short ? (profile_.ShortBands >> head.MaxSfb) & 1 : (profile_.LongBands >> head.MaxSfb) & 1;
    return bands && head.Gain >= profile_.GainLow && head.Gain <= profile_.GainHigh;
}

TAudioSplit TAudioSplitter::Split(TReader& data, uint64_t from, uint64_t to, uint32_t expected, bool last)
{
    TAudioSplit out;
    if (to <= from)
        return out;
    const uint64_t size = to - from;
    if (profile_.Codec == TAudioCodec::FixedSize) {
        if (profile_.SampleSize == 0 || size % profile_.SampleSize != 0 || size / profile_.SampleSize > UINT32_MAX)
            return out;
        // Samples of one size say nothing of where they end: the count must
        // be the one expected here, or no more than the reference holds
        // between two pictures (a recorder may write less, as when it stops);
        // only the last stretch of the data may hold any.
        const uint32_t count = static_cast<uint32_t>(size / profile_.SampleSize);
        const uint32_t most = profile_.ChunkSamples.empty() ? 0 : profile_.ChunkSamples.back();
        if (!last && count != expected && count > most)
            return out;
        out.Ok = true;
        out.Count = count;
        return out;
    }
    if (profile_.Codec != TAudioCodec::Aac || size > MaxStretch())
        return out;
    std::string bytes;
    if (!data.Copy(from, static_cast<size_t>(size), bytes))
        return out;
    return SplitAac(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), expected);
}

TAudioSplit TAudioSplitter::SplitAac(const uint8_t* b, size_t size, uint32_t expected)
{
    TAudioSplit out;
    if (size < 2 || !Starts(b, std::min<size_t>(size, 256)))
        return out;
    const uint32_t largestChunk = profile_.ChunkSamples.empty() ? 64 : profile_.ChunkSamples.back();
    const uint32_t maxFrames = std::min<uint32_t>(std::max(largestChunk * 2 + 4, expected + 4), 2048);
    TLattice lattice;
    if (!Lattice(b, size, maxFrames, lattice))
        return out;
    // The number of frames: the one nearest to what is expected, else a
    // chunk size the reference uses.
    uint32_t best = 0;
    uint64_t bestRank = UINT64_MAX;
    for (uint32_t n = 1; n <= maxFrames; ++n) {
        if (!lattice.Reaches(0, n))
            continue;
        const bool usual = std::binary_search(profile_.ChunkSamples.begin(), profile_.ChunkSamples.end(), n);
        const uint64_t distance = expected ? (n > expected ? n - expected : expected - n) : 0;
        const uint64_t rank = distance * 4 + (usual ? 0 : 2);
        if (rank < bestRank) {
            bestRank = rank;
            best = n;
        }
    }
    if (best == 0)
        return out;
    // Two ways of about the same likelihood: the cheaper is taken, and the
    // caller is told.
    out.Uncertain = !lattice.Clear(0, best);
    out.Sizes = lattice.Sizes(0, best);
    if (out.Sizes.empty())
        return TAudioSplit{};
    lastGain_ = lattice.Gain[lattice.LastFrame(0, best)];
    out.Ok = true;
    out.Count = best;
    return out;
}

double TAudioSplitter::GainCost(int from, int to)
{
    // An encoder moves the global gain little from frame to frame; the head
    // of a frame that is none has any gain.
    if (from < 0 || to < 0)
        return 0;
    const double d = (from - to) / 8.0;
    return std::min(d * d, 4.0);
}

double TAudioSplitter::Cost(uint32_t size) const
{
    // How far a frame's size lies from the reference's usual size.
    const double r = std::log(double(std::max<uint32_t>(size, 1)) / profile_.TypicalFrame);
    return r * r;
}

bool TAudioSplitter::Lattice(const uint8_t* b, size_t size, uint32_t maxFrames, TLattice& lattice) const
{
    // The whole run must end as a frame ends.
    if (size < 2 || (profile_.CheckEnds && !AacFrameEnds(b + size)))
        return false;
    std::vector<uint32_t>& at = lattice.At;
    at.clear();
    std::vector<bool> endsBefore; // a frame may end where this one begins
    lattice.Gain.clear();
    for (size_t i = 0; i + 2 <= size; ++i) {
        TAacHead head;
        if (!Starts(b + i, std::min<size_t>(size - i, 256), &head))
            continue;
        at.push_back(static_cast<uint32_t>(i));
        lattice.Gain.push_back(head.Gain);
        endsBefore.push_back(!profile_.CheckEnds || (i >= 2 && AacFrameEnds(b + i)));
        if (at.size() > 20000)
            return false;
    }
    at.push_back(static_cast<uint32_t>(size));
    endsBefore.push_back(true);
    lattice.Gain.push_back(-1);
    const size_t C = at.size();
    const size_t stride = maxFrames + 1;
    if (uint64_t(C) * stride > (uint64_t(1) << 18))
        return false;
    lattice.Stride = stride;
    constexpr double None = 1e300;
    lattice.Best.assign(C * stride, None);
    lattice.Second.assign(C * stride, None);
    lattice.Next.assign(C * stride, 0);
    lattice.Best[(C - 1) * stride] = 0;
    // Bytes that look like frames almost everywhere (never real audio) could
    // make the search long: it gives up after a bounded amount of work.
    uint64_t work = 0;
    constexpr uint64_t MaxWork = uint64_t(1) << 21;
    for (size_t i = C - 1; i-- > 0;) {
        for (size_t j = i + 1; j < C && at[j] <= at[i] + profile_.MaxFrame; ++j) {
            if (at[j] < at[i] + profile_.MinFrame || !endsBefore[j])
                continue;
            const double cost = Cost(at[j] - at[i]) + GainCost(lattice.Gain[i], lattice.Gain[j]);
            // From the j-th place on there are at most C - 1 - j frames.
            const uint32_t reach = static_cast<uint32_t>(std::min<size_t>(maxFrames, C - j));
            work += reach;
            if (work > MaxWork)
                return false;
            for (uint32_t n = 0; n < reach; ++n) {
                const double first = lattice.Best[j * stride + n];
                if (first >= None)
                    continue;
                const double second = lattice.Second[j * stride + n];
                double& best = lattice.Best[i * stride + n + 1];
                double& runnerUp = lattice.Second[i * stride + n + 1];
                // Keep the two cheapest ways of reaching the end.
                for (const double c : {cost + first, second < None ? cost + second : None}) {
                    if (c < best) {
                        runnerUp = best;
                        best = c;
                        if (c == cost + first)
                            lattice.Next[i * stride + n + 1] = static_cast<uint32_t>(j);
                    } else if (c < runnerUp) {
                        runnerUp = c;
                    }
                }
            }
        }
    }
    return true;
}

bool TLattice::Reaches(size_t i, uint32_t n) const { return Best[i * Stride + n] < 1e300; }

bool TLattice::Clear(size_t i, uint32_t n) const
{
    // One way only, or one clearly more likely than any other.
    return Reaches(i, n) && Second[i * Stride + n] - Best[i * Stride + n] >= 1.0;
}

size_t TLattice::LastFrame(size_t i, uint32_t n) const
{
    for (; n > 1; --n)
        i = Next[i * Stride + n];
    return i;
}

std::vector<uint32_t> TLattice::Sizes(size_t i, uint32_t n) const
{
    std::vector<uint32_t> sizes;
    for (; n > 0; --n) {
        const size_t j = Next[i * Stride + n];
        if (j <= i || j >= At.size())
            return {};
        sizes.push_back(At[j] - At[i]);
        i = j;
    }
    if (i + 1 != At.size())
        return {};
    return sizes;
}

uint64_t TAudioSplitter::FindTail(TReader& data, uint64_t earliest, uint64_t end, uint32_t expected)
{
    if (expected == 0 || end <= earliest)
        return end;
    if (profile_.Codec == TAudioCodec::FixedSize) {
        const uint64_t bytes = uint64_t(expected) * profile_.SampleSize;
        return bytes < end - earliest ? end - bytes : end;
    }
    if (profile_.Codec != TAudioCodec::Aac)
        return end;
    const uint64_t reach = std::min<uint64_t>(end - earliest, uint64_t(expected) * profile_.MaxFrame);
    if (reach > MaxStretch())
        return end;
    std::string bytes;
    if (!data.Copy(end - reach, static_cast<size_t>(reach), bytes))
        return end;
    TLattice lattice;
    if (!Lattice(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), expected + 1, lattice))
        return end;
    // The place from which the rest splits into exactly the expected number
    // of frames, of the likeliest sizes; of about equally likely ones the
    // latest: cutting into the picture harms more than leaving audio bytes
    // at its end, since a decoder stops reading a picture when it is
    // complete.
    size_t chosen = lattice.At.size();
    double cost = 1e300;
    for (size_t i = lattice.At.size() - 1; i-- > 0;) {
        if (!lattice.Reaches(i, expected))
            continue;
        const double c = lattice.Best[i * lattice.Stride + expected] + GainCost(lastGain_, lattice.Gain[i]);
        if (c + 0.25 < cost) {
            cost = c;
            chosen = i;
        }
    }
    return chosen < lattice.At.size() ? end - reach + lattice.At[chosen] : end;
}

} // namespace repair
