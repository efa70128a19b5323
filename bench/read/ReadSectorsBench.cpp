// SPDX-License-Identifier: GPL-3.0-or-later
// Throughput of ReadSectors on a 1 GiB image in the page cache, in chunks of
// 5000 sectors (the recovery run's default), against `cat IMAGE > /dev/null`
// timed in the same iterations. The counter "ratio" is ReadSectors' throughput
// over cat's; the aim is at least 0.9.
//
// The image is CORVALEN_BENCH_IMAGE if set, else bench/data/read-1GiB.img,
// made with pseudo-random bytes when missing.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "drive/IORoutines.h"

// posix_spawnp receives this so that cat runs with the current environment.
extern char** environ;

namespace {

constexpr uint64_t ImageSize = uint64_t{1} << 30;
// This is the number of sectors per ReadSectors call; it must fit ReadSectors' 16-bit count.
constexpr uint16_t SectorsPerRead = 5000;

std::string ImagePath()
{
    if (const char* path = std::getenv("CORVALEN_BENCH_IMAGE"))
        return path;
    return std::string(CORVALEN_BENCH_DATA_DIR) + "/read-1GiB.img";
}

void MakeImage(const std::string& path)
{
    struct stat st {};
    // An existing file of exactly 1 GiB is reused, and a file of any other size is rewritten from
    // the start.
    if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == ImageSize)
        return;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The block is 4 MiB, so 256 writes end exactly at ImageSize.
    std::vector<uint64_t> block((4 << 20) / sizeof(uint64_t));
    // This is a xorshift generator with a fixed nonzero seed, so the image has the same
    // pseudo-random bytes each time it is made.
    uint64_t x = 88172645463325252ull;
    for (uint64_t written = 0; written < ImageSize; written += block.size() * sizeof(uint64_t)) {
        for (uint64_t& word : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * sizeof(uint64_t)));
    }
    // Stream failures are sticky, so this single check at the end also catches a failed earlier
    // write.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Wall time of `cat path > /dev/null`.
double CatSeconds(const std::string& path)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // cat's standard output goes to /dev/null, as with the shell redirection.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char cat[] = "cat";
    std::string file = path;
    // argv needs non-const char pointers, so the path is copied into a string that outlives the
    // spawn.
    char* argv[] = {cat, file.data(), nullptr};
    // The timing includes starting the process, as it would for cat run from a shell.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0)
        throw std::runtime_error("cannot start cat");
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = Seconds(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cat failed");
    return seconds;
}

void BM_ReadSectorsVsCat(benchmark::State& state)
{
    const std::string path = ImagePath();
    MakeImage(path);
    const uint8_t drive = AttachDrivePath(path);
    TDriveGeometry geometry;
    // A drive of 0 means the image could not be attached.
    if (drive == 0 || !GetDriveGeometry(drive, geometry)) {
        state.SkipWithError("cannot open the image as a drive");
        return;
    }
    std::vector<uint8_t> buffer(size_t{SectorsPerRead} * geometry.BytesPerSector);
    // This untimed first pass loads the image into the page cache, so both timed reads come from
    // memory.
    CatSeconds(path); // bring the image into the page cache

    double readTotal = 0;
    double catTotal = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t sector = 0; sector < geometry.TotalSectors; sector += SectorsPerRead) {
            // The last chunk is shorter; with 512-byte sectors, 2097152 sectors give 419 full
            // chunks and a final one of 2152.
            const auto count = static_cast<uint16_t>(std::min<uint64_t>(SectorsPerRead, geometry.TotalSectors - sector));
            if (!ReadSectors(drive, sector, count, buffer.data())) {
                state.SkipWithError("read failed");
                return;
            }
        }
        // This keeps the compiler from dropping the reads as unused.
        benchmark::DoNotOptimize(buffer.data());
        const double readSeconds = Seconds(start);
        // With manual time only the ReadSectors pass counts as the iteration's time, and the cat
        // run after it is left out.
        state.SetIterationTime(readSeconds);
        readTotal += readSeconds;
        catTotal += CatSeconds(path);
    }
    const double bytes = static_cast<double>(geometry.TotalSectors) * geometry.BytesPerSector * state.iterations();
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["ReadSectors_MiB/s"] = bytes / readTotal / (1 << 20);
    state.counters["cat_MiB/s"] = bytes / catTotal / (1 << 20);
    // Both sides read the same bytes, so cat's time over ReadSectors' time is the throughput
    // ratio; cat taking 0.9 s against 1.0 s gives 0.9.
    state.counters["ratio"] = catTotal / readTotal;
}

} // namespace

// Eight iterations, each reading the whole image once through ReadSectors and once through cat.
BENCHMARK(BM_ReadSectorsVsCat)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
