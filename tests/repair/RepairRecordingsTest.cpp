// SPDX-License-Identifier: GPL-3.0-or-later
// The repair on real recordings made at test time by ffmpeg and GStreamer,
// each beside a healthy sibling made with the same settings (other picture,
// other tone, other length):
// - cut before its index: a finished recording truncated where its index
//   (MP4/MOV/3GP movie box, AVI idx1) begins, a Matroska file inside a cluster;
// - killed while recording: the recorder stopped with SIGKILL while it wrote
//   in real time, so its index and final sizes were never written.
// The repaired file must open in ffprobe and decode, picture for picture, at
// least 95 % of the pictures whose data lies whole in the cut recording, as
// counted from the uncut original; its audio must be the original's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "MediaTools.h"
#include "repair/Repair.h"
#include "structure/RecordingCache.h"
#include "support/TempDir.h"

namespace {

using namespace repair;

enum class TKind { Ffmpeg, Gstreamer };

struct TCase {
    const char* Name; // also the file name of the recording
    TKind Kind;
    TContainer Container;
    bool Reordered; // H.264 / H.265 with pictures shown in another order than decoded
    // ffmpeg: picture size and rate, video and audio encoder options, audio rate.
    // GStreamer: video encoder, audio encoder, muxer.
    const char* A;
    const char* B;
    const char* C;
    const char* D;
};

const std::vector<TCase>& Cases()
{
    static const std::vector<TCase> cases = {
        {"ff-h264-aac.mp4", TKind::Ffmpeg, TContainer::Iso, true, "320x240:rate=25", "-c:v libx264 -threads 1",
         "-c:a aac", "44100"},
        {"ff-h264-pcm.mov", TKind::Ffmpeg, TContainer::Iso, true, "320x240:rate=25", "-c:v libx264 -threads 1",
         "-c:a pcm_s16le", "16000"},
        {"ff-mjpeg.mov", TKind::Ffmpeg, TContainer::Iso, false, "320x240:rate=25", "-c:v mjpeg -q:v 5",
         "-c:a pcm_s16le", "16000"},
        {"ff-h263-aac.3gp", TKind::Ffmpeg, TContainer::Iso, false, "176x144:rate=15", "-c:v h263",
         "-c:a aac -ac 1", "8000"},
        {"ff-h265-aac.mp4", TKind::Ffmpeg, TContainer::Iso, true, "320x240:rate=25",
         "-c:v libx265 -x265-params log-level=0:pools=1:frame-threads=1 -tag:v hvc1", "-c:a aac", "44100"},
        {"ff-mpeg4-aac.mp4", TKind::Ffmpeg, TContainer::Iso, false, "320x240:rate=25", "-c:v mpeg4 -q:v 5",
         "-c:a aac", "44100"},
        {"ff-mjpeg.avi", TKind::Ffmpeg, TContainer::Avi, false, "320x240:rate=25", "-c:v mjpeg -q:v 5",
         "-c:a pcm_s16le", "16000"},
        {"ff-h264-aac.mkv", TKind::Ffmpeg, TContainer::Matroska, true, "320x240:rate=25",
         "-c:v libx264 -threads 1 -g 25", "-c:a aac", "44100"},
        {"g-h264-aac.mp4", TKind::Gstreamer, TContainer::Iso, true, "openh264enc ! h264parse",
         "voaacenc ! aacparse", "mp4mux", nullptr},
        {"g-h264-pcm.mov", TKind::Gstreamer, TContainer::Iso, true, "openh264enc ! h264parse", "identity", "qtmux",
         nullptr},
        {"g-mjpeg.mov", TKind::Gstreamer, TContainer::Iso, false, "jpegenc", "identity", "qtmux", nullptr},
        {"g-mjpeg.avi", TKind::Gstreamer, TContainer::Avi, false, "jpegenc", "identity", "avimux", nullptr},
        {"g-mjpeg.mkv", TKind::Gstreamer, TContainer::Matroska, false, "jpegenc", "identity", "matroskamux",
         nullptr},
    };
    return cases;
}

enum class TTake { Full, Sibling, Long, Killed };

// The command that makes one take of a case's recording; {out} is the file.
std::string Command(const TCase& c, TTake take)
{
    // A recorder killed while it records in real time: three seconds after
    // its first bytes reach the file (on a busy machine a recorder may take
    // seconds to start, and a fixed wait would kill it before it recorded).
    auto killed = [](const std::string& command) {
        return "{ " + command +
               " >/dev/null 2>&1 & p=$!; i=0; while [ ! -s {out} ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; "
               "sleep 3; kill -9 $p; wait $p; true; }";
    };
    if (c.Kind == TKind::Ffmpeg) {
        const bool sibling = take == TTake::Sibling;
        const int seconds = take == TTake::Full ? 4 : sibling ? 3 : 20;
        const std::string d = std::to_string(seconds);
        const std::string line = std::string("ffmpeg -nostdin -hide_banner -loglevel error -y ") +
            (take == TTake::Killed ? "-re " : "") + "-f lavfi -i " + (sibling ? "testsrc" : "testsrc2") +
            "=size=" + c.A + ":duration=" + d + " -f lavfi -i sine=frequency=" + (sibling ? "1000" : "440") +
            ":sample_rate=" + c.D + ":duration=" + d + " -pix_fmt yuv420p " + c.B + " " + c.C +
            " -flush_packets 1 {out}";
        return take == TTake::Killed ? killed(line) : line;
    }
    const bool live = take == TTake::Killed;
    std::string video = std::string("videotestsrc is-live=") + (live ? "true" : "false");
    std::string audio = std::string("audiotestsrc is-live=") + (live ? "true" : "false");
    if (take == TTake::Sibling) {
        video += " pattern=ball num-buffers=75";
        audio += " freq=1000 num-buffers=47";
    } else if (take == TTake::Full) {
        video += " num-buffers=100";
        audio += " num-buffers=63";
    } else if (take == TTake::Long) {
        video += " num-buffers=500";
        audio += " num-buffers=313";
    }
    const std::string line = std::string("gst-launch-1.0 -q ") + (live ? "" : "-e ") + video +
        " ! video/x-raw,width=320,height=240,framerate=25/1 ! " + c.A + " ! queue ! " + c.C +
        " name=m ! filesink location={out} " + audio + " ! audio/x-raw,rate=16000,channels=1,format=S16LE ! " +
        c.B + " ! queue ! m.";
    return live ? killed(line) : line;
}

const char* TakeName(TTake t)
{
    switch (t) {
    case TTake::Full: return "full";
    case TTake::Sibling: return "sibling";
    case TTake::Long: return "long";
    default: return "killed";
    }
}

TRecordingCache& Cache()
{
    static std::unique_ptr<TRecordingCache> cache = [] {
        std::vector<std::string> commands;
        for (const TCase& c : Cases())
            for (TTake t : {TTake::Full, TTake::Sibling, TTake::Long, TTake::Killed})
                commands.push_back(Command(c, t));
        return std::make_unique<TRecordingCache>(commands);
    }();
    return *cache;
}

// Makes the takes of a case that no earlier test process made, at once.
std::vector<std::string> Takes(const TCase& c, std::initializer_list<TTake> takes)
{
    std::string script;
    std::vector<std::string> names;
    for (TTake t : takes) {
        const std::string name = std::string(TakeName(t)) + "-" + c.Name;
        names.push_back(name);
        if (!Cache().Has(name))
            script += Cache().Line(name, Command(c, t)) + " &\n";
    }
    if (!script.empty()) {
        TempDir tmp;
        WriteFileText(tmp.File("make.sh"), script + "wait\n");
        std::system(("sh '" + tmp.File("make.sh") + "' >/dev/null 2>&1").c_str());
    }
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(Cache().Has(name) ? Cache().Dir() + "/" + name : std::string());
    return paths;
}

bool ToolsFor(const TCase& c)
{
    if (!ToolPresent("ffprobe") || !ToolPresent("ffmpeg"))
        return false;
    return c.Kind == TKind::Ffmpeg || ToolPresent("gst-launch-1.0");
}

// Where the index of a finished recording begins: the cut point.
uint64_t IndexOffset(const TCase& c, const std::string& full)
{
    const std::string bytes = ReadFileText(full);
    switch (c.Container) {
    case TContainer::Iso:
        return TopBoxOffset(full, "moov");
    case TContainer::Avi: {
        const size_t at = bytes.rfind("idx1");
        return at == std::string::npos ? 0 : at;
    }
    default:
        return bytes.size() * 2 / 3; // inside a cluster
    }
}

// The share of the repaired file's decoded audio (in blocks of 1024
// samples) that the original's decoded audio holds too.
double AudioFound(const std::string& original, const std::string& repaired, size_t& blocks)
{
    const std::string a = DecodedAudio(original), b = DecodedAudio(repaired);
    constexpr size_t Block = 2048;
    std::set<std::string_view> known;
    for (size_t at = 0; at + Block <= a.size(); at += Block)
        known.insert(std::string_view(a).substr(at, Block));
    size_t found = 0;
    blocks = 0;
    for (size_t at = 0; at + Block <= b.size(); at += Block, ++blocks)
        found += known.count(std::string_view(b).substr(at, Block));
    return blocks ? double(found) / blocks : 0;
}

struct TParam {
    size_t Case;
    bool Killed;
};

// How a case is named where GoogleTest prints its parameter.
void PrintTo(const TParam& p, std::ostream* os) { *os << Cases()[p.Case].Name << (p.Killed ? " killed" : " cut"); }

class RepairRecordings : public ::testing::TestWithParam<TParam> {};

TEST_P(RepairRecordings, RepairedFileDecodesThePicturesOfTheCutRecording)
{
    const TCase& c = Cases()[GetParam().Case];
    const bool killed = GetParam().Killed;
    if (!ToolsFor(c))
        GTEST_SKIP() << "ffmpeg, ffprobe or gst-launch-1.0 is not installed";
    const std::vector<std::string> takes =
        Takes(c, killed ? std::initializer_list<TTake>{TTake::Sibling, TTake::Long, TTake::Killed}
                        : std::initializer_list<TTake>{TTake::Sibling, TTake::Full});
    for (const std::string& t : takes)
        ASSERT_FALSE(t.empty()) << "a take of " << c.Name << " was not made";
    const std::string sibling = takes[0];
    const std::string original = takes[1];

    TempDir dir;
    const std::string cut = dir.File(std::string("video12") + std::filesystem::path(c.Name).extension().string());
    std::string bytes = killed ? ReadFileText(takes[2]) : ReadFileText(original);
    if (!killed) {
        const uint64_t at = IndexOffset(c, original);
        ASSERT_GT(at, 1000u);
        bytes.resize(at);
    }
    ASSERT_TRUE(WriteFileText(cut, bytes));
    const size_t inCut = PicturesWhollyIn(original, cut);
    ASSERT_GE(inCut, 20u) << "the recording holds too few pictures to judge a repair";

    TRepairRequest request;
    request.CutFile = cut;
    request.OutputFile = RepairedName(cut);
    if (c.Container == TContainer::Iso)
        request.References = {sibling};
    const TRepairResult result = RepairFile(request);
    SCOPED_TRACE(std::string(c.Name) + (killed ? " killed: " : " cut: ") + result.Note);

    EXPECT_EQ(ReadFileText(cut), bytes) << "the recovered file was changed";
    std::string played = request.OutputFile;
    if (c.Container == TContainer::Matroska && killed && result.Outcome == TRepairOutcome::NotNeeded) {
        // A Matroska recorder writes whole blocks of unknown-size clusters:
        // killed, its file ends after a whole block and plays as it is.
        EXPECT_FALSE(std::filesystem::exists(PathOf(request.OutputFile)));
        played = cut;
    } else {
        ASSERT_EQ(result.Outcome, TRepairOutcome::Repaired) << result.Reason;
        EXPECT_TRUE(result.Reason.empty());
        EXPECT_FALSE(result.Note.empty());
        EXPECT_EQ(result.Reference, c.Container == TContainer::Iso ? sibling : "");
        if (c.Container == TContainer::Iso) {
            EXPECT_NE(result.Note.find(std::filesystem::path(sibling).filename().string()), std::string::npos);
        }
        EXPECT_GE(double(result.VideoSamples), 0.95 * double(inCut));
        EXPECT_LE(result.VideoSamples, inCut + 1);
    }
    ASSERT_TRUE(ProbeOpens(played));

    // Pictures the original shows at the same time with the same content.
    const std::vector<std::string> want = DecodedPictures(original);
    const std::vector<std::string> got = DecodedPictures(played);
    const std::set<std::string> known(want.begin(), want.end());
    size_t same = 0;
    for (const std::string& picture : got)
        same += known.count(picture);
    EXPECT_GE(double(same), std::ceil(0.95 * double(inCut)))
        << same << " of " << got.size() << " decoded pictures are the original's; " << inCut
        << " lie whole in the cut recording";
    if (played != cut) {
        EXPECT_LE(got.size(), inCut + 1) << "pictures the recording does not hold";
    }
    std::printf("%s %s: %zu of %zu pictures whole in it decode as the original's (%.1f %%); %s\n", c.Name,
                killed ? "killed" : "cut before its index", same, inCut, 100.0 * double(same) / double(inCut),
                played == cut ? "it plays as recovered" : result.Note.c_str());

    if (played == cut)
        return;
    // The audio comes along, and is the original's.
    EXPECT_FALSE(result.AudioLeftOut) << result.AudioNote;
    EXPECT_GT(result.AudioSamples, 0u);
    size_t blocks = 0;
    const double audio = AudioFound(original, played, blocks);
    EXPECT_GT(blocks, 10u);
    EXPECT_GE(audio, 0.9) << "of " << blocks << " blocks of decoded audio";

    // H.264 and H.265 pictures come with the original's times, also where
    // they are shown in another order than decoded.
    if (c.Reordered && !killed && c.Container == TContainer::Iso) {
        const std::vector<std::string> times = VideoTimes(original), rebuilt = VideoTimes(played);
        ASSERT_EQ(rebuilt.size(), result.VideoSamples);
        EXPECT_TRUE(std::equal(rebuilt.begin(), rebuilt.end(), times.begin()));
    }
}

std::vector<TParam> AllParams()
{
    std::vector<TParam> params;
    for (size_t i = 0; i < Cases().size(); ++i)
        for (bool killed : {false, true})
            params.push_back({i, killed});
    return params;
}

std::string ParamName(const ::testing::TestParamInfo<TParam>& info)
{
    std::string name = Cases()[info.param.Case].Name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name + (info.param.Killed ? "_killed" : "_cut_before_index");
}

INSTANTIATE_TEST_SUITE_P(Recordings, RepairRecordings, ::testing::ValuesIn(AllParams()), ParamName);

// Without a sibling, or with one of another set-up, an MP4/MOV/3GP cannot be
// rebuilt: the repair declines, says why, and writes nothing.
TEST(RepairWithoutSibling, DeclinesAndSaysWhy)
{
    const TCase& h264 = Cases()[0];
    const TCase& mjpeg = Cases()[2];
    if (!ToolsFor(h264))
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::vector<std::string> a = Takes(h264, {TTake::Full, TTake::Sibling});
    const std::vector<std::string> b = Takes(mjpeg, {TTake::Sibling});
    ASSERT_FALSE(a[0].empty() || a[1].empty() || b[0].empty());
    TempDir dir;
    const std::string cut = dir.File("video12.mp4");
    std::string bytes = ReadFileText(a[0]);
    bytes.resize(TopBoxOffset(a[0], "moov"));
    ASSERT_TRUE(WriteFileText(cut, bytes));

    struct TRefusal {
        std::vector<std::string> References;
        const char* Says;
    };
    const TRefusal refusals[] = {
        {{}, "no healthy recording"},
        {{b[0]}, "does not fit"},                      // MJPEG pictures are not H.264 units
        {{dir.File("missing.mp4")}, "cannot be read"}, // a reference that is not there
        {{cut}, "no movie box"},                       // the cut file itself
    };
    for (const TRefusal& r : refusals) {
        TRepairRequest request{cut, dir.File("video12.repaired.mp4"), r.References};
        const TRepairResult result = RepairFile(request);
        SCOPED_TRACE(r.Says);
        EXPECT_EQ(result.Outcome, TRepairOutcome::Declined);
        EXPECT_NE(result.Reason.find(r.Says), std::string::npos) << result.Reason;
        EXPECT_NE(result.Note.find(result.Reason), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(PathOf(request.OutputFile)));
    }
    // A healthy recording needs no repair.
    const TRepairResult healthy = RepairFile({a[0], dir.File("healthy.repaired.mp4"), {a[1]}});
    EXPECT_EQ(healthy.Outcome, TRepairOutcome::NotNeeded);
    EXPECT_FALSE(std::filesystem::exists(PathOf(dir.File("healthy.repaired.mp4"))));
}

// What a recording shows of itself: a healthy one its set-up, a cut one that
// it needs the repair, and the siblings that fit it.
TEST(DescribeRecordings, HealthyAndCutRecordingsAndTheirSiblings)
{
    const TCase& h264 = Cases()[0];
    const TCase& mjpeg = Cases()[2];
    if (!ToolsFor(h264))
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::vector<std::string> a = Takes(h264, {TTake::Full, TTake::Sibling});
    const std::vector<std::string> b = Takes(mjpeg, {TTake::Full, TTake::Sibling});
    TempDir dir;
    const std::string cutH264 = dir.File("a.mp4"), cutMjpeg = dir.File("b.mov");
    for (const auto& [from, to] : {std::pair{a[0], cutH264}, std::pair{b[0], cutMjpeg}}) {
        std::string bytes = ReadFileText(from);
        bytes.resize(TopBoxOffset(from, "moov"));
        ASSERT_TRUE(WriteFileText(to, bytes));
    }
    const TRecordingInfo healthy = DescribeRecording(a[1]);
    EXPECT_EQ(healthy.Container, TContainer::Iso);
    EXPECT_TRUE(healthy.HasIndex);
    EXPECT_FALSE(healthy.NeedsRepair);
    EXPECT_EQ(healthy.VideoCodec, "avc1");
    EXPECT_EQ(healthy.Width, 320u);
    EXPECT_EQ(healthy.Height, 240u);
    EXPECT_TRUE(healthy.HasAudio);

    const TRecordingInfo cut = DescribeRecording(cutH264);
    EXPECT_EQ(cut.Container, TContainer::Iso);
    EXPECT_FALSE(cut.HasIndex);
    EXPECT_TRUE(cut.NeedsRepair);
    EXPECT_EQ(cut.Brand, healthy.Brand);
    // MJPEG shows its frame size in every picture.
    const TRecordingInfo cutJpeg = DescribeRecording(cutMjpeg);
    EXPECT_TRUE(cutJpeg.NeedsRepair);
    EXPECT_EQ(cutJpeg.VideoCodec, "jpeg");
    EXPECT_EQ(cutJpeg.Width, 320u);
    EXPECT_EQ(cutJpeg.Height, 240u);

    // On the card: the MJPEG sibling lies nearest, but only the H.264 one fits.
    const std::vector<TSiblingCandidate> card = {
        {a[1], 100, healthy},
        {b[1], 900, DescribeRecording(b[1])},
        {cutMjpeg, 950, cutJpeg},
    };
    const std::optional<size_t> forH264 = ChooseSibling(cut, 1000, card);
    ASSERT_TRUE(forH264.has_value());
    EXPECT_EQ(*forH264, 0u);
    const std::optional<size_t> forJpeg = ChooseSibling(cutJpeg, 950, card);
    ASSERT_TRUE(forJpeg.has_value());
    EXPECT_EQ(*forJpeg, 1u);
}

} // namespace
