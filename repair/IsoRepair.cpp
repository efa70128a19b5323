// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/IsoRepair.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "repair/Bytes.h"
#include "repair/Output.h"
#include "repair/Paths.h"

namespace repair {

namespace {

// Boxes that may stand before the media data and are copied as they are.
bool CopiedBeforeMedia(uint32_t type)
{
    switch (type) {
    case Fourcc("ftyp"): case Fourcc("free"): case Fourcc("skip"): case Fourcc("wide"): case Fourcc("uuid"):
    case Fourcc("pdin"): case Fourcc("pnot"): case Fourcc("junk"): case Fourcc("PICT"):
        return true;
    default:
        return false;
    }
}

// Boxes a writer puts at the top level after its media data.
bool FollowsMedia(uint32_t type)
{
    switch (type) {
    case Fourcc("moov"): case Fourcc("free"): case Fourcc("skip"): case Fourcc("udta"): case Fourcc("uuid"):
    case Fourcc("meta"): case Fourcc("wide"): case Fourcc("mdat"): case Fourcc("moof"): case Fourcc("mfra"):
        return true;
    default:
        return false;
    }
}

} // namespace

// Walks the top-level boxes once and fills `cut` with three things. The first is whether a usable
// movie box exists, meaning it parses and all its samples lie inside the file. The second is the
// major brand of the file-type box. The third is the span of the first media data box. Returns
// false only when no media data box chains from the start.
bool ReadCutIso(TReader& file, TCutIso& cut, std::string& why)
{
    cut = TCutIso{};
    const std::vector<TTopBox> boxes = ReadTopBoxes(file);
    // boxes.size() serves as "no media data box seen yet"; only the first mdat is taken.
    size_t media = boxes.size();
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (boxes[i].Type == Fourcc("mdat") && media == boxes.size())
            media = i;
        // A movie box that runs past the end is not read at all. Otherwise the file counts as
        // needing no repair only if the movie parses and its samples fit the file size. The reason
        // for a failure is dropped, since a cut file is expected to lack a movie.
        if (boxes[i].Type == Fourcc("moov") && !boxes[i].PastEnd) {
            TMovie movie;
            std::string ignored;
            if (ReadMovie(file, movie, ignored) && SamplesInside(movie, file.Size()))
                cut.HasMovie = true;
        }
        // At least 12 bytes: the 8-byte header plus the 4-byte major brand that starts at offset
        // 8.
        if (boxes[i].Type == Fourcc("ftyp") && !boxes[i].PastEnd && boxes[i].Size >= 12) {
            const uint8_t* p = file.Span(boxes[i].Offset + 8, 4);
            if (p)
                cut.Brand = Be32(p);
        }
    }
    // Without media data there is nothing to rebuild a movie around, so the file is declined.
    if (media == boxes.size()) {
        why = "it has no media data box";
        return false;
    }
    // Only boxes before the first mdat are kept, only of the copied types, only when whole, and
    // only up to 1 MiB (1048576 bytes) each. Anything else there, such as an old movie box, is
    // dropped.
    for (size_t i = 0; i < media; ++i)
        if (CopiedBeforeMedia(boxes[i].Type) && !boxes[i].PastEnd && boxes[i].Size <= (1u << 20))
            cut.Before.push_back(boxes[i]);
    const TTopBox& mdat = boxes[media];
    cut.MdatOffset = mdat.Offset;
    // HeaderSize is 8 for a plain header and 16 for a 64-bit size, so the payload starts right
    // after whichever was written.
    cut.PayloadStart = mdat.Offset + mdat.HeaderSize;
    cut.PayloadEnd = file.Size();
    // Here the payload is taken to reach the end of the file, because no trustworthy end was
    // written.
    if (mdat.ToEnd || mdat.PastEnd) {
        cut.Declared = false; // size 0 (never written), or the file was cut inside the media data
    } else if (media + 1 < boxes.size() && FollowsMedia(boxes[media + 1].Type)) {
        cut.PayloadEnd = mdat.Offset + mdat.Size;
        cut.Declared = true;
    } else if (mdat.Offset + mdat.Size == file.Size()) {
        cut.PayloadEnd = file.Size();
        cut.Declared = true; // cut exactly where the media data ends
    } else {
        // No box follows the declared end: the size is the one written when
        // recording began, and the media data goes on.
        cut.Declared = false;
    }
    return true;
}

// The audio the reference wrote after its last picture. Its AudioAfterVideo entry for
// ReferenceVideoSamples is cumulative, so the entry with the next smaller video count is
// subtracted. Example: entries 299→14000 and 300→14100 with 300 reference pictures give 100. The
// arguments are used only when there is no such entry.
uint32_t TReferenceModel::FinalAudio(uint32_t video, uint64_t audio) const
{
    const auto it = AudioAfterVideo.find(ReferenceVideoSamples);
    if (it == AudioAfterVideo.end())
        return ExpectedAudio(video, audio);
    // What the reference wrote after its last picture.
    const auto before = it == AudioAfterVideo.begin() ? AudioAfterVideo.end() : std::prev(it);
    return static_cast<uint32_t>(it->second - (before == AudioAfterVideo.end() ? 0 : before->second));
}

