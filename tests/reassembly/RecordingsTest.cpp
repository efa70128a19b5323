// SPDX-License-Identifier: GPL-3.0-or-later
// Reassembly of recordings of each family, from two or more muxers each,
// laid out in the orders cameras and file systems leave them: in pieces
// with junk between (and, nearest the break, a cluster copied from the
// middle of another recording of the same family), two recordings written
// interleaved, and an MP4/MOV whose index lies apart from its media data.
// Every recording must come back byte for byte, from its own clusters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "CardMaker.h"
#include "reassembly/Movie.h"
#include "RecordingCache.h"
#include "support/TempDir.h"

namespace {

#define FF "ffmpeg -nostdin -hide_banner -loglevel error -y "
#define GST "gst-launch-1.0 -q "
#define PICTURE "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 "
#define TONE "-f lavfi -i sine=frequency=440:sample_rate=16000:duration=4 "
#define X264 "-c:v libx264 -preset veryfast -crf 20 "
#define GST_PICTURE "videotestsrc num-buffers=100 ! video/x-raw,width=320,height=240,framerate=25/1 ! "
#define GST_TONE "audiotestsrc num-buffers=60 ! audioconvert ! "

struct TRecording {
    const char* Name;
    const char* Family;
    const char* Tool;
    const char* Command; // {out}: the file; {rec}: the folder of the others
};

const std::vector<TRecording>& Recordings()
{
    static const std::vector<TRecording> list = {
        // MP4/MOV: the movie box after the media data and before it.
        {"ff.mp4", "isobmff", "ffmpeg", FF PICTURE TONE X264 "-c:a aac {out}"},
        {"g.mp4", "isobmff", "gst-launch-1.0", GST GST_PICTURE "openh264enc ! h264parse ! mp4mux ! filesink location={out}"},
        {"ff-fast.mp4", "isobmff", "ffmpeg", FF PICTURE TONE X264 "-c:a aac -movflags +faststart {out}"},
        {"g-fast.mov", "isobmff", "gst-launch-1.0",
         GST GST_PICTURE "jpegenc ! qtmux faststart=true ! filesink location={out}"},
        {"ff-mpeg4.mov", "isobmff", "ffmpeg", FF PICTURE "-c:v mpeg4 -q:v 5 {out}"},
        // AVI
        {"ff.avi", "riff", "ffmpeg", FF PICTURE TONE "-c:v mjpeg -q:v 5 -c:a pcm_s16le {out}"},
        {"g.avi", "riff", "gst-launch-1.0",
         GST GST_PICTURE "jpegenc ! avimux name=m ! filesink location={out} " GST_TONE "m."},
        {"ff-mpeg4.avi", "riff", "ffmpeg", FF PICTURE TONE "-c:v mpeg4 -q:v 5 -c:a pcm_s16le {out}"},
        // MPEG transport and program streams
        {"ff.ts", "mpeg-ts", "ffmpeg", FF PICTURE TONE X264 "-c:a aac -f mpegts {out}"},
        {"g.ts", "mpeg-ts", "gst-launch-1.0", GST GST_PICTURE "mpeg2enc ! mpegvideoparse ! mpegtsmux ! filesink location={out}"},
        {"ff.mpg", "mpeg-ps", "ffmpeg", FF PICTURE TONE "-c:v mpeg2video -q:v 4 -c:a mp2 -f dvd {out}"},
        {"g.mpg", "mpeg-ps", "gst-launch-1.0", GST GST_PICTURE "mpeg2enc ! mpegvideoparse ! mpegpsmux ! filesink location={out}"},
        // Matroska
        {"ff.mkv", "ebml", "ffmpeg", FF PICTURE TONE X264 "-c:a aac {out}"},
        {"g.mkv", "ebml", "gst-launch-1.0", GST GST_PICTURE "jpegenc ! matroskamux ! filesink location={out}"},
        {"m.mkv", "ebml", "mkvmerge", "mkvmerge -q -o {out} {rec}/ff.avi"},
    };
    return list;
}

// Clusters of 32 KiB, as cameras format their cards: longer than a frame of
// these recordings, so each holds a boundary the walker checks.
constexpr uint32_t ClusterSectors = 64;

class ReassemblyRecordings : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::vector<std::string> commands;
        for (const TRecording& r : Recordings())
            commands.push_back(r.Command);
        TRecordingCache cache(commands);
        std::string now, later;
        int n = 0;
        for (const TRecording& r : Recordings()) {
            if (cache.Has(r.Name) || std::system(("command -v " + std::string(r.Tool) + " >/dev/null").c_str()) != 0)
                continue;
            if (std::string(r.Command).find("{rec}") != std::string::npos)
                later += cache.Line(r.Name, r.Command) + "\n";
            else
                now += cache.Line(r.Name, r.Command) + (++n % 2 == 0 ? "\nwait\n" : " &\n");
        }
        TempDir tmp;
        WriteFileText(tmp.File("make.sh"), now + "wait\n" + later);
        std::system(("sh '" + tmp.File("make.sh") + "'").c_str());
        for (const TRecording& r : Recordings())
            bytes_[r.Name] = ReadFileText(cache.Dir() + "/" + r.Name);
    }

    // The recording's bytes; the test fails when its tool did not make it.
    static const std::string& Bytes(const std::string& Name)
    {
        const std::string& b = bytes_[Name];
        if (b.size() < 4 * TCardMaker::Sector * ClusterSectors)
            ADD_FAILURE() << Name << " was not made (or is too short): is its tool installed?";
        return b;
    }
    static const char* Family(const std::string& Name)
    {
        for (const TRecording& r : Recordings())
            if (Name == r.Name)
                return r.Family;
        return "";
    }

    // Reassembles the card; every file of it must come back whole, exact,
    // from its own clusters.
    static void ExpectWhole(const TCardMaker& card, const std::vector<std::string>& names, const std::string& order)
    {
        TCardMaker& source = const_cast<TCardMaker&>(card);
        const TReassemblyRequest request = card.Request();
        const std::vector<TRebuild> rebuilt = Reassemble(request, source);
        ASSERT_EQ(rebuilt.size(), names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i] + ", " + order);
            const TRebuild& r = rebuilt[i];
            EXPECT_EQ(r.End, TRebuildEnd::Whole) << r.Why;
            EXPECT_GT(r.Added, 0u);
            EXPECT_TRUE(card.Bytes(r) == Bytes(names[i]))
                << "the rebuilt file is not the recording (" << card.Bytes(r).size() << " bytes of "
                << Bytes(names[i]).size() << ")";
            EXPECT_TRUE(card.OwnClusters(r, i)) << "it holds a cluster that is not its own";
        }
    }

    // The same with the movie boxes listed as a run's scan lists them, in
    // reads of a size that puts a join of two reads across the last movie
    // box's header (the reassembly looks there itself) and of 64 KiB.
    static void ExpectWholeListed(const TCardMaker& card, const std::vector<std::string>& names, const std::string& order)
    {
        const std::string& image = card.Image();
        const size_t type = image.rfind("moov"); // the header begins 4 bytes before
        ASSERT_NE(type, std::string::npos);
        for (const uint64_t readBytes : {uint64_t(type + 4), uint64_t(65536)}) {
            SCOPED_TRACE("movie boxes listed in reads of " + std::to_string(readBytes) + " bytes");
            TReassemblyRequest request = card.Request();
            request.MovieBoxesListed = true;
            request.MovieBoxReadBytes = readBytes;
            const auto* data = reinterpret_cast<const uint8_t*>(image.data());
            for (uint64_t at = 0; at < image.size(); at += readBytes)
                FindMovieBoxes(data + at, static_cast<size_t>(std::min<uint64_t>(readBytes, image.size() - at)), at,
                               request.MovieBoxes);
            const std::vector<TRebuild> rebuilt = Reassemble(request, const_cast<TCardMaker&>(card));
            ASSERT_EQ(rebuilt.size(), names.size());
            for (size_t i = 0; i < names.size(); ++i) {
                SCOPED_TRACE(names[i] + ", " + order);
                EXPECT_EQ(rebuilt[i].End, TRebuildEnd::Whole) << rebuilt[i].Why;
                EXPECT_TRUE(card.Bytes(rebuilt[i]) == Bytes(names[i]));
            }
        }
    }

    static inline std::map<std::string, std::string> bytes_;
};

