// SPDX-License-Identifier: GPL-3.0-or-later
#include "ContainerRecordings.h"

#include <cstdio>
#include <cstdlib>

#include "support/TempDir.h"

// Both lavfi sources are generated inside ffmpeg, so no input file is needed. Each lasts one
// second, which at 25 frames per second gives 25 pictures, the same count GST_PICTURE asks of
// videotestsrc.
#define PICTURE "-f lavfi -i testsrc2=size=176x144:rate=25:duration=1"
#define TONE "-f lavfi -i sine=frequency=440:sample_rate=16000:duration=1"
// -nostdin keeps the background jobs of the make script from reading the terminal, and -y lets a
// rerun overwrite a file that is already there.
#define FF "ffmpeg -nostdin -hide_banner -loglevel error -y "
#define GST "gst-launch-1.0 -q "
#define GST_PICTURE "videotestsrc num-buffers=25 ! video/x-raw,width=176,height=144,framerate=25/1 ! "
#define GST_TONE "audiotestsrc num-buffers=20 ! audioconvert ! "

const std::vector<TRecording>& Recordings()
{
    // Built once on first call as a function-local static, so the TRecording pointers that Made
    // hands out stay valid for the whole run. Commands that name {rec} read another entry's
    // output: m.mkv and me.avi read ff.avi, and m.webm reads ff.webm. The two live entries send
    // the muxer's standard output through the shell's '>' instead of naming a file, so the muxer
    // writes to a pipe.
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
        // Media data checked against the sample tables: H.264 and H.265
        // (length-prefixed NAL units), Motion-JPEG, with the movie box after
        // the media data or before it.
        {"ff-h264.mov", "isobmff", "ffmpeg", FF PICTURE " " TONE " -c:v libx264 -c:a pcm_s16le {out}"},
        {"ff-h264-fast.mp4", "isobmff", "ffmpeg",
         FF PICTURE " " TONE " -c:v libx264 -c:a aac -movflags +faststart {out}"},
        {"ff-hevc.mp4", "isobmff", "ffmpeg", FF PICTURE " -c:v libx265 -x265-params log-level=none {out}"},
        {"ff-hevc-fast.mp4", "isobmff", "ffmpeg",
         FF PICTURE " -c:v libx265 -x265-params log-level=none -tag:v hvc1 -movflags +faststart {out}"},
        {"ff-mjpeg-fast.mov", "isobmff", "ffmpeg", FF PICTURE " -c:v mjpeg -movflags +faststart {out}"},
        {"ff-mjpeg.mov", "isobmff", "ffmpeg", FF PICTURE " " TONE " -c:v mjpeg -c:a pcm_s16le {out}"},
        {"g-h264.mp4", "isobmff", "gst-launch-1.0", GST GST_PICTURE "openh264enc ! h264parse ! mp4mux ! filesink location={out}"},
        {"g-hevc.mp4", "isobmff", "gst-launch-1.0", GST GST_PICTURE "x265enc ! h265parse ! mp4mux ! filesink location={out}"},
        {"g-mjpeg-fast.mov", "isobmff", "gst-launch-1.0",
         GST GST_PICTURE "jpegenc ! qtmux faststart=true ! filesink location={out}"},
        // An AVI that mencoder rewrites.
        {"me.avi", "riff", "mencoder", "mencoder -really-quiet -ovc copy -oac copy -o {out} {rec}/ff.avi"},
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

void WalkerRecordings::SetUpTestSuite()
{
    // Once made, the cache is kept until TearDownTestSuite resets it, so a second call before then
    // does nothing.
    if (cache_)
        return;
    std::vector<std::string> commands;
    for (const TRecording& r : Recordings())
        commands.push_back(r.Command);
    // The cache is given every command in the list, including those whose tool is not installed
    // here.
    cache_ = std::make_unique<TRecordingCache>(commands);
    std::string script, later;
    int n = 0;
    for (const TRecording& r : Recordings()) {
        // A tool counts as present when the shell's command -v finds it. Otherwise its recording
        // is neither marked available nor made.
        if (std::system(("command -v " + std::string(r.Tool) + " >/dev/null 2>&1").c_str()) != 0)
            continue;
        // Marked available before the cache check, so a file made by an earlier process is still
        // served by Made and Bytes.
        available_[r.File] = true;
        if (cache_->Has(r.File))
            continue;
        const std::string line = cache_->Line(r.File, r.Command);
        // Remuxes of other recordings come once those are made.
        if (std::string(r.Command).find("{rec}") != std::string::npos) {
            // Kept out of the parallel part and appended, in list order, after the final wait, so
            // a remux's source file is complete before it is read.
            later += line + "\n";
            continue;
        }
        // Each independent line runs in the background. A wait after every second one keeps at
        // most two muxers running at once: the first two run together, then the next two, and so
        // on.
        script += line + " &\n";
        if (++n % 2 == 0)
            script += "wait\n";
    }
    // Every recording of an installed tool is already cached, so no script is written or run.
    if (script.empty() && later.empty())
        return;
    // This final wait collects an odd last job, and any unfinished pair, before the remuxes start.
    script += "wait\n" + later;
    TempDir tmp;
    WriteFileText(tmp.File("make.sh"), script);
    // The script's output and exit status are ignored. A muxer that failed shows up later as a
    // file under 1024 bytes in Made or Bytes.
    std::system(("sh '" + tmp.File("make.sh") + "' >/dev/null 2>&1").c_str());
}

std::vector<std::pair<const TRecording*, std::string>> WalkerRecordings::Made()
{
    std::vector<std::pair<const TRecording*, std::string>> out;
    for (const TRecording& r : Recordings()) {
        // A note is printed for each recording whose tool is missing, and the caller gets no entry
        // for it.
        if (!available_.count(r.File)) {
            std::printf("note: %s is not installed; %s is not made\n", r.Tool, r.File);
            continue;
        }
        std::string data = ReadFileText(cache_->Dir() + "/" + r.File);
        // A file under 1024 bytes counts as not made. The test is marked failed without stopping,
        // and the recording is left out.
        if (data.size() < 1024) {
            ADD_FAILURE() << r.Tool << " did not make " << r.File << ": " << r.Command;
            continue;
        }
        // The pointer refers into the static list from Recordings, so it outlives the returned
        // vector.
        out.emplace_back(&r, std::move(data));
    }
    return out;
}

std::string WalkerRecordings::Bytes(const std::string& File)
{
    for (const TRecording& r : Recordings())
        if (File == r.File) {
            // An empty result here means the tool is missing.
            if (!available_.count(r.File))
                return {};
            std::string data = ReadFileText(cache_->Dir() + "/" + r.File);
            // Unlike in Made, a short file is reported but still returned.
            if (data.size() < 1024)
                ADD_FAILURE() << r.Tool << " did not make " << r.File << ": " << r.Command;
            return data;
        }
    // A name not in the list fails the test and returns empty bytes, just as a missing tool does.
    ADD_FAILURE() << "no recording " << File;
    return {};
}

std::string WalkerRecordings::MakeOther(const std::string& Name, const std::string& Command)
{
    // The file is made in the same cache folder as the recordings. An empty path means the command
    // failed, and empty bytes are returned.
    const std::string path = cache_->Make(Name, Command);
    return path.empty() ? std::string() : ReadFileText(path);
}