// How many audio samples should come next, given `video` pictures and `audio` audio samples so
// far. 0 means no expectation, which callers treat as "split freely".
uint32_t TReferenceModel::ExpectedAudio(uint32_t video, uint64_t audio) const
{
    if (AudioTrack < 0)
        return 0;
    // Before the reference's last picture, its own log is followed exactly. There is no answer
    // when the log has no entry at exactly this picture count, when it is not ahead of `audio`, or
    // when it is more than a million samples ahead.
    if (video + 1 < ReferenceVideoSamples) {
        // The reference's audio written by then, less what is here already.
        const auto it = AudioAfterVideo.find(video);
        if (it == AudioAfterVideo.end() || it->second <= audio || it->second - audio > 1e6)
            return 0;
        return static_cast<uint32_t>(it->second - audio);
    }
    // The reference's chunks put the audio written after `video` pictures
    // between these bounds; one whole number in between is the answer.
    const double at = video * AudioPerVideo;
    double target = std::ceil(at + AudioLeadLow - 1e-6);
    if (target > at + AudioLeadHigh + 1e-6)
        target = std::floor(at + (AudioLeadLow + AudioLeadHigh) / 2 + 0.5);
    if (target <= double(audio) || target - double(audio) > 1e6)
        return 0;
    return static_cast<uint32_t>(target - double(audio));
}

// Learns what a scan needs from a healthy recording. It takes the first video and first audio
// track that have samples and reads the video profile, which must succeed. The audio profile may
// fail: that only sets AudioUsable and AudioWhy, and true is still returned. When audio is
// present, it also replays the file's chunk order into AudioAfterVideo and the lead bounds that
// ExpectedAudio and FinalAudio use.
bool LearnReference(TReader& reference, TReferenceModel& model, std::string& why)
{
    model = TReferenceModel{};
    if (!ReadMovie(reference, model.Movie, why))
        return false;
    if (!SamplesInside(model.Movie, reference.Size())) {
        why = "its index points past its end";
        return false;
    }
    for (size_t i = 0; i < model.Movie.Tracks.size(); ++i) {
        const TTrack& t = model.Movie.Tracks[i];
        if (t.SampleCount == 0)
            continue;
        if (t.IsVideo() && model.VideoTrack < 0)
            model.VideoTrack = static_cast<int>(i);
        else if (t.IsAudio() && model.AudioTrack < 0)
            model.AudioTrack = static_cast<int>(i);
    }
    if (model.VideoTrack < 0) {
        why = "it has no video track";
        return false;
    }
    const TTrack& video = model.VideoTrackRef();
    if (!LearnVideoProfile(reference, video, model.Video, why))
        return false;
    model.VideoDuration = video.UsualDuration;
    if (model.VideoDuration == 0) {
        why = "its video samples have no duration";
        return false;
    }
    // Counted from the Samples vector, which the rhythm code compares against video sample counts.
    model.ReferenceVideoSamples = static_cast<uint32_t>(video.Samples.size());

    const TTrack* audio = model.AudioTrackRef();
    if (!audio)
        return true;
    model.AudioUsable = LearnAudioProfile(reference, model.Movie, *audio, model.Audio, model.AudioWhy);
    model.AudioDuration = audio->UsualDuration;
    if (model.AudioDuration == 0) {
        model.AudioUsable = false;
        model.AudioWhy = "its audio samples have no duration";
        return true;
    }
    // The order of the chunks in the file: after how many video samples
    // each audio chunk was written.
    struct TChunkAt {
        uint64_t Offset;
        bool Audio;
        uint32_t Samples;
    };
    // Both tracks' chunks sorted by file offset give the order in which the recorder wrote them.
    std::vector<TChunkAt> order;
    for (const TChunkRef& c : video.Chunks)
        order.push_back({c.Offset, false, c.Samples});
    for (const TChunkRef& c : audio->Chunks)
        order.push_back({c.Offset, true, c.Samples});
    std::sort(order.begin(), order.end(), [](const TChunkAt& a, const TChunkAt& b) { return a.Offset < b.Offset; });
    // Audio samples per video sample by time. Example: video 1001/30000 s against AAC 1024/48000 s
    // gives about 1.564.
    model.AudioPerVideo = (double(model.VideoDuration) / video.Timescale) /
        (double(model.AudioDuration) / audio->Timescale);
    uint32_t v = 0;
    uint64_t a = 0;
    std::vector<double> leads;
    for (const TChunkAt& c : order) {
        if (!c.Audio) {
            v += c.Samples;
            continue;
        }
        a += c.Samples;
        // Keyed by pictures written so far. A later audio chunk with the same picture count
        // overwrites the entry, so each key holds the cumulative audio by the time the next
        // picture chunk began.
        model.AudioAfterVideo[v] = a;
        // The first chunks and those after the last picture (the audio a
        // recorder writes when it stops) do not follow the rhythm.
        if (v > 0 && v < model.ReferenceVideoSamples)
            leads.push_back(double(a) - v * model.AudioPerVideo);
    }
    if (!leads.empty()) {
        model.AudioLeadLow = *std::min_element(leads.begin(), leads.end());
        model.AudioLeadHigh = *std::max_element(leads.begin(), leads.end());
    }
    return true;
}

