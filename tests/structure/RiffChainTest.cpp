// SPDX-License-Identifier: GPL-3.0-or-later
// AVI chunks followed as a chain: recordings cut by a power loss (their
// headers keep the sizes written when recording began) are followed past
// those sizes to where the chunks stop; the media data of an AVI without its
// header (the riff-chunks family) ends after its index, or unmarked where
// its chunks stop.
#include <gtest/gtest.h>

#include <string>

#include "ContainerRecordings.h"
#include "WalkHelpers.h"
#include "WalkerChecks.h"

namespace {

std::string Le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

std::string Chunk(const std::string& id, const std::string& payload)
{
    std::string c = id + Le32(uint32_t(payload.size())) + payload;
    if (payload.size() % 2)
        c += '\0';
    return c;
}

struct TOutcome {
    TWalkResult Result;
    uint64_t Declared = 0;
    uint32_t Flags = 0;
};

TOutcome WalkOut(const char* Family, const std::string& Bytes)
{
    auto w = MakeStructureWalker(Family);
    FeedSectors(*w, Bytes, 0, Bytes.size());
    TOutcome o;
    o.Result = w->Finish();
    o.Declared = w->DeclaredEnd();
    o.Flags = w->Flags();
    return o;
}

// A live recording killed after a second and a half: GStreamer's avimux
// (its RIFF size covers only the headers, its movie list says 4 bytes) and
// ffmpeg (sizes of 0xFFFFFFFF).
#define LIVE_PICTURE "videotestsrc is-live=true ! video/x-raw,width=176,height=144,framerate=25/1 ! "
const struct {
    const char* File;
    const char* Command;
} Killed[] = {
    {"g-killed.avi", "( gst-launch-1.0 -q " LIVE_PICTURE "jpegenc ! avimux name=m ! filesink location={out} "
                     "audiotestsrc is-live=true ! audioconvert ! m. & P=$!; sleep 1.5; kill -9 $P; wait $P; true )"},
    {"ff-killed.avi", "( ffmpeg -nostdin -hide_banner -loglevel error -y -re -f lavfi "
                      "-i testsrc2=size=176x144:rate=25:duration=20 -re -f lavfi "
                      "-i sine=sample_rate=16000:duration=20 -c:v mpeg4 -c:a pcm_s16le -flush_packets 1 {out} & "
                      "P=$!; sleep 1.5; kill -9 $P; wait $P; true )"},
};

class RiffChains : public WalkerRecordings {};

TEST_F(RiffChains, RecordingCutByAPowerLossIsFollowedToWhereItsChunksStop)
{
    for (const auto& k : Killed) {
        const std::string f = MakeOther(k.File, k.Command);
        if (f.size() < 65536) {
            std::printf("note: %s could not be made (%zu bytes)\n", k.File, f.size());
            continue;
        }
        SCOPED_TRACE(std::string(k.File) + " of " + std::to_string(f.size()) + " bytes");
        // The bytes stop: cut there.
        TOutcome o = WalkOut("riff", f);
        EXPECT_EQ(StateName(o.Result.State), "Broken");
        EXPECT_EQ(o.Result.Offset, f.size());
        EXPECT_EQ(o.Flags, uint32_t(WalkUnfinishedHeader));
        // Stale bytes after: the chain stops at the end of the last chunk
        // begun, which the walk declares as the file's end.
        for (const std::string& after : {Zeros(65536), Junk(65536, 4)}) {
            o = WalkOut("riff", f + after);
            EXPECT_EQ(StateName(o.Result.State), "Broken");
            EXPECT_GE(o.Result.Offset, f.size());
            EXPECT_LE(o.Result.Offset, f.size() + 32768);
            EXPECT_EQ(o.Declared, o.Result.Offset);
            EXPECT_EQ(o.Flags, uint32_t(WalkUnfinishedHeader));
        }
        // The chunks alone, without the headers, are AVI media data that
        // merely stops.
        const size_t movi = f.find("movi");
        ASSERT_NE(movi, std::string::npos);
        o = WalkOut("riff-chunks", f.substr(movi + 4) + Zeros(65536));
        EXPECT_EQ(StateName(o.Result.State), "Ended");
        EXPECT_FALSE(o.Result.Marked);
        EXPECT_GE(o.Result.Offset + movi + 4, f.size());
    }
}

// Whole AVIs (ffmpeg, GStreamer, mencoder) keep their sizes: nothing about
// them is unfinished, and their media data alone ends after its index.
TEST_F(RiffChains, WholeAvisAndTheirMediaData)
{
    for (const char* name : {"ff.avi", "g.avi", "me.avi"}) {
        const std::string f = Bytes(name);
        if (f.empty())
            continue;
        SCOPED_TRACE(name);
        TOutcome o = WalkOut("riff", f + Junk(4096, 2));
        EXPECT_EQ(StateName(o.Result.State), "Ended");
        EXPECT_EQ(o.Result.Offset, f.size());
        EXPECT_TRUE(o.Result.Marked);
        EXPECT_EQ(o.Flags, 0u);
        EXPECT_EQ(o.Declared, f.size());

        const size_t movi = f.find("movi");
        const size_t index = f.rfind("idx1");
        ASSERT_NE(movi, std::string::npos);
        ASSERT_NE(index, std::string::npos);
        const std::string media = f.substr(movi + 4);
        o = WalkOut("riff-chunks", media + Junk(4096, 2));
        EXPECT_EQ(StateName(o.Result.State), "Ended");
        EXPECT_EQ(o.Result.Offset, media.size());
        EXPECT_TRUE(o.Result.Marked) << "the index marks the end";
        // Without the index the chunks merely stop.
        const std::string chunks = f.substr(movi + 4, index - movi - 4);
        o = WalkOut("riff-chunks", chunks + Zeros(4096));
        EXPECT_EQ(StateName(o.Result.State), "Ended");
        EXPECT_EQ(o.Result.Offset, chunks.size());
        EXPECT_FALSE(o.Result.Marked);
        // Cut inside a chunk.
        o = WalkOut("riff-chunks", chunks.substr(0, chunks.size() - 3));
        EXPECT_EQ(StateName(o.Result.State), "Broken");
        EXPECT_EQ(o.Result.Offset, chunks.size() - 3);
    }
}

TEST(RiffChunks, ChainsThatAreNoAviMediaData)
{
    const std::string video = Chunk("00dc", std::string(3001, 'v')), audio = Chunk("01wb", std::string(800, 'a'));
    const struct {
        const char* What;
        std::string Bytes;
        TWalkState State;
        uint64_t Offset;
        bool Marked;
    } cases[] = {
        {"too few chunks to tell", video + audio + Zeros(4096), TWalkState::Broken, 0, true},
        {"no chunk at all", Junk(8192, 1), TWalkState::Broken, 0, true},
        {"a chunk name of no stream", video + audio + Chunk("0Xdc", "1234") + video, TWalkState::Broken, 0, true},
        {"three chunks, then other bytes", video + audio + video + Junk(4096, 1), TWalkState::Ended,
         2 * video.size() + audio.size(), false},
        {"padding and a stream index among them",
         Chunk("JUNK", std::string(100, '\0')) + video + Chunk("ix00", std::string(24, 'i')) + audio + Zeros(600),
         TWalkState::Ended, 108 + video.size() + 32 + audio.size(), false},
        {"a record list holds chunks", "LIST" + Le32(4 + uint32_t(video.size() + audio.size())) + "rec " + video +
                                           audio + video + Zeros(600),
         TWalkState::Ended, 12 + 2 * video.size() + audio.size(), false},
        {"the index ends it, whatever follows", video + audio + video + Chunk("idx1", std::string(48, 'x')) + video,
         TWalkState::Ended, 2 * video.size() + audio.size() + 56, true},
        {"an OpenDML continuation after the index",
         video + audio + Chunk("idx1", std::string(32, 'x')) + "RIFF" + Le32(4 + 12 + uint32_t(video.size())) +
             "AVIX" + "LIST" + Le32(4 + uint32_t(video.size())) + "movi" + video + Junk(600, 3),
         TWalkState::Ended, video.size() + audio.size() + 40 + 24 + video.size(), true},
    };
    for (const auto& c : cases)
        for (size_t piece : {size_t(512), size_t(5)}) {
            SCOPED_TRACE(std::string(c.What) + ", pieces of " + std::to_string(piece));
            const TWalkOutcome o = Walk("riff-chunks", c.Bytes, piece);
            EXPECT_EQ(StateName(o.Finished.State), StateName(c.State));
            EXPECT_EQ(o.Finished.Offset, c.Offset);
            if (c.State == TWalkState::Ended) {
                EXPECT_EQ(o.Finished.Marked, c.Marked);
            }
        }
}

} // namespace
