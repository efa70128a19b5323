// SPDX-License-Identifier: GPL-3.0-or-later
// What a repair costs: recordings that ffmpeg makes at bench time (640x480,
// 25 pictures per second, 60 s; a few of tens of MB each) cut before their
// index, repaired with a sibling of the same settings; the new file is
// written to the same temporary folder and removed after each repair.
// bytes_per_second counts the cut recording's bytes. DescribeRecording on
// the healthy sibling is what a run pays per recording that needs no repair.
// Not a test: run it by hand, build/<dir>/bin/bench_repair.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "repair/Repair.h"

namespace {

using namespace repair;

struct TRecording {
    const char* Name; // file name, its extension the container
    const char* Args; // ffmpeg's encoding arguments
    const char* Index; // what to cut before: "moov", "idx1", or "" (two thirds of the file)
};

#define PICTURE(src, d) "-f lavfi -i " src "=size=640x480:rate=25:duration=" d " "
#define TONE(f, r, d) "-f lavfi -i sine=frequency=" f ":sample_rate=" r ":duration=" d " "

const TRecording Recordings[] = {
    {"h264-aac.mp4", "-pix_fmt yuv420p -c:v libx264 -preset veryfast -b:v 4M -c:a aac", "moov"},
    {"h264-pcm.mov", "-pix_fmt yuv420p -c:v libx264 -preset veryfast -b:v 4M -c:a pcm_s16le", "moov"},
    {"mjpeg-pcm.mov", "-c:v mjpeg -q:v 4 -c:a pcm_s16le", "moov"},
    {"h263-aac.3gp", "-s 352x288 -c:v h263 -b:v 1M -c:a aac -ac 1 -ar 8000", "moov"},
    {"mjpeg-pcm.avi", "-c:v mjpeg -q:v 4 -c:a pcm_s16le", "idx1"},
    {"h264-aac.mkv", "-pix_fmt yuv420p -c:v libx264 -preset veryfast -b:v 4M -c:a aac", ""},
};

// The temporary folder of the recordings, removed at exit.
struct TFolder {
    std::string Path;
    TFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/corvalen-bench-XXXXXX";
        if (mkdtemp(templ.data()))
            Path = templ;
    }
    ~TFolder()
    {
        std::error_code ec;
        if (!Path.empty())
            std::filesystem::remove_all(Path, ec);
    }
};

TFolder& Folder()
{
    static TFolder folder;
    return folder;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TFiles {
    std::string Cut, Sibling;
    uint64_t CutBytes = 0;
};

// The cut recording and its sibling, made on first use.
const TFiles& Files(const TRecording& r)
{
    static std::map<std::string, TFiles> made;
    auto it = made.find(r.Name);
    if (it != made.end())
        return it->second;
    TFiles f;
    const std::string dir = Folder().Path;
    const std::string full = dir + "/full-" + r.Name, sibling = dir + "/sibling-" + r.Name;
    const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    const bool ok = !dir.empty() &&
        std::system((ff + PICTURE("testsrc2", "60") TONE("440", "44100", "60") + r.Args + " '" + full + "'").c_str()) == 0 &&
        std::system((ff + PICTURE("testsrc", "20") TONE("1000", "44100", "20") + r.Args + " '" + sibling + "'").c_str()) == 0;
    if (ok) {
        std::string bytes = ReadAll(full);
        size_t at = bytes.size() * 2 / 3;
        if (*r.Index)
            at = bytes.rfind(r.Index) == std::string::npos ? 0 : bytes.rfind(r.Index) - (r.Index[0] == 'm' ? 4 : 0);
        bytes.resize(at);
        f.Cut = dir + "/cut-" + r.Name;
        std::ofstream(f.Cut, std::ios::binary) << bytes;
        f.Sibling = sibling;
        f.CutBytes = bytes.size();
    }
    return made[r.Name] = f;
}

void Repair(benchmark::State& state, const TRecording* r)
{
    const TFiles& f = Files(*r);
    if (f.CutBytes == 0) {
        state.SkipWithError("ffmpeg could not make the recording");
        return;
    }
    const std::string out = RepairedName(f.Cut);
    TRepairResult result;
    for (auto _ : state) {
        std::filesystem::remove(out);
        result = RepairFile({f.Cut, out, {f.Sibling}});
        if (result.Outcome != TRepairOutcome::Repaired) {
            state.SkipWithError(("not repaired: " + result.Reason).c_str());
            return;
        }
    }
    std::filesystem::remove(out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.CutBytes));
    state.counters["MB"] = double(f.CutBytes) / 1e6;
    state.counters["video"] = double(result.VideoSamples);
    state.counters["audio"] = double(result.AudioSamples);
}

void Describe(benchmark::State& state, const TRecording* r)
{
    const TFiles& f = Files(*r);
    if (f.CutBytes == 0) {
        state.SkipWithError("ffmpeg could not make the recording");
        return;
    }
    for (auto _ : state) {
        const TRecordingInfo info = DescribeRecording(f.Sibling);
        if (!info.HasIndex || info.NeedsRepair) {
            state.SkipWithError("the sibling is not taken for healthy");
            return;
        }
        benchmark::DoNotOptimize(info);
    }
}

[[maybe_unused]] const int Registered = [] {
    for (const TRecording& r : Recordings) {
        benchmark::RegisterBenchmark((std::string("RepairCutRecording/") + r.Name).c_str(), Repair, &r)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("DescribeHealthy/") + r.Name).c_str(), Describe, &r)
            ->Unit(benchmark::kMicrosecond);
    }
    return 0;
}();

} // namespace
