// SPDX-License-Identifier: GPL-3.0-or-later
#include "CutRecordings.h"

#include <cstdlib>
#include <memory>
#include <set>

#include "MediaTools.h"
#include "structure/RecordingCache.h"
#include "support/TempDir.h"

using repair::TContainer;

const std::vector<TCase>& Cases()
{
    // Built once on first call. For GStreamer cases D is null, because their audio rate is fixed
    // to 16000 in the pipeline's caps.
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

const TCase* FindCase(const std::string& name)
{
    // The pointer is into the static list, so it stays valid for the whole run.
    for (const TCase& c : Cases())
        if (name == c.Name)
            return &c;
    return nullptr;
}

namespace {

// The command that makes one take of a case's recording; {out} is the file.
std::string Command(const TCase& c, TTake take)
{
    // A recorder killed while it records in real time: three seconds after
    // its first bytes reach the file (on a busy machine a recorder may take
    // seconds to start, and a fixed wait would kill it before it recorded).
    auto killed = [](const std::string& command) {
        // The recorder runs in the background. The file is polled every 0.05 s, at most 600 times
        // (30 s), until it is non-empty. After 3 s more the recorder is killed with SIGKILL and
        // reaped, and the trailing true gives the group a success status whatever the kill left
        // behind.
        return "{ " + command +
               " >/dev/null 2>&1 & p=$!; i=0; while [ ! -s {out} ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; "
               "sleep 3; kill -9 $p; wait $p; true; }";
    };
    if (c.Kind == TKind::Ffmpeg) {
        const bool sibling = take == TTake::Sibling;
        // Full lasts 4 s, Sibling 3 s, and Long and Killed 20 s. Killed reads its input with -re
        // at real time, so the kill lands well before its 20 s end.
        const int seconds = take == TTake::Full ? 4 : sibling ? 3 : 20;
        const std::string d = std::to_string(seconds);
        // The sibling uses testsrc and a 1000 Hz tone where the others use testsrc2 and 440 Hz, so
        // its pictures and sound differ while the encoder settings stay the same.
        const std::string line = std::string("ffmpeg -nostdin -hide_banner -loglevel error -y ") +
            (take == TTake::Killed ? "-re " : "") + "-f lavfi -i " + (sibling ? "testsrc" : "testsrc2") +
            "=size=" + c.A + ":duration=" + d + " -f lavfi -i sine=frequency=" + (sibling ? "1000" : "440") +
            ":sample_rate=" + c.D + ":duration=" + d + " -pix_fmt yuv420p " + c.B + " " + c.C +
            " -flush_packets 1 {out}";
        return take == TTake::Killed ? killed(line) : line;
    }
    // Only the killed take uses live sources, and it alone runs without -e.
    const bool live = take == TTake::Killed;
    std::string video = std::string("videotestsrc is-live=") + (live ? "true" : "false");
    std::string audio = std::string("audiotestsrc is-live=") + (live ? "true" : "false");
    if (take == TTake::Sibling) {
        // At 25 pictures a second, 75, 100 and 500 buffers make 3, 4 and 20 s. With audiotestsrc's
        // default of 1024 samples a buffer at 16000 Hz, 47, 63 and 313 buffers come to about the
        // same lengths. The killed take sets no count, so it runs until killed.
        video += " pattern=ball num-buffers=75";
        audio += " freq=1000 num-buffers=47";
    } else if (take == TTake::Full) {
        video += " num-buffers=100";
        audio += " num-buffers=63";
    } else if (take == TTake::Long) {
        video += " num-buffers=500";
        audio += " num-buffers=313";
    }
    // The muxer is named m, and the audio branch ends in "m.", which links it to a second pad of
    // that same muxer.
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
    // Created on first use with the command of every case's four takes, in the order of Cases().
    static std::unique_ptr<TRecordingCache> cache = [] {
        std::vector<std::string> commands;
        for (const TCase& c : Cases())
            for (TTake t : {TTake::Full, TTake::Sibling, TTake::Long, TTake::Killed})
                commands.push_back(Command(c, t));
        return std::make_unique<TRecordingCache>(commands);
    }();
    return *cache;
}

} // namespace

std::vector<std::string> Takes(const TCase& c, std::initializer_list<TTake> takes)
{
    std::vector<std::pair<const TCase*, TTake>> wanted;
    for (TTake t : takes)
        wanted.push_back({&c, t});
    // Forwards to the list form, pairing each take with this one case.
    return Takes(wanted);
}

std::vector<std::string> Takes(const std::vector<std::pair<const TCase*, TTake>>& takes)
{
    // The takes made by encoding as fast as the machine goes come first, all
    // at once; then the recorders that run in real time until they are
    // killed, a few at a time, so that a busy machine still lets each of them
    // write a few seconds of pictures.
    constexpr int RealTimeAtOnce = 3;
    std::string script, realTime;
    int started = 0;
    // names keeps every request, duplicates included, so the returned paths line up one for one
    // with the takes asked for.
    std::vector<std::string> names;
    std::set<std::string> scheduled; // a take asked for twice is made once
    for (const auto& [c, t] : takes) {
        const std::string name = std::string(TakeName(t)) + "-" + c->Name;
        names.push_back(name);
        // A take is skipped when the cache already holds it or when this call has already
        // scheduled it.
        if (Cache().Has(name) || !scheduled.insert(name).second)
            continue;
        if (t != TTake::Killed) {
            script += Cache().Line(name, Command(*c, t)) + " &\n";
            continue;
        }
        realTime += Cache().Line(name, Command(*c, t)) + " &\n";
        // After every third killed take a wait is written, so at most three real-time recorders
        // run at once.
        if (++started % RealTimeAtOnce == 0)
            realTime += "wait\n";
    }
    if (!realTime.empty())
        script += "wait\n" + realTime;
    if (!script.empty()) {
        TempDir tmp;
        // The last wait covers the final batch. The exit status of the script is not looked at;
        // whether each take was made is judged below by Has.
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
    // ffmpeg and ffprobe are needed for every case; gst-launch-1.0 is needed only for GStreamer's.
    return c.Kind == TKind::Ffmpeg || ToolPresent("gst-launch-1.0");
}

uint64_t IndexOffset(const TCase& c, const std::string& full)
{
    const std::string bytes = ReadFileText(full);
    switch (c.Container) {
    case TContainer::Iso:
        // The offset of the top-level moov box, or 0 when there is none.
        return TopBoxOffset(full, "moov");
    case TContainer::Avi: {
        // The last "idx1" in the file, or 0 when the file holds none.
        const size_t at = bytes.rfind("idx1");
        return at == std::string::npos ? 0 : at;
    }
    default:
        // Two thirds of the file: for 900000 bytes the cut is at 600000.
        return bytes.size() * 2 / 3; // inside a cluster
    }
}

