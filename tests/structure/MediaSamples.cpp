// SPDX-License-Identifier: GPL-3.0-or-later
#include "MediaSamples.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "RecordingCache.h"
#include "support/TempDir.h"

namespace {

// Shared ffmpeg prefix: stdin is not read, no banner is printed, only errors are printed, and -y
// overwrites an existing output. Like every macro here, it ends in a space so that adjacent string
// literals join into one shell command.
#define FFMPEG "ffmpeg -nostdin -hide_banner -loglevel error -y "
// One second of a 176x144 test pattern at 25 frames per second, which is 25 frames.
#define PICTURE "-f lavfi -i testsrc2=size=176x144:rate=25:duration=1 "
// A single 64x48 frame for the still-image samples.
#define STILL "-f lavfi -i testsrc2=size=64x48:rate=1:duration=1 -frames:v 1 "
// The GStreamer counterpart of PICTURE: 25 buffers of 176x144 at 25/1, also one second. The caller
// appends the encoder, the muxer and the sink.
#define GST "gst-launch-1.0 -q videotestsrc num-buffers=25 ! video/x-raw,width=176,height=144,framerate=25/1 ! "
// One 64x48 buffer for the GStreamer still images.
#define GST_STILL "gst-launch-1.0 -q videotestsrc num-buffers=1 ! video/x-raw,width=64,height=48 ! "
// A 64x48 red-to-blue gradient. The caller appends the output format prefix and {out}.
#define CONVERT "/usr/bin/convert -size 64x48 gradient:red-blue "
// A 200x150 fractal picture at 8 bits per sample, used as the source of most TIFF samples.
#define TIFF_PICTURE "/usr/bin/convert -size 200x150 plasma:fractal -depth 8 "

} // namespace

