// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The decode check: a recovered file opened as a player opens it, every video
// frame decoded, and the figures that tell whether it plays. Hostile input
// never runs in the caller's process: each file is checked by the helper
// program corvalen-check (beside the running program), in a process of its
// own, with a time limit and a memory limit; a decoder that crashes or hangs
// on a file costs that file's figures only.
//
// Qt-free, on FFmpeg's libraries (libavformat, libavcodec, libswscale). A
// build without them (CORVALEN_WITH_FFMPEG off, as the Windows cross build)
// keeps this interface: MediaCheckAvailable() is false and every check ends
// with Error = MediaCheckUnavailableText.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

// What a file turned out to be.
enum class TMediaFileKind : uint8_t {
    Other, // no picture stream could be opened
    Video, // a container with a video stream
    Photo, // a still picture (JPEG, PNG, TIFF, ...): one frame
};
// The word for a kind: "other", "video", "photo".
const char* MediaKindName(TMediaFileKind Kind);

// The figures of one file.
struct TDecodeResult {
    // The file opened as media: its container was read and a video (or
    // picture) stream with a decoder for it was found.
    bool Opened = false;
    TMediaFileKind Kind = TMediaFileKind::Other;
    int64_t Frames = 0;       // video frames (a photo: 1) that decoded
    int64_t DecodeErrors = 0; // packets the decoder refused, frames it marked
                              // damaged, and a container that broke off early
    int64_t AudioFrames = 0;  // with TDecodeOptions::CountAudio: audio frames decoded
    int64_t AudioErrors = 0;  // ... and audio packets refused
    double Duration = 0;      // seconds; 0 when not known (and for a photo)
    std::string Codec;        // the decoder's name ("h264", "mjpeg", "png")
    int Width = 0, Height = 0; // the picture's size in pixels
    // Empty when the whole file decoded without complaint; else what went
    // wrong, in words ("timed out: no progress for 15 s", "the check crashed
    // (signal 11, Segmentation fault)", "not a media file: Invalid data found
    // when processing input", the decoder's last error message).
    std::string Error;
    bool TimedOut = false; // the check was killed at its time limit
    bool Crashed = false;  // the check's process ended without its figures
    // The thumbnail (PNG) in the thumbnail cache; empty when none was made.
    std::string Thumbnail;
    // Whether every picture frame decoded: opened, at least one frame, no error.
    bool Plays() const { return Opened && Frames > 0 && DecodeErrors == 0 && !TimedOut && !Crashed; }
};

// A check that misbehaves on purpose, to prove the time limit and the crash
// path (tests only): the helper hangs or aborts before opening the file whose
// name (without folder) is TestFaultName.
enum class TTestFault : uint8_t { None, Hang, Spin, Abort };

struct TDecodeOptions {
    bool CountAudio = false;
    // A thumbnail in ThumbnailFolder: a video's first keyframe, a photo
    // itself, scaled to fit ThumbnailWidth x ThumbnailHeight with its aspect.
    bool MakeThumbnail = true;
    // Empty: ThumbnailCacheFolder() (never the destination folder).
    std::string ThumbnailFolder;
    int ThumbnailWidth = 160, ThumbnailHeight = 120;
    // The time limit of one file: TimeLimitBase plus one second for every
    // TimeLimitBytesPerSecond bytes of the file (a long video takes its
    // time), and in any case no more than StallLimit without progress (a
    // decoder stuck in a loop is caught early). Counted in the check's own
    // processor time where the system tells it, so that a machine busy with
    // other work slows a check without failing it; a check that takes no
    // processor time and makes no progress (blocked) meets StallLimit in
    // wall-clock time.
    std::chrono::milliseconds TimeLimitBase{30000};
    uint64_t TimeLimitBytesPerSecond = 1u << 20;
    std::chrono::milliseconds StallLimit{15000};
    // Address-space limit of the check's process (RLIMIT_AS); 0: none. Not
    // applied in a build with AddressSanitizer, which reserves far more.
    uint64_t MemoryLimit = uint64_t(2) << 30;
    // The helper program; empty: corvalen-check beside the running program.
    std::string HelperProgram;
    TTestFault TestFault = TTestFault::None;
    std::string TestFaultName;
};

// Whether this build can check media (built with FFmpeg).
bool MediaCheckAvailable();
// What a check says in a build without FFmpeg.
extern const char* const MediaCheckUnavailableText;

// The helper program a check runs: HelperProgram, else corvalen-check (with
// the running program's extension) in the running program's folder.
std::string CheckHelperPath(const TDecodeOptions& Options);

// Checks files, each in a process of its own. Cancel (from any thread) ends
// the check in progress at once (its process is killed) with Error
// "cancelled".
class TDecodeCheck {
public:
    explicit TDecodeCheck(TDecodeOptions Options = {}) : options_(std::move(Options)) {}
    const TDecodeOptions& Options() const { return options_; }

    TDecodeResult Check(const std::string& Path);
    void Cancel() { cancelled_ = true; }

private:
    TDecodeOptions options_;
    std::atomic<bool> cancelled_{false};
};
