// SPDX-License-Identifier: GPL-3.0-or-later
// What the run relies on from every container walker, on real recordings: a
// copy taken mid-file walks as the original and leaves it as it was; an end
// is marked only where the format marks it; the declared end of a file cut
// short lies between the cut and the true end; a stretch of another
// recording of the same format is not taken for the file's continuation.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ContainerRecordings.h"
#include "WalkHelpers.h"
#include "WalkerChecks.h"

namespace {

class WalkerContract : public WalkerRecordings {};

// The media data of an AVI: its chunks from the movie list on, without the headers.
std::string MediaDataOf(const std::string& avi)
{
    const size_t movi = avi.find("movi");
    return movi == std::string::npos ? std::string() : avi.substr(movi + 4);
}

TEST_F(WalkerContract, CopyTakenMidFileWalksAsTheOriginal)
{
    struct TFile {
        std::string Family, Name, Bytes;
    };
    std::vector<TFile> files;
    for (const auto& [r, data] : Made())
        files.push_back({r->Family, r->File, data});
    const std::string avi = Bytes("ff.avi");
    if (!avi.empty())
        files.push_back({"riff-chunks", "the media data of ff.avi", MediaDataOf(avi)});
    for (const TFile& f : files) {
        std::vector<size_t> places;
        for (const double at : {0.25, 0.5, 0.8, 0.97})
            places.push_back(static_cast<size_t>(f.Bytes.size() * at));
        // Inside the movie box, whose tables are being read.
        const size_t movie = f.Bytes.find("moov");
        if (f.Family == "isobmff" && movie != std::string::npos && movie >= 4) {
            const auto* b = reinterpret_cast<const uint8_t*>(f.Bytes.data()) + movie - 4;
            const size_t size = size_t(b[0]) << 24 | size_t(b[1]) << 16 | size_t(b[2]) << 8 | b[3];
            places.push_back(movie + size / 2);
        }
        for (const size_t before : places) {
            SCOPED_TRACE(f.Family + ": " + f.Name + " copied after " + std::to_string(before) + " bytes");
            ExpectCopyWalksAsTheOriginal(f.Family, f.Bytes, before, Junk(4096, 8));
            ExpectCopyWalksAsTheOriginal(f.Family, f.Bytes, before, "");
        }
    }
}

// Whether each recording's end is marked by its own format.
TEST_F(WalkerContract, EndIsMarkedOnlyWhereTheFormatMarksIt)
{
    // Streams without a stated end: frames of DV, a Matroska Segment of
    // unknown size (written to a pipe), FLV tags without a "filesize" in
    // their metadata (GStreamer's flvmux writes none).
    const std::map<std::string, bool> unmarked = {
        {"ff-pal.dv", true}, {"ff-ntsc.dv", true}, {"ff-live.mkv", true}, {"g-live.mkv", true}, {"g.flv", true},
    };
    for (const auto& [r, data] : Made()) {
        SCOPED_TRACE(r->File);
        for (const std::string& after : {std::string(), Zeros(4096)}) {
            const TWalkOutcome o = Walk(r->Family, data + after, 512);
            ASSERT_EQ(StateName(o.Finished.State), "Ended");
            EXPECT_EQ(o.Finished.Marked, !unmarked.count(r->File));
        }
    }
}

// A file cut at half: what its headers declare reaches at least the bytes
// in progress and never past the true end; where they state the whole
// file's size, exactly to it.
TEST_F(WalkerContract, DeclaredEndOfAFileCutShort)
{
    const char* const statesItsSize[] = {"ff.avi", "g.avi", "me.avi", "ff.wav", "g.wav", "s.wav",  "ff.mkv",
                                         "g.mkv",  "m.mkv", "ff.webm", "g.webm", "m.webm", "ff.wmv", "ff.flv"};
    for (const auto& [r, data] : Made()) {
        const size_t cut = data.size() / 2 + std::min<size_t>(5000, data.size() / 8);
        SCOPED_TRACE(std::string(r->File) + " cut at " + std::to_string(cut));
        auto w = MakeStructureWalker(r->Family);
        FeedSectors(*w, data, 0, cut);
        EXPECT_EQ(StateName(w->Finish().State), "Broken");
        EXPECT_GE(w->DeclaredEnd(), cut);
        EXPECT_LE(w->DeclaredEnd(), data.size());
        for (const char* name : statesItsSize)
            if (std::string(name) == r->File) {
                EXPECT_EQ(w->DeclaredEnd(), data.size());
            }
        EXPECT_EQ(w->Flags(), 0u);
    }
}

// The second look offers a stretch no file claimed to the file before it:
// the file's own continuation is claimed, the middle of another recording of
// the same format is not.
TEST_F(WalkerContract, AnotherRecordingsMiddleIsNoContinuation)
{
    const struct {
        const char* Family;
        const char* Own;
        const char* Other;
    } pairs[] = {
        {"riff", "ff.avi", "g.avi"},
        {"riff", "g.avi", "ff.avi"},
        {"riff-chunks", "ff.avi", "g.avi"},
        {"riff-chunks", "g.avi", "ff.avi"},
        {"isobmff", "ff-mjpeg-fast.mov", "g-mjpeg-fast.mov"},
        {"isobmff", "g-mjpeg-fast.mov", "ff-mjpeg-fast.mov"},
        {"isobmff", "ff-h264-fast.mp4", "ff-h264.mov"},
        {"isobmff", "ff-hevc-fast.mp4", "g-hevc.mp4"},
        {"isobmff", "ff-fast.mp4", "ff.mp4"},
        {"ebml", "ff.mkv", "g.mkv"},
        {"ebml", "g.mkv", "ff.mkv"},
        {"ebml", "ff-live.mkv", "g-live.mkv"},
        {"flv", "ff.flv", "g.flv"},
        {"dv", "ff-pal.dv", "ff-ntsc.dv"},
    };
    for (const auto& p : pairs) {
        std::string own = Bytes(p.Own), other = Bytes(p.Other);
        if (own.empty() || other.empty())
            continue;
        if (std::string(p.Family) == "riff-chunks") {
            own = MediaDataOf(own);
            other = MediaDataOf(other);
        }
        for (const double where : {0.4, 0.5, 0.6}) {
            const size_t at = static_cast<size_t>(own.size() * where) / 512 * 512;
            const size_t from = static_cast<size_t>(other.size() * (1 - where)) / 512 * 512;
            SCOPED_TRACE(std::string(p.Family) + ": " + p.Own + " at " + std::to_string(at) + ", " + p.Other +
                         " from " + std::to_string(from));
            EXPECT_TRUE(ClaimsContinuation(p.Family, own, at, own.substr(at)));
            EXPECT_FALSE(ClaimsContinuation(p.Family, own, at, other.substr(from)));
        }
    }
}

// Unreadable sectors: passed over where the format allows (DV frames keep
// their size), never ending the file with a mark it does not have.
TEST_F(WalkerContract, UnreadSectors)
{
    for (const char* name : {"ff-pal.dv", "ff-ntsc.dv"}) {
        const std::string f = Bytes(name);
        if (f.empty())
            continue;
        SCOPED_TRACE(name);
        for (const size_t length : {size_t(512), size_t(150000), size_t(300000)}) {
            const size_t from = f.size() / 3 / 512 * 512;
            auto w = MakeStructureWalker("dv");
            ASSERT_TRUE(FeedSectors(*w, f, 0, from));
            ASSERT_EQ(StateName(w->Skip(length).State), "Continues") << length;
            FeedSectors(*w, f + Junk(4096, 1), from + length, f.size() + 4096);
            const TWalkResult r = w->Finish();
            EXPECT_EQ(StateName(r.State), "Ended");
            EXPECT_EQ(r.Offset, f.size());
            EXPECT_FALSE(r.Marked);
        }
    }
    // A header among the unread bytes where its place cannot be told: the
    // walk cannot say where the file ends.
    for (const char* name : {"ff.avi", "ff.mkv", "ff.wmv"}) {
        const std::string f = Bytes(name);
        if (f.empty())
            continue;
        auto w = MakeStructureWalker(name == std::string("ff.avi") ? "riff" : name == std::string("ff.mkv") ? "ebml" : "asf");
        EXPECT_EQ(StateName(w->Skip(1024).State), "Unknown") << name;
    }
}

} // namespace
