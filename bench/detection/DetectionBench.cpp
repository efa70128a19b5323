// SPDX-License-Identifier: GPL-3.0-or-later
// DetectFileStart per sector with the delivered catalogue, every format
// searched: on random sectors (the common case of a scan) and on sectors that
// begin like each format's first line.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "catalogue/DataStorage.h"
#include "catalogue/ScriptSyntax.h"
#include "detection/FileDetection.h"
#include "platform/AppPath.h"

namespace {

constexpr uint32_t SectorSize = 512;
// 4096 sectors of 512 bytes give 2 MiB of input, which Run cycles through.
constexpr size_t SectorCount = 4096;

void LoadDeliveredCatalogue(benchmark::State& state)
{
    // Each detection benchmark loads its own catalogue because the long-script benchmark replaces
    // DataStorage with a single format and then resets it.
    DataStorage = std::make_unique<TDataStorage>();
    DataStorage->LoadFromIni(GetAppPath() + "Corvalen.ini");
    if (DataStorage->Formats.Count() == 0)
        state.SkipWithError("Corvalen.ini beside the benchmark holds no formats");
    // Search must be set before PrepareDetection, since only searched formats are prepared for
    // detection.
    for (int i = 0; i < DataStorage->Formats.Count(); ++i)
        DataStorage->Formats[i]->Search = true;
    PrepareDetection();
}

std::vector<uint8_t> RandomSectors()
{
    std::vector<uint8_t> data(SectorSize * SectorCount);
    // The fixed seed gives every run and both detection benchmarks the same bytes.
    std::mt19937_64 rng(42);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    return data;
}

// Random sectors overwritten with the tests of each format's first line, in turn.
std::vector<uint8_t> MatchingSectors()
{
    std::vector<uint8_t> data = RandomSectors();
    size_t sector = 0;
    // Rounds go through the formats again and again until all 4096 sectors are filled, and formats
    // without lines take no sector.
    for (int round = 0; sector < SectorCount; ++round) {
        for (int i = 0; i < DataStorage->Formats.Count() && sector < SectorCount; ++i) {
            const TFormat* f = DataStorage->Formats[i];
            if (f->GetLineCount() == 0)
                continue;
            uint8_t* s = data.data() + sector++ * SectorSize;
            for (const std::string& test : f->GetLineTests(0)) {
                const auto eq = test.find('='), hash = test.find('#');
                int32_t offset = 0, value = 0;
                // Only tests shaped as OFFSET=#VALUE are applied, with '#' after '=' and the
                // offset inside the sector. A test such as 3=#7 sets byte 3 to 7, and other tests
                // are skipped, so a sector may satisfy its first line only in part.
                if (eq == std::string::npos || hash == std::string::npos || hash < eq ||
                    !TryParseScriptNumber(TrimControl(std::string_view(test).substr(0, eq)), offset) ||
                    !TryParseScriptNumber(TrimControl(std::string_view(test).substr(hash + 1)), value) ||
                    offset < 0 || offset >= static_cast<int32_t>(SectorSize))
                    continue;
                // Only the low 8 bits of the parsed value are kept.
                s[offset] = static_cast<uint8_t>(value);
            }
        }
    }
    return data;
}

void Run(benchmark::State& state, const std::vector<uint8_t>& data)
{
    std::string prefix, extension;
    size_t i = 0;
    int64_t found = 0;
    for (auto _ : state) {
        found += DetectFileStart(data.data() + i * SectorSize, SectorSize, prefix, extension);
        // The index wraps back to sector 0 after 4096, so iterations may outnumber sectors.
        i = (i + 1) % SectorCount;
    }
    // This is the total over all iterations, not a count per sector.
    state.counters["starts_found"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations());
}

void BM_DetectFileStart_RandomSectors(benchmark::State& state)
{
    LoadDeliveredCatalogue(state);
    Run(state, RandomSectors());
}

void BM_DetectFileStart_MatchingSectors(benchmark::State& state)
{
    LoadDeliveredCatalogue(state);
    Run(state, MatchingSectors());
}

// PrepareDetection of one format whose script has state.range(0) lines:
// the time grows with the length of the script, not with its square.
void BM_PrepareDetection_LongScript(benchmark::State& state)
{
    const auto lines = static_cast<uint32_t>(state.range(0));
    std::string script;
    for (uint32_t i = 0; i < lines; ++i)
        script += "0=#$AB,1=#" + std::to_string(i & 0xFF) + ",2=#" + std::to_string((i >> 8) & 0xFF) + ",3=#" +
                  std::to_string(i >> 16) + "\r\n";
    DataStorage = std::make_unique<TDataStorage>();
    auto f = std::make_unique<TFormat>();
    f->ScanBytes = std::move(script);
    f->Search = true;
    DataStorage->Formats.Add(std::move(f));
    for (auto _ : state)
        PrepareDetection();
    state.SetComplexityN(state.range(0));
    // After the reset, detection is prepared again so that it no longer rests on this benchmark's
    // single format.
    DataStorage.reset();
    PrepareDetection();
}

} // namespace

// Sizes are 15625, 62500, 250000 and 1000000 lines, and the timings are fitted to linear growth.
BENCHMARK(BM_PrepareDetection_LongScript)->RangeMultiplier(4)->Range(15625, 1000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
// Nine repetitions, with only their mean, median and spread reported.
BENCHMARK(BM_DetectFileStart_RandomSectors)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_DetectFileStart_MatchingSectors)->Repetitions(9)->ReportAggregatesOnly(true);