// Three pieces with junk between, and in each gap a cluster copied from the
// middle of another recording of the same family, nearer than the piece
// that follows: it fits the file's structure no better than junk does.
TEST_F(ReassemblyRecordings, PiecesWithJunkBetweenComeBackWhole)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ff.mp4", "g.mp4"},          {"g.mp4", "ff.mp4"},       {"ff-fast.mp4", "ff.mp4"},
        {"g-fast.mov", "ff-fast.mp4"}, {"ff-mpeg4.mov", "ff.mp4"}, {"ff.avi", "g.avi"},
        {"g.avi", "ff.avi"},          {"ff-mpeg4.avi", "ff.avi"}, {"ff.ts", "g.ts"},
        {"g.ts", "ff.ts"},            {"ff.mpg", "g.mpg"},       {"g.mpg", "ff.mpg"},
        {"ff.mkv", "m.mkv"},          {"g.mkv", "ff.mkv"},       {"m.mkv", "g.mkv"},
    };
    for (const auto& [name, other] : cases) {
        const std::string& bytes = Bytes(name);
        if (bytes.empty() || Bytes(other).empty())
            continue;
        TCardMaker card(ClusterSectors);
        const size_t f = card.File(Family(name.c_str()), bytes);
        const uint64_t n = card.Clusters(bytes);
        const uint64_t a = n / 3, b = n / 3;
        card.Junk(2);
        card.Put(f, 0, a);
        card.Junk(1);
        card.Copy(Bytes(other), card.Clusters(Bytes(other)) / 2);
        card.Junk(2);
        card.Put(f, a, b);
        card.Junk(1);
        card.Copy(Bytes(other), card.Clusters(Bytes(other)) / 2 + 1);
        card.Junk(1);
        card.Put(f, a + b, n - a - b);
        card.Junk(2);
        ExpectWhole(card, {name}, "three pieces");
    }
}

