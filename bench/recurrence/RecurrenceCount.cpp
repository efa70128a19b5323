// recurrence_count: loads a catalogue, prepares detection, and for each
// file counts the 512-byte boundaries at which DetectFileStart reports a
// file start. The boundary at offset 0 is the file's own start and is
// reported apart; every other match is a recurrence, a place where a scan
// would cut the file in two.
//
//   recurrence_count [--all] CATALOGUE FILE...
//
// --all searches every format of the catalogue, not only those it marks as
// searched, to show what enabling the photo and audio formats would do.
// To tell the formats apart, each format's file prefix is replaced by its
// title before detection (the catalogue file is never written).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "catalogue/DataStorage.h"
#include "detection/FileDetection.h"

namespace {

constexpr uint32_t SectorSize = 512;

std::vector<uint8_t> ReadAll(const char* path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char* BaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

int main(int argc, char** argv)
{
    int arg = 1;
    bool all = false;
    if (arg < argc && std::strcmp(argv[arg], "--all") == 0) {
        all = true;
        ++arg;
    }
    if (argc - arg < 2) {
        std::fprintf(stderr, "usage: %s [--all] CATALOGUE FILE...\n", argv[0]);
        return 2;
    }

    DataStorage = std::make_unique<TDataStorage>();
    DataStorage->LoadFromIni(argv[arg++]);
    if (DataStorage->Formats.Count() == 0) {
        std::fprintf(stderr, "no formats in the catalogue\n");
        return 2;
    }
    for (int i = 0; i < DataStorage->Formats.Count(); ++i) {
        TFormat* f = DataStorage->Formats[i];
        f->FilePrefix = f->Title;
        if (all)
            f->Search = true;
    }
    PrepareDetection();

    std::printf("| file | MB | sectors | start detected as | recurrences | per 100,000 sectors | recurring as (count; first offset) |\n");
    std::printf("|---|---:|---:|---|---:|---:|---|\n");
    int failures = 0;
    for (; arg < argc; ++arg) {
        bool ok = false;
        const std::vector<uint8_t> data = ReadAll(argv[arg], ok);
        if (!ok) {
            std::fprintf(stderr, "cannot read %s\n", argv[arg]);
            ++failures;
            continue;
        }
        std::string startAs = "(none)";
        std::map<std::string, std::pair<uint64_t, uint64_t>> recurring; // title -> count, first offset
        uint64_t recurrences = 0;
        uint64_t sectors = 0;
        for (uint64_t pos = 0; pos < data.size(); pos += SectorSize, ++sectors) {
            const auto size = static_cast<uint32_t>(std::min<uint64_t>(SectorSize, data.size() - pos));
            std::string prefix, extension;
            if (!DetectFileStart(data.data() + pos, size, prefix, extension))
                continue;
            const std::string name = prefix + " (." + extension + ")";
            if (pos == 0) {
                startAs = name;
                continue;
            }
            ++recurrences;
            auto [it, added] = recurring.try_emplace(name, 0, pos);
            ++it->second.first;
        }
        std::string where;
        for (const auto& [name, v] : recurring) {
            if (!where.empty())
                where += "; ";
            where += name + ": " + std::to_string(v.first) + "; " + std::to_string(v.second);
        }
        std::printf("| %s | %.1f | %llu | %s | %llu | %.1f | %s |\n", BaseName(argv[arg]),
            static_cast<double>(data.size()) / 1e6, static_cast<unsigned long long>(sectors), startAs.c_str(),
            static_cast<unsigned long long>(recurrences),
            sectors > 1 ? 1e5 * static_cast<double>(recurrences) / static_cast<double>(sectors - 1) : 0.0,
            where.empty() ? "-" : where.c_str());
    }
    return failures ? 1 : 0;
}
