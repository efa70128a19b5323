// SPDX-License-Identifier: GPL-3.0-or-later
// The ISO walker checks the media data against the movie box's sample
// tables: real recordings (H.264, H.265, Motion-JPEG, MPEG-4 part 2 from
// ffmpeg and GStreamer, the movie box before or after the media data) pass
// the check whole, break where their media data was overwritten, and claim
// the sectors of their media data by what the tables say stands there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ContainerRecordings.h"
#include "WalkHelpers.h"
#include "WalkerChecks.h"

namespace {

// The recordings whose video samples the walker can check.
const char* const Checked[] = {
    "ff.mov", "ff.mp4", "ff-fast.mp4", "ff.3gp", "ff.3g2", "ff.m4v", "g.mov", "ff-h264.mov",
    "ff-h264-fast.mp4", "ff-hevc.mp4", "ff-hevc-fast.mp4", "ff-mjpeg-fast.mov", "ff-mjpeg.mov", "g-h264.mp4",
    "g-hevc.mp4", "g-mjpeg-fast.mov",
};

uint32_t Be32At(const std::string& s, size_t at)
{
    const auto* p = reinterpret_cast<const uint8_t*>(s.data()) + at;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct TLayout {
    size_t MediaBegin = 0, MediaEnd = 0; // payload of the largest media data box
    bool MovieFirst = false;             // the movie box comes before it
};

// Where the top-level boxes of a test file put the media data.
TLayout Layout(const std::string& f)
{
    TLayout l;
    bool movie = false;
    for (size_t at = 0; at + 8 <= f.size();) {
        uint64_t size = Be32At(f, at), header = 8;
        if (size == 1) {
            size = uint64_t(Be32At(f, at + 8)) << 32 | Be32At(f, at + 12);
            header = 16;
        }
        if (size < header || at + size > f.size())
            break;
        if (f.compare(at + 4, 4, "moov") == 0)
            movie = true;
        if (f.compare(at + 4, 4, "mdat") == 0 && size - header > l.MediaEnd - l.MediaBegin) {
            l.MediaBegin = at + header;
            l.MediaEnd = at + size;
            l.MovieFirst = movie;
        }
        at += size;
    }
    return l;
}

// Where a JPEG image begins (an SOI and a marker) in b[From, To).
std::vector<size_t> ImageStarts(const uint8_t* b, size_t From, size_t To)
{
    std::vector<size_t> starts;
    for (size_t at = From; at + 3 < To; ++at)
        if (b[at] == 0xFF && b[at + 1] == 0xD8 && b[at + 2] == 0xFF)
            starts.push_back(at);
    return starts;
}

struct TRun {
    TWalkResult Result;
    uint64_t Declared = 0;
};

// Walks Bytes in pieces, the walker reading back from them when ReadBack.
TRun WalkAll(const char* Family, const std::string& Bytes, size_t Piece, bool ReadBack)
{
    auto w = MakeStructureWalker(Family);
    const TBytesReadBack source(Bytes);
    if (ReadBack)
        w->SetReadBack(&source);
    const auto* b = reinterpret_cast<const uint8_t*>(Bytes.data());
    TRun run;
    run.Result.State = TWalkState::Continues;
    for (size_t pos = 0; pos < Bytes.size() && run.Result.State == TWalkState::Continues; pos += Piece)
        run.Result = w->Feed(b + pos, std::min(Piece, Bytes.size() - pos));
    run.Result = w->Finish();
    run.Declared = w->DeclaredEnd();
    return run;
}

class SampleTables : public WalkerRecordings {};

TEST_F(SampleTables, WholeRecordingsPassTheCheck)
{
    for (const char* name : Checked) {
        const std::string f = Bytes(name);
        if (f.empty())
            continue;
        for (size_t piece : {size_t(512), size_t(13)}) {
            SCOPED_TRACE(std::string(name) + " in pieces of " + std::to_string(piece));
            const TRun run = WalkAll("isobmff", f + Zeros(4096), piece, true);
            EXPECT_EQ(StateName(run.Result.State), "Ended");
            EXPECT_EQ(run.Result.Offset, f.size());
            EXPECT_TRUE(run.Result.Marked);
        }
    }
}

// Sectors in the middle of the media data overwritten (by zeros, or by other
// bytes): the file breaks at the first sample or NAL unit there, whether the
// walker checks the samples as they come (movie box first) or reads them
// back once the movie box is read (movie box last). Without bytes to read
// back, a file whose movie box comes last cannot be checked.
TEST_F(SampleTables, OverwrittenMediaDataBreaksWhereItWasOverwritten)
{
    for (const char* name : Checked) {
        const std::string f = Bytes(name);
        if (f.empty())
            continue;
        const TLayout l = Layout(f);
        ASSERT_GT(l.MediaEnd, l.MediaBegin) << name;
        const size_t length = std::min<size_t>(16384, (l.MediaEnd - l.MediaBegin) / 2) / 512 * 512;
        const size_t from = ((l.MediaBegin + l.MediaEnd) / 2 - length / 2) / 512 * 512;
        ASSERT_GT(length, 0u) << name;
        for (const std::string& fill : {Zeros(length), Junk(length, 21)}) {
            SCOPED_TRACE(std::string(name) + ": " + std::to_string(length) + " bytes from " + std::to_string(from) +
                         (fill[0] == 0 && fill[1] == 0 ? " zeroed" : " replaced"));
            std::string damaged = f;
            damaged.replace(from, length, fill);
            const TRun run = WalkAll("isobmff", damaged, 512, true);
            EXPECT_EQ(StateName(run.Result.State), "Broken");
            EXPECT_GE(run.Result.Offset, from);
            EXPECT_LT(run.Result.Offset, from + length);
            EXPECT_EQ(run.Declared, f.size()) << "the boxes still declare the whole file";
            if (!l.MovieFirst) {
                const TRun blind = WalkAll("isobmff", damaged, 512, false);
                EXPECT_EQ(StateName(blind.Result.State), "Ended");
            }
        }
    }
}

// Where ffprobe says each video sample of a file lies; empty without ffprobe.
std::vector<size_t> VideoSamples(const std::string& path)
{
    std::vector<size_t> out;
    FILE* p = popen(("ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 '" + path + "'").c_str(),
                    "r");
    if (!p)
        return out;
    char line[64];
    while (std::fgets(line, sizeof line, p))
        out.push_back(std::strtoull(line, nullptr, 10));
    pclose(p);
    std::sort(out.begin(), out.end());
    return out;
}

// A NAL unit header made invalid (its forbidden bit set) while every length
// stays right: the file breaks at that sample.
TEST_F(SampleTables, InvalidNalHeaderBreaksItsSample)
{
    for (const char* name : {"ff-h264-fast.mp4", "ff-h264.mov", "ff-hevc-fast.mp4", "g-hevc.mp4"}) {
        const std::string f = Bytes(name);
        if (f.empty())
            continue;
        const std::vector<size_t> samples = VideoSamples(Path(name));
        if (samples.size() < 10)
            GTEST_SKIP() << "ffprobe is missing or found too few samples";
        const size_t at = samples[samples.size() / 2];
        SCOPED_TRACE(std::string(name) + ": the sample at " + std::to_string(at));
        std::string damaged = f;
        damaged[at + 4] = static_cast<char>(damaged[at + 4] | 0x80);
        const TRun run = WalkAll("isobmff", damaged, 512, true);
        EXPECT_EQ(StateName(run.Result.State), "Broken");
        EXPECT_EQ(run.Result.Offset, at);
    }
}

// A Motion-JPEG movie whose movie box comes first, followed by stale zeros:
// every sector of its media data is claimed, by the next sample's start
// (another JPEG image must begin there, other bytes are refused) or by the
// media data's end, where the file may end whatever follows. Where an image
// begins, a start detected there is the file's own at once.
TEST_F(SampleTables, MotionJpegBeforeStaleZerosIsClaimedToItsEnd)
{
    for (const char* name : {"ff-mjpeg-fast.mov", "g-mjpeg-fast.mov"}) {
        const std::string f = Bytes(name);
        if (f.empty())
            continue;
        SCOPED_TRACE(name);
        const TLayout l = Layout(f);
        ASSERT_TRUE(l.MovieFirst);
        const std::string medium = f + Zeros(65536);
        const auto* b = reinterpret_cast<const uint8_t*>(medium.data());
        const std::string other = Junk(512, 3);
        auto w = MakeStructureWalker("isobmff");
        for (size_t pos = 0; pos < f.size(); pos += 512) {
            if (pos > l.MediaBegin) {
                const TClaim c = w->Claim(pos, b + pos, 512);
                ASSERT_NE(c.Kind, TClaim::NotClaimed) << "sector " << pos;
                if (c.Kind == TClaim::CheckAhead) {
                    ASSERT_LE(c.CheckAt, l.MediaEnd);
                    EXPECT_TRUE(w->ConfirmAt(c.CheckAt, b + c.CheckAt, 512)) << "claim at " << pos;
                    if (c.CheckAt < l.MediaEnd) {
                        EXPECT_FALSE(w->ConfirmAt(c.CheckAt, reinterpret_cast<const uint8_t*>(other.data()), 512))
                            << "claim at " << pos << " checked at " << c.CheckAt;
                    }
                }
            }
            ASSERT_EQ(w->Feed(b + pos, std::min<size_t>(512, f.size() - pos)).State, TWalkState::Continues);
        }
        const TWalkResult r = w->Feed(b + f.size(), 512);
        EXPECT_EQ(StateName(r.State), "Ended");
        EXPECT_EQ(r.Offset, f.size());

        // Each image's start (an SOI and a marker) as the point a start is detected.
        auto v = MakeStructureWalker("isobmff");
        size_t fed = 0, images = 0;
        for (const size_t at : ImageStarts(b, l.MediaBegin, l.MediaEnd)) {
            ASSERT_EQ(v->Feed(b + fed, at - fed).State, TWalkState::Continues);
            fed = at;
            EXPECT_EQ(v->Claim(at, b + at, 512).Kind, TClaim::Claimed) << "an image at " << at;
            EXPECT_EQ(v->Claim(at, reinterpret_cast<const uint8_t*>(other.data()), 512).Kind, TClaim::NotClaimed)
                << "other bytes at " << at;
            ++images;
        }
        EXPECT_GE(images, 20u);
    }
}

// A Motion-JPEG recording whose movie box was never written: cut before it
// (the media data box has its size, and stale bytes follow it), or with the
// media data box's size still 0 (the recorder was killed). Each image in the
// media data is one of its frames, claimed at once by its frame header,
// whatever follows the box; an image of another size, or other bytes, is not.
TEST_F(SampleTables, MotionJpegWithoutMovieBoxClaimsItsFrames)
{
    const std::string stale = Junk(65536, 17);
    for (const char* name : {"g.mov", "ff-mjpeg.mov"})
      for (const size_t sound : {size_t(0), size_t(8192)}) { // a first chunk of sound before the first image
        std::string f = Bytes(name);
        if (f.empty())
            continue;
        if (sound > 0) {
            const TLayout plain = Layout(f);
            f.insert(plain.MediaBegin, Junk(sound, 5));
            const uint32_t size = Be32At(f, plain.MediaBegin - 8) + uint32_t(sound);
            for (int k = 0; k < 4; ++k)
                f[plain.MediaBegin - 8 + k] = static_cast<char>(size >> (24 - 8 * k));
        }
        const TLayout l = Layout(f);
        ASSERT_FALSE(l.MovieFirst) << name;
        const size_t image = l.MediaBegin + sound; // the first image
        // The first image with another width in its frame header.
        std::string wider = f.substr(image, 512);
        for (size_t i = 2; i + 8 < wider.size(); ++i)
            if (static_cast<uint8_t>(wider[i]) == 0xFF && static_cast<uint8_t>(wider[i + 1]) == 0xC0) {
                wider[i + 8] = static_cast<char>(wider[i + 8] + 16);
                break;
            }
        ASSERT_NE(wider, f.substr(image, 512));
        for (const bool killed : {false, true}) {
            SCOPED_TRACE(std::string(name) + (killed ? ", media data of size 0" : ", cut before its movie box") +
                         (sound > 0 ? ", sound first" : ""));
            std::string medium = f.substr(0, l.MediaEnd) + stale;
            if (killed)
                medium.replace(l.MediaBegin - 8, 4, std::string(4, '\0'));
            const auto* b = reinterpret_cast<const uint8_t*>(medium.data());
            auto w = MakeStructureWalker("isobmff");
            size_t fed = 0, images = 0;
            for (const size_t at : ImageStarts(b, image + 1, l.MediaEnd)) {
                ASSERT_EQ(w->Feed(b + fed, at - fed).State, TWalkState::Continues);
                fed = at;
                EXPECT_EQ(w->Claim(at, b + at, 512).Kind, TClaim::Claimed) << "an image at " << at;
                EXPECT_NE(w->Claim(at, reinterpret_cast<const uint8_t*>(wider.data()), 512).Kind, TClaim::Claimed)
                    << "a wider image at " << at;
                EXPECT_NE(w->Claim(at, b + l.MediaEnd, 512).Kind, TClaim::Claimed) << "other bytes at " << at;
                ++images;
            }
            EXPECT_GE(images, 20u);
            // An image where the media data box ends is another file's,
            // unless the box runs to the end of the file.
            ASSERT_EQ(w->Feed(b + fed, l.MediaEnd - fed).State, TWalkState::Continues);
            EXPECT_EQ(w->Claim(l.MediaEnd, b + image, 512).Kind, killed ? TClaim::Claimed : TClaim::NotClaimed);
            w->Feed(b + l.MediaEnd, medium.size() - l.MediaEnd);
            const TWalkResult r = w->Finish();
            if (killed) {
                EXPECT_EQ(StateName(r.State), "Unknown");
            } else {
                EXPECT_EQ(StateName(r.State), "Broken");
                EXPECT_EQ(r.Offset, l.MediaEnd);
            }
        }
    }
}

// The first part of a file whose movie box comes last, followed by other
// bytes (the rest lies elsewhere): the media data box's size reaches into
// those bytes and the movie box never comes. Where the media data begins with
// length-prefixed NAL units, they are followed (past the audio chunks between
// them) to where they stop: the break is placed there, near the cut, rather
// than at the end the media data box declares.
TEST_F(SampleTables, FirstPieceBeforeForeignBytesBreaksWhereTheVideoStops)
{
    const std::string other = Bytes("ff.avi") + Junk(300000, 5);
    for (const char* name : {"ff-h264.mov", "ff-hevc.mp4", "g-h264.mp4", "g-hevc.mp4"}) {
        const std::string f = Bytes(name);
        if (f.empty() || other.size() < 300000)
            continue;
        const TLayout l = Layout(f);
        ASSERT_FALSE(l.MovieFirst) << name;
        for (const size_t cut : {(l.MediaBegin + (l.MediaEnd - l.MediaBegin) * 2 / 5) / 512 * 512,
                                 (l.MediaBegin + (l.MediaEnd - l.MediaBegin) * 3 / 4) / 512 * 512}) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            const std::string spliced = f.substr(0, cut) + other;
            const TRun run = WalkAll("isobmff", spliced, 512, true);
            EXPECT_EQ(StateName(run.Result.State), "Broken");
            EXPECT_GE(run.Result.Offset + 16384, cut);
            EXPECT_LE(run.Result.Offset, cut + 16384);
            // Without the bytes to follow the units, the break stays where
            // the box's size led.
            const TRun blind = WalkAll("isobmff", spliced, 512, false);
            EXPECT_EQ(StateName(blind.Result.State), "Broken");
            EXPECT_GE(blind.Result.Offset, l.MediaEnd);
        }
    }
    // MPEG-4 part 2 holds no NAL units: nothing to follow.
    const std::string mp4 = Bytes("ff.mp4");
    if (!mp4.empty()) {
        const TLayout l = Layout(mp4);
        const size_t cut = (l.MediaBegin + l.MediaEnd) / 2 / 512 * 512;
        const TRun run = WalkAll("isobmff", mp4.substr(0, cut) + other, 512, true);
        EXPECT_EQ(StateName(run.Result.State), "Broken");
        EXPECT_GE(run.Result.Offset, l.MediaEnd);
    }
}

// A maker's box after the movie (Samsung appends "sefd") is part of the
// file; bytes after a whole file that merely look like a box begun never
// make it damaged.
TEST_F(SampleTables, TrailingBoxIsKeptWhenWholeAndLeftOutWhenNot)
{
    for (const char* name : {"ff.mp4", "ff-h264-fast.mp4", "g-mjpeg-fast.mov"}) {
        const std::string f = Bytes(name);
        if (f.empty())
            continue;
        SCOPED_TRACE(name);
        const std::string sefd = std::string("\x00\x00\x00\xD0sefd", 8) + Junk(200, 9);
        TRun run = WalkAll("isobmff", f + sefd + Zeros(4096), 512, true);
        EXPECT_EQ(StateName(run.Result.State), "Ended");
        EXPECT_EQ(run.Result.Offset, f.size() + 208);
        EXPECT_TRUE(run.Result.Marked);
        // A box header whose size runs past the bytes there are.
        run = WalkAll("isobmff", f + std::string("\x00\x01\x00\x00sefd", 8) + Junk(3000, 9), 512, true);
        EXPECT_EQ(StateName(run.Result.State), "Ended");
        EXPECT_EQ(run.Result.Offset, f.size());
    }
}

// Unreadable sectors inside media data checked as it comes: the samples
// after them are checked as before, and the file still ends at its size.
TEST_F(SampleTables, UnreadSectorsInsideMediaDataArePassedOver)
{
    for (const char* name : {"ff-fast.mp4", "ff-h264-fast.mp4", "ff-mjpeg-fast.mov", "g-mjpeg-fast.mov"}) {
        const std::string f = Bytes(name);
        if (f.empty())
            continue;
        const TLayout l = Layout(f);
        const size_t from = (l.MediaBegin + l.MediaEnd) / 2 / 512 * 512, length = 4096;
        for (const bool damaged : {false, true}) {
            SCOPED_TRACE(std::string(name) + (damaged ? ", the sector after the gap overwritten" : ""));
            std::string bytes = f;
            if (damaged)
                bytes.replace(from + length, 16384, Zeros(16384));
            auto w = MakeStructureWalker("isobmff");
            ASSERT_TRUE(FeedSectors(*w, bytes, 0, from));
            EXPECT_EQ(StateName(w->Skip(length).State), "Continues");
            FeedSectors(*w, bytes, from + length, bytes.size());
            const TWalkResult r = w->Finish();
            if (damaged) {
                EXPECT_EQ(StateName(r.State), "Broken");
                EXPECT_GE(r.Offset, from + length);
            } else {
                EXPECT_EQ(StateName(r.State), "Ended");
                EXPECT_EQ(r.Offset, f.size());
            }
        }
    }
}

} // namespace
