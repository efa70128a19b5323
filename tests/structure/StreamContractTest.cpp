// SPDX-License-Identifier: GPL-3.0-or-later
// What the run relies on from the stream and image walkers, on real files: a
// copy taken mid-file walks as the original; an end is marked only where the
// format marks it (an end code, EOI, IEND), never by a stream that merely
// stops, and never after bytes that could not be read hid the mark;
// unreadable sectors are passed over where the format allows; another
// recording's middle is no continuation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MediaSamples.h"
#include "WalkerChecks.h"

namespace {

const uint8_t* U8(const std::string& s, size_t at = 0)
{
    return reinterpret_cast<const uint8_t*>(s.data()) + at;
}

std::string Zeros(size_t n) { return std::string(n, '\0'); }

// Feeds Bytes[From, To) in sectors; whether the walk still goes on.
bool FeedRange(TStructureWalker& w, const std::string& Bytes, size_t From, size_t To)
{
    TWalkResult r;
    for (size_t pos = From; pos < To; pos += 512)
        r = w.Feed(U8(Bytes, pos), std::min<size_t>(512, To - pos));
    return r.State == TWalkState::Continues;
}

class StreamContract : public ::testing::TestWithParam<TMediaSample> {
protected:
    void SetUp() override
    {
        bytes_ = SampleBytes(GetParam());
        if (bytes_.empty())
            GTEST_SKIP() << GetParam().Tool << " is missing or could not make " << GetParam().File;
        family_ = GetParam().Family;
    }
    std::string bytes_, family_;
};

TEST_P(StreamContract, CopyTakenMidFileWalksAsTheOriginal)
{
    for (const double at : {0.25, 0.5, 0.8, 0.97}) {
        SCOPED_TRACE("copied at " + std::to_string(at));
        const size_t before = static_cast<size_t>(bytes_.size() * at);
        ExpectCopyWalksAsTheOriginal(family_, bytes_, before, Junk(4096, 8));
        ExpectCopyWalksAsTheOriginal(family_, bytes_, before, "");
    }
}

TEST_P(StreamContract, EndIsMarkedOnlyWhereTheFormatMarksIt)
{
    // A program stream's end is marked by its end code (ffmpeg writes none,
    // GStreamer and mplex do); a transport stream has nothing to mark it.
    bool marked = true;
    if (family_ == "mpeg-ts")
        marked = false;
    else if (family_ == "mpeg-ps")
        marked = bytes_.compare(bytes_.size() - 4, 4, std::string("\x00\x00\x01\xB9", 4)) == 0;
    for (const std::string& after : {std::string(), Zeros(4096)}) {
        const TWalkRun run = WalkBytes(family_, bytes_ + after, 512);
        ASSERT_EQ(run.Result.State, TWalkState::Ended) << StateName(run.Result.State);
        EXPECT_EQ(run.Result.Marked, marked);
    }
    if (GetParam().File == std::string("mplex_vcd_mpg") || GetParam().File == std::string("gst_mpg")) {
        EXPECT_TRUE(marked) << "the end code is missing";
    }
}

std::string SampleName(const ::testing::TestParamInfo<TMediaSample>& info) { return info.param.File; }

INSTANTIATE_TEST_SUITE_P(Samples, StreamContract, ::testing::ValuesIn(MediaSamples()), SampleName);

std::string Bytes(const char* file)
{
    const TMediaSample* s = FindSample(file);
    return s ? SampleBytes(*s) : std::string();
}

// Unreadable sectors in a transport stream: the packet grid goes on after
// them, and the stream still ends where its packets end, unmarked.
TEST(UnreadSectors, TransportStreamKeepsItsPacketGrid)
{
    for (const char* name : {"ffmpeg_ts", "ffmpeg_m2ts", "gst_ts"}) {
        const std::string ts = Bytes(name);
        if (ts.empty())
            continue;
        SCOPED_TRACE(name);
        const size_t from = ts.size() / 3 / 512 * 512;
        for (const size_t length : {size_t(512), size_t(1536), size_t(5000)}) {
            SCOPED_TRACE("unread: " + std::to_string(length) + " bytes from " + std::to_string(from));
            auto w = MakeStructureWalker("mpeg-ts");
            ASSERT_TRUE(FeedRange(*w, ts, 0, from));
            ASSERT_EQ(w->Skip(length).State, TWalkState::Continues);
            FeedRange(*w, ts + Junk(4096, 2), from + length, ts.size() + 4096);
            const TWalkResult r = w->Finish();
            EXPECT_EQ(r.State, TWalkState::Ended) << StateName(r.State);
            EXPECT_EQ(r.Offset, ts.size());
            EXPECT_FALSE(r.Marked);
            // Bytes off the grid after the gap: the sync byte is missing at
            // the first packet after it, where the stream stops, unmarked.
            auto v = MakeStructureWalker("mpeg-ts");
            ASSERT_TRUE(FeedRange(*v, ts, 0, from));
            v->Skip(length);
            const std::string shifted = ts.substr(from + length + 1);
            FeedRange(*v, shifted, 0, shifted.size());
            const TWalkResult s = v->Finish();
            EXPECT_NE(s.State, TWalkState::Continues);
            EXPECT_LE(s.Offset, from + length + 192);
            EXPECT_FALSE(s.State == TWalkState::Ended && s.Marked);
        }
        // Before the packet size is known, there is no grid to keep.
        auto u = MakeStructureWalker("mpeg-ts");
        u->Feed(U8(ts), 100);
        EXPECT_EQ(u->Skip(512).State, TWalkState::Unknown);
    }
}

// Unreadable sectors in a program stream: passed over inside a PES packet;
// where they hide a header, the stream is taken up again at the next pack
// header; an end code among them is never taken for read.
TEST(UnreadSectors, ProgramStreamGoesOnAtTheNextPack)
{
    for (const char* name : {"ffmpeg_vob", "ffmpeg_mpeg1_mpg", "ffmpeg_mpeg2_mpg", "gst_mpg", "mplex_vcd_mpg"}) {
        const std::string ps = Bytes(name);
        if (ps.empty())
            continue;
        SCOPED_TRACE(name);
        const bool endCode = ps.compare(ps.size() - 4, 4, std::string("\x00\x00\x01\xB9", 4)) == 0;
        for (const double where : {0.3, 0.5}) {
            for (const size_t length : {size_t(512), size_t(4096), size_t(10000)}) {
                const size_t from = static_cast<size_t>(ps.size() * where) / 512 * 512;
                SCOPED_TRACE("unread: " + std::to_string(length) + " bytes from " + std::to_string(from));
                auto w = MakeStructureWalker("mpeg-ps");
                ASSERT_TRUE(FeedRange(*w, ps, 0, from));
                ASSERT_EQ(w->Skip(length).State, TWalkState::Continues);
                FeedRange(*w, ps + Zeros(4096), from + length, ps.size() + 4096);
                const TWalkResult r = w->Finish();
                EXPECT_EQ(r.State, TWalkState::Ended) << StateName(r.State);
                EXPECT_EQ(r.Offset, ps.size());
                EXPECT_EQ(r.Marked, endCode);
            }
        }
        // The last sector unread: an end code there cannot be seen.
        const size_t last = (ps.size() - 1) / 512 * 512;
        auto w = MakeStructureWalker("mpeg-ps");
        ASSERT_TRUE(FeedRange(*w, ps, 0, last));
        w->Skip(ps.size() - last);
        FeedRange(*w, Zeros(4096), 0, 4096);
        const TWalkResult r = w->Finish();
        EXPECT_FALSE(r.State == TWalkState::Ended && r.Marked) << "a marked end at " << r.Offset;
    }
}

// Unreadable sectors in images: inside a PNG chunk's data (whose CRC then
// cannot be checked) or a JPEG segment of stated length they are passed
// over; inside JPEG entropy-coded data the end can no longer be found.
TEST(UnreadSectors, ImagesPassOverDataOfStatedLength)
{
    for (const char* name : {"ffmpeg_png", "gst_png", "convert_png"}) {
        const std::string png = Bytes(name);
        if (png.empty())
            continue;
        SCOPED_TRACE(name);
        const size_t idat = png.find("IDAT");
        ASSERT_NE(idat, std::string::npos);
        const auto* l = U8(png, idat - 4);
        const size_t data = size_t(l[0]) << 24 | size_t(l[1]) << 16 | size_t(l[2]) << 8 | l[3];
        ASSERT_GT(data, 16u);
        const size_t length = std::min<size_t>(512, data - 8);
        auto w = MakeStructureWalker("png");
        w->Feed(U8(png), idat + 8);
        ASSERT_EQ(w->Skip(length).State, TWalkState::Continues);
        w->Feed(U8(png, idat + 8 + length), png.size() - idat - 8 - length);
        const TWalkResult r = w->Finish();
        EXPECT_EQ(r.State, TWalkState::Ended) << StateName(r.State);
        EXPECT_EQ(r.Offset, png.size());
        // A gap that covers a chunk header cannot be passed.
        auto v = MakeStructureWalker("png");
        v->Feed(U8(png), 8);
        EXPECT_EQ(v->Skip(16).State, TWalkState::Unknown);
    }
    const std::string jpg = Bytes("exif_thumbnail_jpg");
    if (!jpg.empty()) {
        // Inside the Exif segment (APP1 holds the thumbnail).
        const size_t app1 = jpg.find("\xFF\xE1");
        ASSERT_NE(app1, std::string::npos);
        auto w = MakeStructureWalker("jpeg");
        w->Feed(U8(jpg), app1 + 10);
        ASSERT_EQ(w->Skip(64).State, TWalkState::Continues);
        w->Feed(U8(jpg, app1 + 74), jpg.size() - app1 - 74);
        const TWalkResult r = w->Finish();
        EXPECT_EQ(r.State, TWalkState::Ended) << StateName(r.State);
        EXPECT_EQ(r.Offset, jpg.size());
        // Inside the entropy-coded data, near the end.
        auto v = MakeStructureWalker("jpeg");
        v->Feed(U8(jpg), jpg.size() - 40);
        EXPECT_EQ(v->Skip(8).State, TWalkState::Unknown);
    }
}

// The second look offers a stretch no file claimed to the stream before it:
// the stream's own continuation is claimed, another recording's middle is
// not: in a transport stream its counters do not go on from the file's; in a
// program stream its clock does not (it is behind the file's, or more than
// two seconds ahead). Two program streams of one muxer whose clocks run
// within two seconds of each other cannot be told apart at a pack boundary.
TEST(SecondLook, AnotherRecordingsMiddleIsNoContinuation)
{
    const struct {
        const char* Family;
        const char* Own;
        const char* Other;
        std::vector<double> From; // where in the other recording its stretch begins
    } pairs[] = {
        {"mpeg-ts", "ffmpeg_ts", "ffmpeg_other_ts", {0.8, 0.6, 0.4}},
        {"mpeg-ts", "ffmpeg_other_ts", "ffmpeg_ts", {0.8, 0.6, 0.4}},
        {"mpeg-ts", "gst_ts", "ffmpeg_ts", {0.8, 0.6, 0.4}},
        // An 8-second recording: near its end its clock is seconds ahead.
        {"mpeg-ps", "ffmpeg_vob", "ffmpeg_other_vob", {0.9, 0.75}},
        // A 1-second recording after 3 to 5 seconds of this one: behind it.
        {"mpeg-ps", "ffmpeg_other_vob", "ffmpeg_vob", {0.8, 0.6, 0.4}},
        {"mpeg-ps", "mplex_vcd_mpg", "ffmpeg_mpeg1_mpg", {0.8, 0.6, 0.4}},
    };
    for (const auto& p : pairs) {
        const std::string own = Bytes(p.Own), other = Bytes(p.Other);
        if (own.empty() || other.empty())
            continue;
        for (const double where : {0.4, 0.5, 0.6})
            for (const double in : p.From) {
                const size_t at = static_cast<size_t>(own.size() * where) / 2048 * 2048;
                const size_t from = static_cast<size_t>(other.size() * in) / 2048 * 2048;
                SCOPED_TRACE(std::string(p.Own) + " at " + std::to_string(at) + ", " + p.Other + " from " +
                             std::to_string(from));
                EXPECT_TRUE(ClaimsContinuation(p.Family, own, at, own.substr(at)));
                EXPECT_FALSE(ClaimsContinuation(p.Family, own, at, other.substr(from)));
            }
    }
}

} // namespace