const std::vector<TMediaSample>& MediaSamples()
{
    // Built once on the first call and kept for the process, so the pointers from FindSample and
    // the references returned here stay valid. Each row is File, Family, Tool, Command. In
    // Command, {out} is the made file and {dir} a folder for side files; steps joined with && run
    // only after the earlier ones succeed.
    static const std::vector<TMediaSample> samples = {
        {"ffmpeg_ts", "mpeg-ts", "ffmpeg", FFMPEG PICTURE "-c:v mpeg2video -f mpegts {out}"},
        {"ffmpeg_m2ts", "mpeg-ts", "ffmpeg", FFMPEG PICTURE "-c:v mpeg2video -f mpegts -mpegts_m2ts_mode 1 {out}"},
        {"gst_ts", "mpeg-ts", "gst-launch-1.0", GST "mpeg2enc ! mpegvideoparse ! mpegtsmux ! filesink location={out}"},
        {"ffmpeg_mpeg1_mpg", "mpeg-ps", "ffmpeg", FFMPEG PICTURE "-c:v mpeg1video -f mpeg {out}"},
        {"ffmpeg_mpeg2_mpg", "mpeg-ps", "ffmpeg", FFMPEG PICTURE "-c:v mpeg2video -f vob {out}"},
        {"ffmpeg_vob", "mpeg-ps", "ffmpeg", FFMPEG PICTURE "-c:v mpeg2video -f dvd {out}"},
        {"gst_mpg", "mpeg-ps", "gst-launch-1.0", GST "mpeg2enc ! mpegpsmux ! filesink location={out}"},
        // mplex's Video CD: packs of 2324 bytes whose last 20 bytes are zeros.
        {"mplex_vcd_mpg", "mpeg-ps", "mplex",
         FFMPEG "-f lavfi -i testsrc2=size=352x288:rate=25:duration=1 -target pal-vcd -an -f mpeg1video {dir}/v.m1v && "
         FFMPEG "-f lavfi -i sine=sample_rate=44100:duration=1 -target pal-vcd -vn -f mp2 {dir}/a.mp2 && "
         "mplex -v 0 -f 1 -o {out} {dir}/v.m1v {dir}/a.mp2"},
        // Other recordings of the same formats: a stretch of them is no
        // continuation of the ones above.
        {"ffmpeg_other_ts", "mpeg-ts", "ffmpeg",
         FFMPEG "-f lavfi -i smptebars=size=176x144:rate=25:duration=2 -c:v mpeg2video -f mpegts {out}"},
        {"ffmpeg_other_vob", "mpeg-ps", "ffmpeg",
         FFMPEG "-f lavfi -i smptebars=size=176x144:rate=25:duration=8 -c:v mpeg2video -f dvd {out}"},
        {"ffmpeg_jpg", "jpeg", "ffmpeg", FFMPEG STILL "{out}.jpg && mv {out}.jpg {out}"},
        {"gst_jpg", "jpeg", "gst-launch-1.0", GST_STILL "jpegenc ! filesink location={out}"},
        {"convert_jpg", "jpeg", "/usr/bin/convert", CONVERT "jpg:{out}"},
        {"convert_progressive_jpg", "jpeg", "/usr/bin/convert", CONVERT "-interlace Plane jpg:{out}"},
        {"cjpeg_progressive_jpg", "jpeg", "cjpeg", "/usr/bin/convert -size 64x48 gradient:red-blue ppm:{dir}/a.ppm && cjpeg -progressive -outfile {out} {dir}/a.ppm"},
        {"cjpeg_restart_jpg", "jpeg", "cjpeg", "/usr/bin/convert -size 64x48 plasma:fractal ppm:{dir}/a.ppm && cjpeg -restart 1 -outfile {out} {dir}/a.ppm"},
        // An Exif thumbnail, a whole JPEG with its own EOI, inside APP1.
        {"exif_thumbnail_jpg", "jpeg", "exiftool", CONVERT "jpg:{out} && /usr/bin/convert -size 16x12 gradient:blue-red jpg:{dir}/t.jpg && exiftool -q -overwrite_original '-ThumbnailImage<={dir}/t.jpg' {out}"},
        // Big enough that its last sectors are entropy-coded data.
        {"big_jpg", "jpeg", "/usr/bin/convert", "/usr/bin/convert -size 160x120 plasma:fractal -quality 95 jpg:{out}"},
        {"ffmpeg_png", "png", "ffmpeg", FFMPEG STILL "{out}.png && mv {out}.png {out}"},
        {"gst_png", "png", "gst-launch-1.0", GST_STILL "pngenc ! filesink location={out}"},
        {"convert_png", "png", "/usr/bin/convert", "/usr/bin/convert -size 64x48 plasma:fractal png:{out}"},
        // TIFF: libtiff through ImageMagick writes the strips first and the
        // IFD with its arrays after them; exiftool rewrites the IFD in front.
        {"convert_strips_tif", "tiff", "/usr/bin/convert", TIFF_PICTURE "-define tiff:rows-per-strip=8 tiff:{out}"},
        {"convert_tiled_tif", "tiff", "/usr/bin/convert", TIFF_PICTURE "-define tiff:tile-geometry=64x64 tiff:{out}"},
        {"convert_lzw_tif", "tiff", "/usr/bin/convert", TIFF_PICTURE "-compress lzw tiff:{out}"},
        {"convert_jpeg_tif", "tiff", "/usr/bin/convert", TIFF_PICTURE "-compress jpeg tiff:{out}"},
        {"convert_msb_tif", "tiff", "/usr/bin/convert",
         TIFF_PICTURE "-define tiff:endian=msb -define tiff:rows-per-strip=8 tiff:{out}"},
        {"convert_pages_tif", "tiff", "/usr/bin/convert",
         "/usr/bin/convert -size 120x90 plasma:fractal gradient:red-blue -depth 8 -define tiff:rows-per-strip=16 "
         "plasma:fractal tiff:{out}"},
        {"tiffcp_tiled_msb_tif", "tiff", "tiffcp",
         TIFF_PICTURE "tiff:{dir}/a.tif && tiffcp -B -c lzw -t -w 64 -l 64 {dir}/a.tif {out}"},
        {"raw2tiff_tif", "tiff", "raw2tiff",
         "head -c 30000 /dev/urandom > {dir}/a.raw && raw2tiff -w 100 -l 100 -b 3 -r 7 {dir}/a.raw {out}"},
        {"ffmpeg_tif", "tiff", "ffmpeg",
         FFMPEG "-f lavfi -i testsrc2=size=320x240:rate=1:duration=1 -frames:v 1 -f image2 {out}.tiff && mv {out}.tiff {out}"},
        {"exiftool_gps_tif", "tiff", "exiftool",
         TIFF_PICTURE "-define tiff:rows-per-strip=8 tiff:{dir}/a.tif && exiftool -q -o {out} -GPSLatitude=10 "
         "-GPSLatitudeRef=N -Artist=me '-DateTimeOriginal=2020:01:01 00:00:00' -InteropIndex=R98 {dir}/a.tif"},
    };
    return samples;
}

// Copies the matching rows in table order. An unknown family gives an empty vector, so a
// parameterized suite built on it has no instances.
std::vector<TMediaSample> SamplesOf(const std::string& family)
{
    std::vector<TMediaSample> out;
    for (const TMediaSample& s : MediaSamples())
        if (family == s.Family)
            out.push_back(s);
    return out;
}

