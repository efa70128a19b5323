// SPDX-License-Identifier: GPL-3.0-or-later
// The walkers on real recordings made at test time by independent muxers
// (ffmpeg, GStreamer, mkvmerge, sox): each file ends exactly where the muxer
// stopped writing, whatever the piece size and whatever follows it; a file
// cut short, spliced with other bytes or with a damaged length field is never
// taken for whole past its end; and every sector of a file is claimed by its
// own structure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RecordingCache.h"
#include "WalkHelpers.h"
#include "support/TempDir.h"

namespace {

struct TRecording {
    const char* File;
    const char* Family;
    const char* Tool;    // the program that writes it
    const char* Command; // shell line; {out} is the output, {rec} the folder of the others
};

#define PICTURE "-f lavfi -i testsrc2=size=176x144:rate=25:duration=1"
#define TONE "-f lavfi -i sine=frequency=440:sample_rate=16000:duration=1"
#define FF "ffmpeg -nostdin -hide_banner -loglevel error -y "
#define GST "gst-launch-1.0 -q "
#define GST_PICTURE "videotestsrc num-buffers=25 ! video/x-raw,width=176,height=144,framerate=25/1 ! "
#define GST_TONE "audiotestsrc num-buffers=20 ! audioconvert ! "

const std::vector<TRecording>& Recordings()
{
    static const std::vector<TRecording> r = {
        {"ff.avi", "riff", "ffmpeg", FF PICTURE " " TONE " -c:v mpeg4 -c:a pcm_s16le {out}"},
        {"ff.wav", "riff", "ffmpeg", FF TONE " -c:a pcm_s16le {out}"},
        {"g.avi", "riff", "gst-launch-1.0",
         GST GST_PICTURE "jpegenc ! avimux name=m ! filesink location={out} " GST_TONE "m."},
        {"g.wav", "riff", "gst-launch-1.0", GST GST_TONE "wavenc ! filesink location={out}"},
        {"s.wav", "riff", "sox", "sox -n -r 8000 {out} synth 0.5 sine 440"},
        {"ff.mov", "isobmff", "ffmpeg", FF PICTURE " -c:v mpeg4 {out}"},
        {"ff.mp4", "isobmff", "ffmpeg", FF PICTURE " " TONE " -c:v mpeg4 -c:a aac {out}"},
        {"ff-fast.mp4", "isobmff", "ffmpeg", FF PICTURE " -c:v mpeg4 -movflags +faststart {out}"},
        {"ff-frag.mp4", "isobmff", "ffmpeg", FF PICTURE " -c:v mpeg4 -g 5 -movflags frag_keyframe+empty_moov {out}"},
        {"ff.3gp", "isobmff", "ffmpeg", FF PICTURE " -c:v mpeg4 -f 3gp {out}"},
        {"ff.3g2", "isobmff", "ffmpeg", FF PICTURE " -c:v mpeg4 -f 3g2 {out}"},
        {"ff.m4v", "isobmff", "ffmpeg", FF PICTURE " -c:v mpeg4 -f ipod {out}"},
        {"ff.m4a", "isobmff", "ffmpeg", FF TONE " -c:a aac -f ipod {out}"},
        {"g.mov", "isobmff", "gst-launch-1.0", GST GST_PICTURE "jpegenc ! qtmux ! filesink location={out}"},
        {"g.mp4", "isobmff", "gst-launch-1.0", GST GST_TONE "opusenc ! mp4mux ! filesink location={out}"},
        {"ff.mkv", "ebml", "ffmpeg", FF PICTURE " " TONE " -c:v mpeg4 -c:a aac {out}"},
        {"ff.webm", "ebml", "ffmpeg", FF PICTURE " -c:v libvpx -deadline realtime {out}"},
        // Written to a pipe: the Segment and each Cluster of unknown size.
        {"ff-live.mkv", "ebml", "ffmpeg", FF PICTURE " -c:v mpeg4 -f matroska - > {out}"},
        {"g.mkv", "ebml", "gst-launch-1.0", GST GST_PICTURE "jpegenc ! matroskamux ! filesink location={out}"},
        {"g.webm", "ebml", "gst-launch-1.0", GST GST_PICTURE "vp8enc deadline=1 ! webmmux ! filesink location={out}"},
        {"g-live.mkv", "ebml", "gst-launch-1.0",
         GST GST_PICTURE "jpegenc ! matroskamux streamable=true ! fdsink > {out}"},
        {"m.mkv", "ebml", "mkvmerge", "mkvmerge -q -o {out} {rec}/ff.avi"},
        {"m.webm", "ebml", "mkvmerge", "mkvmerge -q --webm -o {out} {rec}/ff.webm"},
        {"ff.wmv", "asf", "ffmpeg", FF PICTURE " -c:v wmv2 -f asf {out}"},
        {"ff.flv", "flv", "ffmpeg", FF PICTURE " -c:v flv1 {out}"},
        {"g.flv", "flv", "gst-launch-1.0", GST GST_TONE "flvmux ! filesink location={out}"},
        {"ff.mxf", "mxf", "ffmpeg", FF PICTURE " -c:v mpeg2video -f mxf {out}"},
        {"ff-pal.dv", "dv", "ffmpeg",
         FF "-f lavfi -i testsrc2=size=176x144:rate=25:duration=0.2 -c:v dvvideo -s 720x576 -pix_fmt yuv420p -f dv {out}"},
        {"ff-ntsc.dv", "dv", "ffmpeg",
         FF "-f lavfi -i testsrc2=size=176x144:rate=30000/1001:duration=0.2 -c:v dvvideo -s 720x480 -pix_fmt yuv411p "
            "-f dv {out}"},
    };
    return r;
}

class WalkerRecordings : public ::testing::Test {
protected:
    // Makes the recordings no earlier process of this build made: the
    // independent ones two at a time, then the remuxes of those.
    static void SetUpTestSuite()
    {
        std::vector<std::string> commands;
        for (const TRecording& r : Recordings())
            commands.push_back(r.Command);
        cache_ = std::make_unique<TRecordingCache>(commands);
        std::string script, later;
        int n = 0;
        for (const TRecording& r : Recordings()) {
            if (std::system(("command -v " + std::string(r.Tool) + " >/dev/null 2>&1").c_str()) != 0)
                continue;
            available_[r.File] = true;
            if (cache_->Has(r.File))
                continue;
            const std::string line = cache_->Line(r.File, r.Command);
            if (std::string(r.Tool) == "mkvmerge") {
                later += line + "\n";
                continue;
            }
            script += line + " &\n";
            if (++n % 2 == 0)
                script += "wait\n";
        }
        if (script.empty() && later.empty())
            return;
        script += "wait\n" + later;
        TempDir tmp;
        WriteFileText(tmp.File("make.sh"), script);
        std::system(("sh '" + tmp.File("make.sh") + "' >/dev/null 2>&1").c_str());
    }

