// SPDX-License-Identifier: GPL-3.0-or-later
// What a container walker costs per sector: a real recording of each family
// (a few MB, made by ffmpeg into a temporary folder on first use) is fed to a
// new walker in 512-byte sectors, as a recovery run feeds an open file, the
// walker reading back from the bytes fed where it checks them later (the
// samples of an MP4 whose movie box comes last). items_per_second counts
// sectors: the time per sector is 1e9 / items_per_second nanoseconds (CPU
// time). A family whose file ffmpeg cannot make here is reported as an
// error, not measured.
//
// CopyMidFile: what a copy of a walker costs, taken half way through the
// file (the second look and reassembly try candidates on copies).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "structure/Walker.h"

namespace {

struct TRecording {
    const char* Name; // of the benchmark
    const char* Family;
    const char* File;
    const char* Args; // ffmpeg arguments before the output file
    bool MediaData = false; // only the AVI's chunks from the movie list on
};

#define MOTION "-f lavfi -i testsrc2=size=640x480:rate=25:duration=4 "
#define NOISY "-vf noise=alls=60:allf=t "

const TRecording Recordings[] = {
    {"riff", "riff", "a.avi", MOTION "-c:v mpeg4 -b:v 5M"},
    {"riff-chunks", "riff-chunks", "a.avi", MOTION "-c:v mpeg4 -b:v 5M", true},
    {"isobmff", "isobmff", "a.mp4", MOTION "-c:v mpeg4 -b:v 5M"},
    {"isobmff-h264-movie-first", "isobmff", "h.mp4", MOTION "-c:v libx264 -b:v 5M -movflags +faststart"},
    {"isobmff-h264-movie-last", "isobmff", "h-last.mp4", MOTION "-c:v libx264 -b:v 5M"},
    {"ebml", "ebml", "a.mkv", MOTION "-c:v mpeg4 -b:v 5M"},
    {"asf", "asf", "a.wmv", MOTION "-c:v wmv2 -b:v 5M -f asf"},
    {"flv", "flv", "a.flv", MOTION "-c:v flv1 -b:v 5M"},
    {"mxf", "mxf", "a.mxf", MOTION "-c:v mpeg2video -b:v 5M -f mxf"},
    {"dv", "dv", "a.dv", "-f lavfi -i testsrc2=size=720x576:rate=25:duration=1 -c:v dvvideo -pix_fmt yuv420p -f dv"},
    {"mpeg-ps", "mpeg-ps", "a.mpg", MOTION "-c:v mpeg2video -b:v 5M -f vob"},
    {"mpeg-ts", "mpeg-ts", "a.ts", MOTION "-c:v mpeg2video -b:v 5M -f mpegts"},
    {"jpeg", "jpeg", "a.jpg", "-f lavfi -i testsrc2=size=2560x1440:rate=1:duration=1 " NOISY "-frames:v 1 -q:v 2"},
    {"png", "png", "a.png", "-f lavfi -i testsrc2=size=1280x720:rate=1:duration=1 " NOISY "-frames:v 1"},
    {"tiff", "tiff", "a.tif", "-f lavfi -i testsrc2=size=1280x720:rate=1:duration=1 -frames:v 1 -pix_fmt rgb24 -f image2"},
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

const std::string& Bytes(const TRecording& r)
{
    static TFolder folder;
    static std::map<std::string, std::string> made;
    auto it = made.find(r.Name);
    if (it != made.end())
        return it->second;
    std::string bytes;
    if (!folder.Path.empty()) {
        const std::string out = folder.Path + "/" + r.File;
        const std::string cmd =
            std::string("ffmpeg -nostdin -hide_banner -loglevel error -y ") + r.Args + " '" + out + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) {
            std::ifstream in(out, std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            bytes = s.str();
        }
    }
    if (r.MediaData) {
        const size_t movi = bytes.find("movi");
        bytes = movi == std::string::npos ? std::string() : bytes.substr(movi + 4);
    }
    return made[r.Name] = bytes;
}

// The bytes fed, as the run keeps them.
class TKept : public TReadBack {
public:
    explicit TKept(const std::string& Bytes) : bytes_(Bytes) {}
    size_t ReadBack(uint64_t Offset, uint8_t* Buffer, size_t Size) const override
    {
        if (Offset >= bytes_.size())
            return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(Size, bytes_.size() - Offset));
        std::memcpy(Buffer, bytes_.data() + Offset, n);
        return n;
    }

private:
    const std::string& bytes_;
};

void WalkSectors(benchmark::State& state, const TRecording* r)
{
    const std::string& bytes = Bytes(*r);
    if (bytes.size() < 4096) {
        state.SkipWithError("ffmpeg could not make the recording");
        return;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t sectors = (bytes.size() + 511) / 512;
    const TKept kept(bytes);
    TWalkState last = TWalkState::Continues;
    for (auto _ : state) {
        auto walker = MakeStructureWalker(r->Family);
        walker->SetReadBack(&kept);
        for (size_t k = 0; k < sectors; ++k) {
            const size_t at = k * 512;
            const size_t n = std::min<size_t>(512, bytes.size() - at);
            const TWalkResult res = walker->Feed(data + at, n);
            if (res.State != TWalkState::Continues) {
                last = res.State;
                break;
            }
        }
        if (last == TWalkState::Continues)
            last = walker->Finish().State;
        benchmark::DoNotOptimize(last);
    }
    if (last != TWalkState::Ended)
        state.SkipWithError("the walker did not end the recording");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * sectors));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["sectors"] = static_cast<double>(sectors);
}

void CopyMidFile(benchmark::State& state, const TRecording* r)
{
    const std::string& bytes = Bytes(*r);
    if (bytes.size() < 4096) {
        state.SkipWithError("ffmpeg could not make the recording");
        return;
    }
    const TKept kept(bytes);
    auto walker = MakeStructureWalker(r->Family);
    walker->SetReadBack(&kept);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t at = 0; at < bytes.size() / 2; at += 512)
        walker->Feed(data + at, 512);
    for (auto _ : state) {
        auto copy = walker->Clone();
        benchmark::DoNotOptimize(copy.get());
    }
}

[[maybe_unused]] const int Registered = [] {
    for (const TRecording& r : Recordings)
        benchmark::RegisterBenchmark((std::string("WalkSectors/") + r.Name).c_str(), WalkSectors, &r)
            ->Unit(benchmark::kMicrosecond);
    for (const TRecording& r : Recordings)
        benchmark::RegisterBenchmark((std::string("CopyMidFile/") + r.Name).c_str(), CopyMidFile, &r)
            ->Unit(benchmark::kNanosecond);
    return 0;
}();

} // namespace
