// SPDX-License-Identifier: GPL-3.0-or-later
// What the decode check costs: every file of a folder is checked, one after
// another, as the worker beside a run checks what the run recovered.
//
//   build/default/bin/bench_media [--benchmark_repetitions=3]
//
// The folder is $CORVALEN_BENCH_MEDIA_DIR, or clips made by ffmpeg on first
// use in a temporary folder: camera-like videos (MJPEG AVI 720p, MPEG-4 MOV
// 720p, H.264 MP4 1080p, 20 s each) and photos (JPEG 4000x3000). Counters:
// files/s, bytes/s (of the files) and frames/s decoded, in wall-clock time.
//   CheckFolder/process: each file in corvalen-check (the program's way)
//   CheckFolder/inprocess: each file in this process (what isolation costs)
//   CheckFolder/nothumb: in processes, without thumbnails
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "media/Decode.h"
#include "media/MediaCheck.h"

namespace fs = std::filesystem;

namespace {

struct TClip {
    const char* Name;
    const char* Args;
};
const TClip Clips[] = {
    {"MVI_0001.avi", "-f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 "
                     "-c:v mjpeg -q:v 3 -c:a pcm_s16le"},
    {"MVI_0002.mov", "-f lavfi -i mandelbrot=size=1280x720:rate=30 -f lavfi -i sine=frequency=660:sample_rate=48000 "
                     "-t 20 -c:v mpeg4 -q:v 2 -c:a aac"},
    {"MVI_0003.mp4", "-f lavfi -i testsrc=size=1920x1080:rate=25 -f lavfi -i sine=frequency=880:sample_rate=48000 -t 20 "
                     "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac"},
    {"IMG_0004.jpg", "-f lavfi -i testsrc2=size=4000x3000 -frames:v 1 -q:v 2"},
    {"IMG_0005.jpg", "-f lavfi -i mandelbrot=size=4000x3000 -frames:v 1 -q:v 2"},
};

const std::vector<std::string>& Files()
{
    static const std::vector<std::string> files = [] {
        std::string dir;
        if (const char* given = std::getenv("CORVALEN_BENCH_MEDIA_DIR"); given && *given) {
            dir = given;
        } else {
            dir = (fs::temp_directory_path() / "corvalen-bench-media").string();
            fs::create_directories(dir);
            for (const TClip& c : Clips) {
                const std::string out = dir + "/" + c.Name;
                if (!fs::exists(out))
                    std::system(("ffmpeg -nostdin -loglevel error -y " + std::string(c.Args) + " '" + out + "'").c_str());
            }
        }
        std::vector<std::string> list;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file())
                list.push_back(entry.path().string());
        std::sort(list.begin(), list.end());
        return list;
    }();
    return files;
}

void CheckFolder(benchmark::State& state, bool isolated, bool thumbnails)
{
    const std::vector<std::string>& files = Files();
    if (files.empty()) {
        state.SkipWithError("no files to check");
        return;
    }
    const fs::path thumbs = fs::temp_directory_path() / "corvalen-bench-thumbs";
    TDecodeOptions options;
    options.MakeThumbnail = thumbnails;
    options.ThumbnailFolder = thumbs.string();
    int64_t bytes = 0, frames = 0, checked = 0, errors = 0;
    for (auto _ : state) {
        // Each round makes its thumbnails again.
        fs::remove_all(thumbs);
        for (const std::string& file : files) {
            const TDecodeResult r = isolated ? TDecodeCheck(options).Check(file) : DecodeInThisProcess(file, options);
            frames += r.Frames;
            errors += r.DecodeErrors + (r.Opened ? 0 : 1);
            bytes += static_cast<int64_t>(fs::file_size(file));
            ++checked;
        }
    }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(checked), benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["failed"] = static_cast<double>(errors) / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK_CAPTURE(CheckFolder, process, true, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(CheckFolder, inprocess, false, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(CheckFolder, nothumb, true, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