// Walks [start, end) and sorts the bytes into video samples found by the finder, audio cut out by
// the splitter, and left-out ranges. `whole` says the media data ends where it was written: this
// lets open-ended samples count and selects FinalAudio for the last stretch. The model is passed
// by reference, but only its learned values are read here.
TScan ScanMediaData(TReader& cut, uint64_t start, uint64_t end, bool whole, TReferenceModel& model)
{
    TScan scan;
    end = std::min(end, cut.Size());
    TVideoFinder finder(model.Video, model.VideoTrackRef());
    std::optional<TAudioSplitter> splitter;
    if (model.AudioUsable)
        splitter.emplace(model.Audio);
    // Left-out audio still advances this count, so ExpectedAudio stays in step with the
    // reference's rhythm after a failure.
    uint64_t audioCount = 0; // audio samples up to here, found or left out

    // Adjacent ranges merge into one. The range list stops growing at MaxRanges, but LeftOutBytes
    // keeps counting every byte.
    auto leftOut = [&](uint64_t from, uint64_t to) {
        if (to <= from)
            return;
        scan.LeftOutBytes += to - from;
        if (!scan.LeftOut.empty() && scan.LeftOut.back().Offset + scan.LeftOut.back().Size == from)
            scan.LeftOut.back().Size += to - from;
        else if (scan.LeftOut.size() < TRepairResult::MaxRanges)
            scan.LeftOut.push_back({from, to - from});
    };
    // The size is narrowed to 32 bits; every call site first checks it is at most UINT32_MAX.
    auto addVideo = [&](uint64_t at, uint64_t size, const TVideoMatch& m) {
        TFoundVideo v;
        v.Offset = at;
        v.Size = static_cast<uint32_t>(size);
        v.Sync = m.Sync;
        v.HasSlice = m.HasSlice;
        v.Slice = m.Slice;
        scan.Video.push_back(v);
    };
    // For fixed-size audio, one entry holds the whole run: s.Count samples of SampleSize bytes
    // each. Otherwise there is one entry per frame at consecutive offsets, and each entry's Count
    // keeps its default.
    auto addAudio = [&](uint64_t at, const TAudioSplit& s) {
        if (model.Audio.Codec == TAudioCodec::FixedSize) {
            TFoundAudio a;
            a.Offset = at;
            a.Count = s.Count;
            a.Size = static_cast<uint32_t>(uint64_t(s.Count) * model.Audio.SampleSize);
            scan.Audio.push_back(a);
        } else {
            for (uint32_t size : s.Sizes) {
                TFoundAudio a;
                a.Offset = at;
                a.Size = size;
                scan.Audio.push_back(a);
                at += size;
            }
        }
        audioCount += s.Count;
    };
    auto video = [&]() { return static_cast<uint32_t>(scan.Video.size()); };

    uint64_t pos = start;
    // True at the start and after every skipped stretch, telling Match there is no preceding
    // sample to go by.
    bool afterGap = true;
    while (pos < end) {
        const TVideoMatch m = finder.Match(cut, pos, end, afterGap);
        if (m.Kind == TVideoMatch::Whole && !m.OpenEnd && m.Size > 0 && m.Size <= UINT32_MAX) {
            addVideo(pos, m.Size, m);
            pos += m.Size;
            afterGap = false;
            continue;
        }
        // An open-ended sample is taken when the finder calls it whole, or when the media data's
        // end is trusted. Audio is searched for from 16 bytes in, so the picture keeps at least
        // that much. Expectations use video() + 1 because this sample counts before its tail.
        if (m.OpenEnd && m.Size > 0 && m.Size <= UINT32_MAX && (m.Kind == TVideoMatch::Whole || whole)) {
            // The sample runs to the next one; audio the muxer wrote after it
            // is found at its end.
            const uint64_t spanEnd = pos + m.Size;
            uint64_t videoEnd = spanEnd;
            TAudioSplit tail;
            if (splitter) {
                const uint32_t expected = model.ExpectedAudio(video() + 1, audioCount);
                if (expected) {
                    const uint64_t t = splitter->FindTail(cut, pos + 16, spanEnd, expected);
                    if (t < spanEnd) {
                        tail = splitter->Split(cut, t, spanEnd, expected, false);
                        if (tail.Ok)
                            videoEnd = t;
                    }
                }
            }
            addVideo(pos, videoEnd - pos, m);
            // Only a tail that split moves the picture's end; otherwise the whole span stays
            // video.
            if (videoEnd < spanEnd) {
                ++scan.AudioStretches;
                addAudio(videoEnd, tail);
            }
            pos = spanEnd;
            afterGap = false;
            continue;
        }
        // A sample that runs past the data's end ends the scan; the rest is left out.
        if (m.Kind == TVideoMatch::CutShort) {
            scan.CutShort = true;
            leftOut(pos, end);
            break;
        }
        // Bytes that begin no video sample, up to the next one.
        uint64_t next = finder.FindNext(cut, pos + 1, end);
        if (!splitter) {
            leftOut(pos, next);
            pos = next;
            afterGap = true;
            continue;
        }
        // Every non-video stretch counts as an audio stretch; the count is taken back below when
        // the data merely ends inside it.
        ++scan.AudioStretches;
        // The last stretch of a recording whose media data ends where it
        // was written: what the recorder wrote when it stopped.
        const uint32_t expected = next == end && whole ? model.FinalAudio(video(), audioCount)
                                                       : model.ExpectedAudio(video(), audioCount);
        // The last argument tells the splitter that the stretch reaches the end of the data.
        TAudioSplit s = splitter->Split(cut, pos, next, expected, next == end);
        // Example: 1003 bytes of 4-byte samples keep 1000 and leave 3 out. When fewer bytes than
        // one sample remain, keep is 0, s stays failed, and the checks below apply.
        if (!s.Ok && next == end && !whole && model.Audio.Codec == TAudioCodec::FixedSize &&
            model.Audio.SampleSize > 0) {
            // The data ends inside an audio chunk: keep its whole samples.
            const uint64_t keep = (next - pos) / model.Audio.SampleSize * model.Audio.SampleSize;
            if (keep > 0)
                s = splitter->Split(cut, pos, pos + keep, 0, true);
            if (s.Ok) {
                addAudio(pos, s);
                leftOut(pos + keep, next);
                break;
            }
        }
        // Example: 1600 expected samples of 4 bytes take 6400 bytes of a 9000-byte stretch. The
        // remaining 2600 bytes are left out and the stretch counts as failed.
        if (!s.Ok && expected && model.Audio.Codec == TAudioCodec::FixedSize &&
            uint64_t(expected) * model.Audio.SampleSize < next - pos) {
            // Other bytes right after an audio chunk (pictures overwritten):
            // the chunk the reference's rhythm expects here is kept.
            const uint64_t keep = uint64_t(expected) * model.Audio.SampleSize;
            s = splitter->Split(cut, pos, pos + keep, expected, false);
            if (s.Ok) {
                addAudio(pos, s);
                ++scan.AudioFailed; // the rest of the stretch is no audio
                leftOut(pos + keep, next);
                pos = next;
                afterGap = true;
                continue;
            }
        }
        if (s.Ok) {
            addAudio(pos, s);
            scan.AudioUncertain += s.Uncertain;
        } else {
            // Only stretches that end before the data does, or whose end is trusted, count as
            // unsplittable.
            if (next < end || whole)
                ++scan.AudioFailed;
            else
                --scan.AudioStretches; // the data ends inside it: cut, not unsplittable
            // The skipped samples' time is added to the last audio sample found, so later audio
            // stays in sync with the pictures.
            if (expected && !scan.Audio.empty())
                scan.Audio.back().ExtraDuration += uint64_t(expected) * model.AudioDuration;
            audioCount += expected; // the samples left out still took their time
            leftOut(pos, next);
        }
        pos = next;
        afterGap = true;
    }
    return scan;
}