// Two recordings written at once: two clusters of the one, then one of the
// other, while both last.
TEST_F(ReassemblyRecordings, InterleavedPairsComeBackWhole)
{
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"ff.mp4", "g.mp4"}, {"ff-fast.mp4", "ff.mp4"}, {"ff.avi", "g.avi"},
        {"ff.ts", "g.ts"},   {"ff.mpg", "g.mpg"},        {"ff.mkv", "m.mkv"},
    };
    for (const auto& [first, second] : pairs) {
        if (Bytes(first).empty() || Bytes(second).empty())
            continue;
        TCardMaker card(ClusterSectors);
        const size_t a = card.File(Family(first.c_str()), Bytes(first));
        const size_t b = card.File(Family(second.c_str()), Bytes(second));
        const uint64_t na = card.Clusters(Bytes(first)), nb = card.Clusters(Bytes(second));
        card.Junk(1);
        for (uint64_t ia = 0, ib = 0; ia < na || ib < nb;) {
            const uint64_t take = std::min<uint64_t>(2, na - ia);
            if (take > 0)
                card.Put(a, ia, take);
            ia += take;
            if (ib < nb)
                card.Put(b, ib++, 1);
        }
        card.Junk(1);
        ExpectWhole(card, {first, second}, "interleaved");
    }
}

// The index of an MP4/MOV apart from its media data: a movie box written
// first but into clusters after the media data (the first clusters written
// last), and a movie box written after the media data into clusters far
// from it, before or after.
TEST_F(ReassemblyRecordings, AnIndexApartFromItsMediaDataIsFound)
{
    for (const std::string name : {"ff-fast.mp4", "g-fast.mov"}) {
        const std::string& bytes = Bytes(name);
        if (bytes.empty())
            continue;
        TCardMaker card(ClusterSectors);
        const size_t f = card.File("isobmff", bytes);
        const uint64_t head = (bytes.find("mdat") + 4 + card.ClusterBytes() - 1) / card.ClusterBytes();
        card.Junk(1);
        card.Put(f, head, card.Clusters(bytes) - head);
        card.Junk(2);
        card.Put(f, 0, head);
        card.Junk(1);
        ExpectWhole(card, {name}, "index first in the file, last on the card");
    }
    for (const std::string name : {"ff.mp4", "g.mp4", "ff-mpeg4.mov"}) {
        const std::string& bytes = Bytes(name);
        if (bytes.empty())
            continue;
        const size_t moov = bytes.rfind("moov") - 4;
        ASSERT_GT(moov, bytes.find("mdat")) << name << ": its movie box should come last";
        for (bool before : {false, true}) {
            TCardMaker card(ClusterSectors);
            const size_t f = card.File("isobmff", bytes);
            const uint64_t n = card.Clusters(bytes);
            const uint64_t tail = moov / card.ClusterBytes(); // the cluster the movie box begins in
            card.Junk(1);
            if (before) {
                card.Put(f, tail, n - tail);
                card.Junk(5);
            }
            card.Put(f, 0, tail / 2);
            card.Junk(2);
            card.Put(f, tail / 2, tail - tail / 2);
            card.Junk(4);
            if (!before) {
                card.Junk(3);
                card.Put(f, tail, n - tail);
            }
            card.Junk(1);
            ExpectWhole(card, {name}, before ? "movie box before the file" : "movie box after junk");
            ExpectWholeListed(card, {name}, before ? "movie box before the file" : "movie box after junk");
        }
    }
}

} // namespace