// Linear search by File. The result points into the static table of MediaSamples, or is nullptr
// when no row has that name.
const TMediaSample* FindSample(const std::string& file)
{
    for (const TMediaSample& s : MediaSamples())
        if (file == s.File)
            return &s;
    return nullptr;
}

void PrintTo(const TMediaSample& s, std::ostream* os)
{
    *os << s.File;
}

// Memoised per File: the first call checks that Tool is on the shell's path, has the cache make
// the file and reads it; later calls return the stored bytes.
std::string SampleBytes(const TMediaSample& s)
{
    // Keyed by File. An empty string is stored as well, so a missing tool or a failed command is
    // not tried again within the process.
    static std::map<std::string, std::string> made;
    // Built once by this immediately invoked lambda, with every sample's command passed at
    // construction.
    static const TRecordingCache cache = [] {
        std::vector<std::string> commands;
        for (const TMediaSample& m : MediaSamples())
            commands.push_back(m.Command);
        return TRecordingCache(commands);
    }();
    auto it = made.find(s.File);
    if (it != made.end())
        return it->second;
    std::string bytes;
    // `command -v` exits with 0 only when the shell finds the program; its output is discarded.
    const std::string check = std::string("command -v ") + s.Tool + " >/dev/null 2>&1";
    if (std::system(check.c_str()) == 0) {
        // An empty path leaves bytes empty, which callers treat as a reason to skip.
        const std::string path = cache.Make(s.File, s.Command);
        if (!path.empty())
            bytes = ReadFileText(path);
    }
    made[s.File] = bytes;
    return bytes;
}

// The same size and seed give the same bytes, so a failure repeats from run to run.
std::string Junk(size_t size, uint32_t seed) { return RandomBytes(size, seed); }

// Runs a fresh walker of the family over the bytes in pieces and records where and how it
// answered.
TWalkRun WalkBytes(const std::string& family, const std::string& bytes, size_t piece)
{
    TWalkRun run;
    auto w = MakeStructureWalker(family);
    // An unknown family fails the test and returns a run holding the default result.
    EXPECT_NE(w, nullptr) << family;
    if (!w)
        return run;
    size_t fed = 0;
    while (fed < bytes.size()) {
        const size_t n = std::min(piece, bytes.size() - fed);
        // Each piece goes in as its own copy, so a walker that reads past the piece's length does
        // not find the stream's next bytes there.
        std::vector<uint8_t> copy(bytes.begin() + fed, bytes.begin() + fed + n);
        const TWalkResult r = w->Feed(copy.data(), copy.size());
        fed += n;
        // Any state but Continues is final: feeding stops, and FedAtAnswer counts every byte fed
        // so far, including the whole last piece.
        if (r.State != TWalkState::Continues) {
            run.Result = r;
            run.ByFeed = true;
            run.FedAtAnswer = fed;
            break;
        }
    }
    // Finish is called either way. When Feed gave no final answer, its result becomes the run's
    // result; this includes empty input, where the loop never runs.
    const TWalkResult fin = w->Finish();
    if (run.ByFeed) {
        EXPECT_EQ(fin.State, run.Result.State) << "Finish changed the answer";
        EXPECT_EQ(fin.Offset, run.Result.Offset) << "Finish changed the answer";
        // A final answer must survive both Finish and further input. These four bytes are the pack
        // start code that Pack2 writes in the MPEG tests, so a walker still reading would take
        // them as a new header.
        const uint8_t more[4] = {0, 0, 1, 0xBA};
        const TWalkResult again = w->Feed(more, sizeof more);
        EXPECT_EQ(again.State, run.Result.State) << "a later Feed changed the answer";
        EXPECT_EQ(again.Offset, run.Result.Offset) << "a later Feed changed the answer";
    } else {
        run.Result = fin;
    }
    return run;
}

// Feeds bytes [0, count) in pieces of at most 512; count must not exceed bytes.size(). A count of
// zero feeds nothing and returns true. The first answer other than Continues returns false at once
// and leaves the rest unfed.
bool FeedPrefix(TStructureWalker& w, const std::string& bytes, size_t count)
{
    for (size_t fed = 0; fed < count;) {
        const size_t n = std::min<size_t>(512, count - fed);
        if (w.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + fed, n).State != TWalkState::Continues)
            return false;
        fed += n;
    }
    return true;
}

// Readable names for assertion messages. "?" covers values outside the four enumerators.
const char* StateName(TWalkState s)
{
    switch (s) {
    case TWalkState::Continues: return "Continues";
    case TWalkState::Ended: return "Ended";
    case TWalkState::Broken: return "Broken";
    case TWalkState::Unknown: return "Unknown";
    }
    return "?";
}