// ---- The new movie box -------------------------------------------------------

namespace {

// Builds nested boxes in one string. Open writes a zero size and the type and pushes the box's
// start; Close writes the real size of the innermost open box. Every Open therefore needs one
// Close, in reverse order. Out() lets ready-made boxes be appended inside the open ones.
class TBoxWriter {
public:
    explicit TBoxWriter(std::string& out) : out_(out) {}
    void Open(uint32_t type)
    {
        starts_.push_back(out_.size());
        AppendBe32(out_, 0);
        AppendBe32(out_, type);
    }
    void OpenFull(uint32_t type, uint8_t version, uint32_t flags)
    {
        Open(type);
        // A full box header: the version in the top byte, then the 24-bit flags.
        AppendBe32(out_, uint32_t(version) << 24 | (flags & 0xFFFFFF));
    }
    void Close()
    {
        const size_t start = starts_.back();
        starts_.pop_back();
        PutBe32(reinterpret_cast<uint8_t*>(&out_[start]), static_cast<uint32_t>(out_.size() - start));
    }
    std::string& Out() { return out_; }

private:
    std::string& out_;
    std::vector<size_t> starts_;
};

// The sample tables and times of one track of the new file.
struct TNewTrack {
    const TTrack* Reference = nullptr;
    std::vector<uint64_t> Offsets;    // in the new file
    std::vector<uint32_t> Sizes;      // per sample (empty: ConstantSize)
    uint32_t ConstantSize = 0;
    uint64_t Count = 0;               // samples
    std::vector<std::pair<uint32_t, uint32_t>> Durations; // runs of (count, duration)
    std::vector<int32_t> Composition;                     // per sample, or empty
    std::vector<uint32_t> SyncSamples;                    // 1-based; empty: all are sync
    bool AllSync = true;
    std::vector<std::pair<uint64_t, uint32_t>> Chunks;    // (offset, samples)
    uint64_t MediaDuration = 0;
    uint64_t ShownEnd = 0; // where the last sample shown ends, in composition time (0: MediaDuration)
    bool Edit = false;
    uint64_t EditEmpty = 0;
    int64_t EditMediaTime = 0;
};

// Extends the last (count, duration) run when the duration matches. Example: (100, 1024) plus 50
// of 1024 becomes (150, 1024), while adding 1 of 2048 starts a new run. A zero count changes
// nothing.
void AddDuration(TNewTrack& t, uint32_t count, uint32_t duration)
{
    if (count == 0)
        return;
    if (!t.Durations.empty() && t.Durations.back().second == duration)
        t.Durations.back().first += count;
    else
        t.Durations.emplace_back(count, duration);
    t.MediaDuration += uint64_t(count) * duration;
}

// A sample that starts exactly where the previous one ended joins its chunk. lastEnd starts at
// UINT64_MAX so the first sample always opens a chunk.
void AddChunkSample(TNewTrack& t, uint64_t offset, uint32_t samples, uint64_t& lastEnd, uint64_t size)
{
    if (!t.Chunks.empty() && lastEnd == offset)
        t.Chunks.back().second += samples;
    else
        t.Chunks.emplace_back(offset, samples);
    lastEnd = offset + size;
}

// How long the track is shown: from its edit's start to the end of the last
// sample shown.
uint64_t ShownDuration(const TNewTrack& t)
{
    // Example: with ShownEnd 30030 and EditMediaTime 2002, the track is shown for 28028. A
    // negative edit start counts as 0.
    const uint64_t end = t.ShownEnd ? t.ShownEnd : t.MediaDuration;
    const uint64_t start = uint64_t(std::max<int64_t>(t.EditMediaTime, 0));
    return end > start ? end - start : 0;
}

// Byte 8 is the full box's version. Its duration sits at v1 as 64 bits for version 1, or at v0 as
// 32 bits, clamped to UINT32_MAX, for version 0. Boxes too short to hold it are left as they are.
void PatchDuration(std::string& box, size_t v0, size_t v1, uint64_t duration)
{
    uint8_t* p = reinterpret_cast<uint8_t*>(box.data());
    if (box.size() < 12)
        return;
    if (p[8] == 1) {
        if (box.size() >= v1 + 8)
            PutBe64(p + v1, duration);
    } else if (box.size() >= v0 + 4) {
        PutBe32(p + v0, static_cast<uint32_t>(std::min<uint64_t>(duration, UINT32_MAX)));
    }
}

// Computed in long double and truncated. Example: 30030 at 30000 gives 1001 at 1000. A zero source
// scale gives 0.
uint64_t Rescale(uint64_t value, uint32_t from, uint32_t to)
{
    if (from == 0)
        return 0;
    return static_cast<uint64_t>(static_cast<long double>(value) * to / from);
}

// Writes one trak from the reference's own boxes. The track header and media header get new
// durations; the handler, minf headers and sample description are copied unchanged. Then the
// sample tables are built from `t`: stts, ctts when there are offsets, stss when not all samples
// are sync, stsc, stsz and stco or co64.
void WriteTrack(TBoxWriter& w, const TNewTrack& t, uint32_t movieTimescale)
{
    const TTrack& ref = *t.Reference;
    std::string& o = w.Out();
    const uint64_t editDuration = Rescale(ShownDuration(t), ref.Timescale, movieTimescale);
    w.Open(Fourcc("trak"));
    std::string tkhd = ref.Tkhd;
    // The track header's duration is in the movie's time scale and includes the empty edit before
    // the media.
    PatchDuration(tkhd, 28, 36, editDuration + t.EditEmpty);
    o += tkhd;
    if (t.Edit) {
        w.Open(Fourcc("edts"));
        // Version 1 of the edit list is used when any value needs more than 32 bits.
        const bool wide = editDuration > UINT32_MAX || t.EditEmpty > UINT32_MAX || t.EditMediaTime > INT32_MAX;
        w.OpenFull(Fourcc("elst"), wide ? 1 : 0, 0);
        AppendBe32(o, t.EditEmpty ? 2 : 1);
        auto entry = [&](uint64_t duration, int64_t mediaTime) {
            if (wide) {
                AppendBe64(o, duration);
                AppendBe64(o, static_cast<uint64_t>(mediaTime));
            } else {
                AppendBe32(o, static_cast<uint32_t>(duration));
                AppendBe32(o, static_cast<uint32_t>(static_cast<int32_t>(mediaTime)));
            }
            AppendBe32(o, 0x00010000); // rate 1.0
        };
        if (t.EditEmpty)
            entry(t.EditEmpty, -1);
        entry(editDuration, t.EditMediaTime);
        w.Close();
        w.Close();
    }
    w.Open(Fourcc("mdia"));
    std::string mdhd = ref.Mdhd;
    PatchDuration(mdhd, 24, 32, t.MediaDuration);
    o += mdhd;
    o += ref.Hdlr;
    w.Open(Fourcc("minf"));
    o += ref.MinfHeaders;
    w.Open(Fourcc("stbl"));
    o += ref.Stsd;

    w.OpenFull(Fourcc("stts"), 0, 0);
    AppendBe32(o, static_cast<uint32_t>(t.Durations.size()));
    for (const auto& [count, duration] : t.Durations) {
        AppendBe32(o, count);
        AppendBe32(o, duration);
    }
    w.Close();

    if (!t.Composition.empty()) {
        std::vector<std::pair<uint32_t, int32_t>> runs;
        for (int32_t c : t.Composition) {
            if (!runs.empty() && runs.back().second == c)
                ++runs.back().first;
            else
                runs.emplace_back(1, c);
        }
        w.OpenFull(Fourcc("ctts"), 0, 0);
        AppendBe32(o, static_cast<uint32_t>(runs.size()));
        for (const auto& [count, offset] : runs) {
            AppendBe32(o, count);
            AppendBe32(o, static_cast<uint32_t>(offset));
        }
        w.Close();
    }

    // Without a sync sample table every sample is sync, so the table is written only when some
    // sample is not.
    if (!t.AllSync) {
        w.OpenFull(Fourcc("stss"), 0, 0);
        AppendBe32(o, static_cast<uint32_t>(t.SyncSamples.size()));
        for (uint32_t s : t.SyncSamples)
            AppendBe32(o, s);
        w.Close();
    }

    w.OpenFull(Fourcc("stsc"), 0, 0);
    // A new run starts only where samples per chunk change. Example: chunks of 1, 1, 3, 3, 1
    // samples give (1, 1), (3, 3), (5, 1). Every chunk uses sample description 1.
    std::vector<std::pair<uint32_t, uint32_t>> runs; // first chunk, samples per chunk
    for (size_t i = 0; i < t.Chunks.size(); ++i)
        if (runs.empty() || runs.back().second != t.Chunks[i].second)
            runs.emplace_back(static_cast<uint32_t>(i + 1), t.Chunks[i].second);
    AppendBe32(o, static_cast<uint32_t>(runs.size()));
    for (const auto& [first, samples] : runs) {
        AppendBe32(o, first);
        AppendBe32(o, samples);
        AppendBe32(o, 1);
    }
    w.Close();

    w.OpenFull(Fourcc("stsz"), 0, 0);
    AppendBe32(o, t.ConstantSize);
    AppendBe32(o, static_cast<uint32_t>(t.Count));
    // A non-zero constant size stands for every sample, so no size table follows.
    if (t.ConstantSize == 0)
        for (uint32_t s : t.Sizes)
            AppendBe32(o, s);
    w.Close();

    bool wide = false;
    // A single offset past 32 bits switches the whole table to 64-bit offsets.
    for (const auto& c : t.Chunks)
        wide = wide || c.first > UINT32_MAX;
    w.OpenFull(wide ? Fourcc("co64") : Fourcc("stco"), 0, 0);
    AppendBe32(o, static_cast<uint32_t>(t.Chunks.size()));
    for (const auto& c : t.Chunks) {
        if (wide)
            AppendBe64(o, c.first);
        else
            AppendBe32(o, static_cast<uint32_t>(c.first));
    }
    w.Close();

    w.Close(); // stbl
    w.Close(); // minf
    w.Close(); // mdia
    w.Close(); // trak
}

// Composition offsets for the video samples found: from the H.264 or H.265
// picture order where every sample's slice header was read, else the reference's
// pattern repeated from each sync sample. Returns false when the samples are
// shown in decoding order.
bool VideoComposition(const TScan& scan, const TReferenceModel& model, std::vector<int32_t>& offsets,
                      int64_t& mediaTime)
{
    const TTrack& ref = model.VideoTrackRef();
    mediaTime = ref.HasEdit ? ref.EditMediaTime : 0;
    // A reference without composition offsets leaves `offsets` empty and mediaTime at its own edit
    // start.
    if (!ref.HasCompositionOffsets)
        return false;
    const uint32_t d = model.VideoDuration;
    // Picture order is used only for H.264 or H.265, and only when every found sample carries a
    // slice header.
    bool slices = model.Video.Codec == TVideoCodec::Avc || model.Video.Codec == TVideoCodec::Hevc;
    for (const TFoundVideo& v : scan.Video)
        slices = slices && v.HasSlice;
    if (slices) {
        TAvcPictureOrder order;
        for (const TFoundVideo& v : scan.Video)
            order.Add(v.Slice);
        std::vector<int32_t> frames;
        int32_t delay = 0;
        if (order.Offsets(frames, delay)) {
            offsets.resize(frames.size());
            for (size_t i = 0; i < frames.size(); ++i)
                offsets[i] = frames[i] * static_cast<int32_t>(d);
            // The reorder delay in frames becomes the edit's media start, so the first picture
            // shown starts the track.
            mediaTime = int64_t(delay) * d;
            return true;
        }
    }
    // The reference's offsets, sample by sample from its first sync sample.
    size_t first = 0;
    while (first < ref.Samples.size() && !ref.Samples[first].Sync)
        ++first;
    if (first >= ref.Samples.size())
        return false;
    // The pattern runs from the reference's first sync sample to its last sample and restarts at
    // each sync sample found. Past its end it wraps around through the modulo.
    const size_t period = ref.Samples.size() - first;
    offsets.resize(scan.Video.size());
    size_t k = 0;
    for (size_t i = 0; i < scan.Video.size(); ++i) {
        if (scan.Video[i].Sync)
            k = 0;
        offsets[i] = ref.Samples[first + (k % period)].CompositionOffset;
        ++k;
    }
    return true;
}

std::string CountText(uint64_t n, const std::string& one, const std::string& many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

// Repairs a cut recording. It declines when there is no media data or no reference, and reports
// NotNeeded when a usable movie is present. References are tried in the order given: each is
// learned, scanned against the media data, and tested for fit. The first that fits produces the
// output file and the result. Otherwise every refusal is joined into the reason.
TRepairResult RepairIso(const TRepairRequest& request)
{
    TRepairResult result;
    auto decline = [&](const std::string& why) { return NotRepaired(result, TRepairOutcome::Declined, why); };
    TFileSource source;
    std::string why;
    if (!source.Open(request.CutFile, why))
        return NotRepaired(result, TRepairOutcome::Failed, "the recovered file cannot be read: " + why);
    TReader cut(source);
    TCutIso layout;
    if (!ReadCutIso(cut, layout, why))
        return decline(why);
    if (layout.HasMovie) {
        result.Outcome = TRepairOutcome::NotNeeded;
        result.Reason = "it has a usable movie box";
        return result;
    }
    if (request.References.empty())
        return decline("no healthy recording with the same set-up was found on the card, and no reference was named");

    std::vector<std::string> refusals;
    for (const std::string& path : request.References) {
        TFileSource refSource;
        if (!refSource.Open(path, why)) {
            refusals.push_back(FileNameOf(path) + " cannot be read: " + why);
            continue;
        }
        TReader refReader(refSource);
        TReferenceModel model;
        if (!LearnReference(refReader, model, why)) {
            refusals.push_back(FileNameOf(path) + ": " + why);
            continue;
        }
        TScan scan = ScanMediaData(cut, layout.PayloadStart, layout.PayloadEnd, layout.Declared, model);
        // A read failure of the cut file ends the whole repair, not just this reference.
        if (cut.Failed())
            return NotRepaired(result, TRepairOutcome::Failed, "the recovered file could not be read to its end");
        // Does the reference fit? Most of the media data must be found as
        // its samples (audio that cannot be split counts with the video it
        // lies between).
        uint64_t found = 0;
        for (const TFoundVideo& v : scan.Video)
            found += v.Size;
        for (const TFoundAudio& a : scan.Audio)
            found += a.Size;
        const uint64_t payload = layout.PayloadEnd - layout.PayloadStart;
        // The share of the payload found as samples. When the reference's audio cannot be split,
        // that audio lies unfound among the pictures, so the share is scaled by the reference's
        // total bytes over its video bytes. Example: 45 % found with 1000 MB total and 900 MB
        // video gives 50 %.
        double share = payload ? double(found) / double(payload) : 0;
        if (model.AudioTrack >= 0 && !model.AudioUsable) {
            const uint64_t refVideo = model.VideoTrackRef().Bytes();
            uint64_t refAll = 0;
            for (const TTrack& t : model.Movie.Tracks)
                refAll += t.Bytes();
            if (refVideo > 0)
                share = share * double(refAll) / double(refVideo);
        }
        // A fit needs at least two video samples and at least half the media data.
        if (scan.Video.size() < 2 || share < 0.5) {
            refusals.push_back(FileNameOf(path) + " does not fit the media data (" +
                               CountText(scan.Video.size(), "video sample", "video samples") + ", " +
                               std::to_string(static_cast<int>(std::min(share, 1.0) * 100)) + " % of it found)");
            continue;
        }

        // Audio: kept when nearly every stretch between pictures split into
        // samples.
        bool audio = model.AudioUsable && !scan.Audio.empty();
        if (model.AudioTrack >= 0 && !model.AudioUsable) {
            result.AudioLeftOut = true;
            result.AudioNote = "audio left out: " + model.AudioWhy;
        } else if (model.AudioUsable && (scan.AudioFailed + scan.AudioUncertain) * 10 > scan.AudioStretches) {
            audio = false;
            result.AudioLeftOut = true;
            result.AudioNote = "audio left out: " + std::to_string(scan.AudioFailed + scan.AudioUncertain) + " of " +
                std::to_string(scan.AudioStretches) + " stretches could not be told apart into samples";
        } else if (model.AudioUsable && scan.Audio.empty()) {
            result.AudioLeftOut = true;
            result.AudioNote = "audio left out: none found between the pictures";
        }

        // The new file: the boxes before the media data, the media data up
        // to the last sample kept, the new movie box.
        uint64_t keepEnd = layout.PayloadStart;
        for (const TFoundVideo& v : scan.Video)
            keepEnd = std::max<uint64_t>(keepEnd, v.Offset + v.Size);
        if (audio)
            for (const TFoundAudio& a : scan.Audio)
                keepEnd = std::max<uint64_t>(keepEnd, a.Offset + a.Size);
        uint64_t before = 0;
        for (const TTopBox& b : layout.Before)
            before += b.Size;
        const uint64_t payloadSize = keepEnd - layout.PayloadStart;
        // An 8-byte header when the box size fits 32 bits; otherwise a 16-byte header with a
        // 64-bit size.
        const uint64_t header = payloadSize + 8 <= UINT32_MAX ? 8 : 16;
        const uint64_t newStart = before + header;
        // Maps an offset in the cut file to the new file, where the payload starts after the
        // copied boxes and the new header.
        auto moved = [&](uint64_t offset) { return offset - layout.PayloadStart + newStart; };

        const TTrack& vref = model.VideoTrackRef();
        TNewTrack vt;
        vt.Reference = &vref;
        vt.Count = scan.Video.size();
        uint64_t lastEnd = UINT64_MAX;
        for (size_t i = 0; i < scan.Video.size(); ++i) {
            const TFoundVideo& v = scan.Video[i];
            vt.Sizes.push_back(v.Size);
            AddChunkSample(vt, moved(v.Offset), 1, lastEnd, v.Size);
            if (v.Sync)
                vt.SyncSamples.push_back(static_cast<uint32_t>(i + 1));
            else
                vt.AllSync = false;
        }
        // A reference without a sync table gets none in the new file either.
        if (!vref.HasSyncTable)
            vt.AllSync = true;
        AddDuration(vt, static_cast<uint32_t>(scan.Video.size()), model.VideoDuration);
        int64_t mediaTime = 0;
        // The return value is not needed: Composition stays empty when the samples are shown in
        // decoding order.
        VideoComposition(scan, model, vt.Composition, mediaTime);
        vt.Edit = vref.HasEdit || mediaTime != 0;
        vt.EditEmpty = vref.EditEmpty;
        vt.EditMediaTime = mediaTime;
        // ShownEnd is the latest point any sample is still shown: decode time plus offset plus one
        // duration, clamped at 0. Example: d = 1001, i = 2 and offset 2002 give 5005.
        for (size_t i = 0; i < vt.Composition.size(); ++i)
            vt.ShownEnd = std::max<uint64_t>(
                vt.ShownEnd, uint64_t(std::max<int64_t>(0, int64_t(i) * model.VideoDuration + vt.Composition[i])) +
                    model.VideoDuration);

        std::vector<TNewTrack> tracks{vt};
        uint64_t audioSamples = 0;
        if (audio) {
            const TTrack& aref = *model.AudioTrackRef();
            TNewTrack at;
            at.Reference = &aref;
            lastEnd = UINT64_MAX;
            const bool fixed = model.Audio.Codec == TAudioCodec::FixedSize;
            at.ConstantSize = fixed ? model.Audio.SampleSize : 0;
            for (const TFoundAudio& a : scan.Audio) {
                AddChunkSample(at, moved(a.Offset), a.Count, lastEnd, a.Size);
                if (!fixed)
                    at.Sizes.push_back(a.Size);
                at.Count += a.Count;
                // A sample carrying skipped audio time gets it on its last sample. Example:
                // AudioDuration 1024 and ExtraDuration 3072 make that sample last 4096.
                if (a.ExtraDuration && a.Count > 0) {
                    AddDuration(at, a.Count - 1, model.AudioDuration);
                    const uint64_t last = model.AudioDuration + a.ExtraDuration;
                    AddDuration(at, 1, static_cast<uint32_t>(std::min<uint64_t>(last, UINT32_MAX)));
                } else {
                    AddDuration(at, a.Count, model.AudioDuration);
                }
            }
            at.Edit = aref.HasEdit;
            at.EditEmpty = aref.EditEmpty;
            at.EditMediaTime = aref.EditMediaTime;
            audioSamples = at.Count;
            tracks.push_back(std::move(at));
        }

        std::string moov;
        TBoxWriter w(moov);
        w.Open(Fourcc("moov"));
        std::string mvhd = model.Movie.Mvhd;
        // The movie lasts as long as its longest shown track plus that track's empty edit, in the
        // movie's time scale. The next track ID follows the largest reference ID.
        uint64_t longest = 0;
        uint32_t nextId = 1;
        for (const TNewTrack& t : tracks) {
            const uint64_t media = ShownDuration(t);
            longest = std::max(longest, Rescale(media, t.Reference->Timescale, model.Movie.Timescale) + t.EditEmpty);
            nextId = std::max(nextId, t.Reference->TrackId + 1);
        }
        PatchDuration(mvhd, 24, 32, longest);
        // The last 4 bytes of the movie header are written with the next track ID.
        if (mvhd.size() >= 12)
            PutBe32(reinterpret_cast<uint8_t*>(mvhd.data()) + mvhd.size() - 4, nextId);
        moov += mvhd;
        for (const TNewTrack& t : tracks)
            WriteTrack(w, t, model.Movie.Timescale);
        w.Close();

        TRepairOutput out;
        if (!out.Create(request.OutputFile, why))
            return NotRepaired(result, TRepairOutcome::Failed, why);
        bool ok = true;
        // The boxes are copied at their original sizes, which is what newStart assumed.
        for (const TTopBox& b : layout.Before)
            ok = ok && out.Copy(source, b.Offset, b.Size, why);
        std::string mdat;
        if (header == 8) {
            AppendBe32(mdat, static_cast<uint32_t>(payloadSize + 8));
            AppendBe32(mdat, Fourcc("mdat"));
        } else {
            AppendBe32(mdat, 1);
            AppendBe32(mdat, Fourcc("mdat"));
            AppendBe64(mdat, payloadSize + 16);
        }
        // Written in order: the copied boxes, the new mdat header, the payload up to keepEnd, then
        // the movie box. The first failure stops the rest.
        ok = ok && out.Write(mdat) && out.Copy(source, layout.PayloadStart, payloadSize, why) && out.Write(moov);
        if (!ok && why.empty())
            why = out.Error();
        // A partly written output is discarded, never left as a result.
        if (!ok || !out.Finish()) {
            out.Discard();
            return NotRepaired(result, TRepairOutcome::Failed, why.empty() ? out.Error() : why);
        }

        result.Outcome = TRepairOutcome::Repaired;
        result.Reference = path;
        result.VideoSamples = scan.Video.size();
        result.AudioSamples = audioSamples;
        result.OutputBytes = out.Written();
        result.LeftOut = scan.LeftOut;
        result.LeftOutBytes = scan.LeftOutBytes;
        std::string note = "repaired with the set-up of " + FileNameOf(path) + ": " +
            CountText(result.VideoSamples, "video sample", "video samples");
        if (audio)
            note += " and " + CountText(audioSamples, "audio sample", "audio samples");
        if (result.LeftOutBytes)
            note += "; " + SizeText(result.LeftOutBytes) + " in " + CountText(scan.LeftOut.size(), "stretch", "stretches") +
                " left out (first at byte " + std::to_string(scan.LeftOut.front().Offset) + ")";
        if (scan.CutShort)
            note += "; the last sample was cut short";
        if (result.AudioLeftOut)
            note += "; " + result.AudioNote;
        if (!result.AudioLeftOut && scan.AudioFailed)
            note += "; audio of " + CountText(scan.AudioFailed, "stretch", "stretches") + " between pictures left out";
        if (!result.AudioLeftOut && scan.AudioUncertain)
            note += "; " + CountText(scan.AudioUncertain, "audio stretch", "audio stretches") +
                " split into frames by their likely sizes";
        result.Note = note;
        return result;
    }
    // No reference fitted: every reason is joined with "; " for the decline.
    std::string joined;
    for (const std::string& r : refusals)
        joined += (joined.empty() ? "" : "; ") + r;
    return decline("no reference fits: " + joined);
}

} // namespace repair