    static void TearDownTestSuite() { cache_.reset(); }

    // The recordings of the tools present; a tool that is missing is named once.
    static std::vector<std::pair<const TRecording*, std::string>> Made()
    {
        std::vector<std::pair<const TRecording*, std::string>> out;
        for (const TRecording& r : Recordings()) {
            if (!available_.count(r.File)) {
                std::printf("note: %s is not installed; %s is not made\n", r.Tool, r.File);
                continue;
            }
            std::string data = ReadFileText(cache_->Dir() + "/" + r.File);
            if (data.size() < 1024) {
                ADD_FAILURE() << r.Tool << " did not make " << r.File << ": " << r.Command;
                continue;
            }
            out.emplace_back(&r, std::move(data));
        }
        return out;
    }

    static inline std::unique_ptr<TRecordingCache> cache_;
    static inline std::map<std::string, bool> available_;
};

TEST_F(WalkerRecordings, EndExactlyAtTheFileSizeWhateverThePiecesAndWhateverFollows)
{
    for (const auto& [r, data] : Made()) {
        for (size_t piece : {size_t(512), size_t(1), size_t(7), size_t(4096)}) {
            SCOPED_TRACE(std::string(r->File) + " in pieces of " + std::to_string(piece));
            const TWalkOutcome alone = Walk(r->Family, data, piece);
            EXPECT_EQ(StateName(alone.Finished.State), "Ended");
            EXPECT_EQ(alone.Finished.Offset, data.size());
            for (const std::string& tail : {Zeros(8192), Junk(8192, 7)}) {
                // What follows the file tells the walker that it has ended,
                // before the run is over.
                const TWalkOutcome o = Walk(r->Family, data + tail, piece);
                EXPECT_EQ(StateName(o.Fed.State), "Ended");
                EXPECT_EQ(o.Fed.Offset, data.size());
            }
        }
    }
}

TEST_F(WalkerRecordings, CutShortIsBrokenAtTheCut)
{
    for (const auto& [r, data] : Made()) {
        for (size_t cut : {size_t(700), data.size() / 2 + 99, data.size() - 100}) {
            SCOPED_TRACE(std::string(r->File) + " cut at " + std::to_string(cut));
            const TWalkOutcome o = Walk(r->Family, data.substr(0, cut), 512);
            EXPECT_EQ(StateName(o.Finished.State), "Broken");
            EXPECT_EQ(o.Finished.Offset, cut);
        }
    }
}

// The second half of the file lies elsewhere: in its place stand another
// recording's bytes. The walker stops where the structure first reaches into
// them, never before the splice and never past the file's true end.
TEST_F(WalkerRecordings, SplicedFileStopsBetweenTheSpliceAndTheTrueEnd)
{
    const auto made = Made();
    for (size_t i = 0; i < made.size(); ++i) {
        const auto& [r, data] = made[i];
        const std::string& other = made[(i + 3) % made.size()].second;
        const size_t splice = data.size() / 2 / 512 * 512;
        std::string spliced = data.substr(0, splice) + other.substr(std::min(other.size(), splice));
        spliced.resize(std::max(spliced.size(), data.size()) + 4096, '\0');
        SCOPED_TRACE(std::string(r->File) + " spliced at " + std::to_string(splice) + " with " +
                     made[(i + 3) % made.size()].first->File);
        const TWalkOutcome o = Walk(r->Family, spliced, 512);
        EXPECT_TRUE(o.Finished.State == TWalkState::Ended || o.Finished.State == TWalkState::Broken)
            << StateName(o.Finished.State);
        // A header begun just before the splice is judged where it begins.
        EXPECT_GE(o.Finished.Offset + 64, splice);
        EXPECT_LE(o.Finished.Offset, data.size());
    }
}

// The first length field of each family made larger (for DV, which has none,
// a DIF block number): the structure no longer closes where the file does.
TEST_F(WalkerRecordings, DamagedFirstHeaderIsBroken)
{
    struct TField {
        const char* Family;
        size_t Byte; // the byte of the length field to raise by one
    };
    const TField fields[] = {
        {"riff", 6},    // RIFF size, little-endian: +65536
        {"isobmff", 1}, // first box size, big-endian: +65536 * 256
        {"asf", 18},    // header object size, little-endian: +65536
        {"flv", 16},    // first tag's data size, big-endian: +1
        {"mxf", 16 + 3}, // header partition pack length, 4-byte BER: +1
        {"dv", 12002},  // the block number of the second DIF sequence's header
    };
    for (const auto& [r, data] : Made()) {
        for (const TField& f : fields) {
            if (std::string(f.Family) != r->Family)
                continue;
            SCOPED_TRACE(r->File);
            std::string bad = data;
            bad[f.Byte] = static_cast<char>(bad[f.Byte] + 1);
            const TWalkOutcome o = Walk(r->Family, bad + Junk(4096, 11), 512);
            EXPECT_EQ(StateName(o.Finished.State), "Broken");
            EXPECT_LE(o.Finished.Offset, data.size() + 4096);
        }
    }
}

// At every sector of a file the walker claims the sector for the file: as
// parsed up to there, or as covered by a length field whose end the true
// bytes confirm and bytes of no file do not, unless the file's structure
// marks an end there (then the file may end there whatever follows). At the
// file's end it claims nothing.
TEST_F(WalkerRecordings, ClaimsEverySectorOfItsOwnFileAndNothingAfter)
{
    const std::string junks[] = {Zeros(512), std::string(512, '\xFF'),
                                 ReplaceAll(std::string(512, '.'), "..........", "some text ")};
    const auto made = Made();
    for (size_t i = 0; i < made.size(); ++i) {
        const auto& [r, data] = made[i];
        SCOPED_TRACE(r->File);
        // Another family's file starts right after this one.
        const TRecording* next = nullptr;
        std::string medium = data;
        for (size_t k = 1; k < made.size() && !next; ++k)
            if (std::string(made[(i + k) % made.size()].first->Family) != r->Family) {
                next = made[(i + k) % made.size()].first;
                medium += made[(i + k) % made.size()].second.substr(0, 512);
            }
        ASSERT_NE(next, nullptr);
        const auto* bytes = reinterpret_cast<const uint8_t*>(medium.data());
        auto walker = MakeStructureWalker(r->Family);
        ASSERT_TRUE(walker);
        int checked = 0;
        for (size_t pos = 0; pos < data.size(); pos += 512) {
            if (pos > 0) {
                const TClaim c = walker->Claim(pos, bytes + pos, 512);
                if (c.Kind == TClaim::NotClaimed) {
                    ADD_FAILURE() << "sector at " << pos << " not claimed";
                } else if (c.Kind == TClaim::CheckAhead) {
                    ++checked;
                    ASSERT_GT(c.CheckAt, pos);
                    ASSERT_LE(c.CheckAt, data.size()) << "at " << pos;
                    if (c.CheckAt < data.size())
                        EXPECT_TRUE(walker->ConfirmAt(c.CheckAt, bytes + c.CheckAt,
                                                      std::min<size_t>(512, medium.size() - c.CheckAt)))
                            << "true bytes at " << c.CheckAt << " refused, claim at " << pos;
                    else
                        EXPECT_TRUE(walker->ConfirmAt(c.CheckAt, nullptr, 0)) << "the medium's end refused";
                    // Where the file's own structure marks an end, whatever
                    // follows is no evidence against the claim; anywhere else
                    // junk is refused. A copy fed the true bytes up to there
                    // tells which.
                    auto copy = walker->Clone();
                    copy->Feed(bytes + pos, static_cast<size_t>(c.CheckAt - pos));
                    const TWalkResult there = copy->Finish();
                    const bool endsThere =
                        there.State == TWalkState::Ended && there.Offset == c.CheckAt && there.Marked;
                    for (const std::string& junk : junks)
                        EXPECT_EQ(walker->ConfirmAt(c.CheckAt, reinterpret_cast<const uint8_t*>(junk.data()),
                                                    junk.size()),
                                  endsThere)
                            << "junk at " << c.CheckAt << ", claim at " << pos;
                }
            }
            walker->Feed(bytes + pos, std::min<size_t>(512, data.size() - pos));
        }
        const TClaim after = walker->Claim(data.size(), bytes + data.size(), medium.size() - data.size());
        EXPECT_EQ(after.Kind, TClaim::NotClaimed) << "the start of " << next->File << " claimed";
        // Every file here has payload that spans a sector boundary.
        EXPECT_GT(checked, 0);
    }
}

} // namespace
