// SPDX-License-Identifier: GPL-3.0-or-later
// LoadSettings and SaveSettings over a settings file that other programs (or
// years of use) have filled: many keys, each with a few values, or many
// values in one key. The time should grow with the file's size, not with its
// square.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "settings/Settings.h"

namespace {

// A configuration folder of its own under the temporary folder, holding a
// Registry.reg made by `make`; removed at the end.
class StoreFolder {
public:
    StoreFolder()
    {
        char name[] = "/tmp/corvalen-settings-bench-XXXXXX";
        if (::mkdtemp(name))
            path_ = name;
        std::filesystem::create_directories(path_ + "/Corvalen");
        ::setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
    }
    ~StoreFolder() { std::filesystem::remove_all(path_); }
    std::string File() const { return path_ + "/Corvalen/Registry.reg"; }
    void Write(const std::string& text) const { std::ofstream(File(), std::ios::binary) << text; }

private:
    std::string path_;
};

const char* const Header = "Windows Registry Editor Version 5.00\n";

// `keys` keys of another program, each with three values, then ours.
std::string ManyKeys(int64_t keys)
{
    std::string text = Header;
    char line[160];
    for (int64_t k = 0; k < keys; ++k) {
        std::snprintf(line, sizeof line, "\n[HKEY_CURRENT_USER\\Software\\Other\\App%lld\\Sub]\n", static_cast<long long>(k));
        text += line;
        std::snprintf(line, sizeof line, "\"Name\"=\"value %lld\"\n\"Count\"=dword:%08llx\n\"Blob\"=hex:01,02,03,04\n",
                      static_cast<long long>(k), static_cast<long long>(k));
        text += line;
    }
    text += "\n[HKEY_CURRENT_USER\\Software\\Tarnwick\\Corvalen\\Recovery]\n\"RecoveryRetryCount\"=dword:00000003\n";
    return text;
}

// Our Recovery key with `values` values of its own besides the settings.
std::string ManyValues(int64_t values)
{
    std::string text = Header;
    text += "\n[HKEY_CURRENT_USER\\Software\\Tarnwick\\Corvalen\\Recovery]\n";
    char line[96];
    for (int64_t v = 0; v < values; ++v) {
        std::snprintf(line, sizeof line, "\"Extra%lld\"=dword:%08llx\n", static_cast<long long>(v), static_cast<long long>(v));
        text += line;
    }
    text += "\"RecoveryRetryCount\"=dword:00000003\n";
    return text;
}

// A start-up: the file is new to the process each time (a comment line
// differs), so nothing parsed before can be used.
void Load(benchmark::State& state, const std::string& text)
{
    StoreFolder folder;
    int64_t run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        folder.Write(text + "; run " + std::to_string(++run) + "\n");
        state.ResumeTiming();
        LoadSettings();
        benchmark::DoNotOptimize(RecoveryRetryCount);
    }
    if (RecoveryRetryCount != 3)
        state.SkipWithError("the stored retry count did not load");
    state.counters["bytes"] = static_cast<double>(text.size());
}

// The save at the wizard's exit after a start-up: one setting changed, so
// the file is really rewritten. The first save of all eight (which writes
// the file once for each) is made before.
void Save(benchmark::State& state, const std::string& text)
{
    StoreFolder folder;
    folder.Write(text);
    LoadSettings();
    SaveSettings();
    int32_t tip = 0;
    for (auto _ : state) {
        GlobalLastTip = ++tip;
        if (!SaveSettings())
            state.SkipWithError("the settings could not be saved");
    }
}

void BM_LoadManyKeys(benchmark::State& state) { Load(state, ManyKeys(state.range(0))); }
void BM_SaveManyKeys(benchmark::State& state) { Save(state, ManyKeys(state.range(0))); }
void BM_LoadManyValues(benchmark::State& state) { Load(state, ManyValues(state.range(0))); }
void BM_SaveManyValues(benchmark::State& state) { Save(state, ManyValues(state.range(0))); }

} // namespace

BENCHMARK(BM_LoadManyKeys)->Arg(5000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveManyKeys)->Arg(5000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadManyValues)->Arg(5000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveManyValues)->Arg(5000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();
