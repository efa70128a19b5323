// SPDX-License-Identifier: GPL-3.0-or-later
// recurrence_count: loads a catalogue, prepares detection, and for each
// file counts the 512-byte boundaries at which DetectFileStart reports a
// file start. The boundary at offset 0 is the file's own start and is
// reported apart; every other match is a recurrence, a place where a scan
// would cut the file in two.
//
//   recurrence_count [--second-chance] [--all | --each] CATALOGUE FILE...
//
// --second-chance counts the formats' SecondChance signatures instead (those
// of the second look at unassigned data): every match in a file, also at
// offset 0, counts, since the second look is offered stretches of any file
// whose start the scan did not find. The file's start format (by its start
// signature) still names the file and its walker.
// --all searches every format of the catalogue, not only those it marks as
// searched, to show what enabling the photo and audio formats would do.
// --each searches one format at a time, so that no format hides another,
// and gives one row per format over all the files together.
// To tell the formats apart, each format's file prefix is replaced by its
// title before detection (the catalogue file is never written).
//
// Without --each, each file is also walked by the container walker its start
// format names (Structure=): a match inside the file that the walker claims
// (its stream goes on across the match) no longer ends the file during a
// run, so only the unclaimed ones still cut it; they are counted apart.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/DataStorage.h"
#include "detection/FileDetection.h"
#include "structure/Walker.h"

namespace {

constexpr uint32_t SectorSize = 512;

// The set of signatures counted, and the detector that holds it.
TDetector::TScripts Counted = TDetector::TScripts::Starts;
TDetector CountedDetector;

// Sorts the catalogue and compiles the counted set of signatures (the start
// set is also the program's own detector, which names each file's format).
void Prepare()
{
    PrepareDetection();
    CountedDetector.Prepare(DataStorage->Formats, Counted);
}

// The counted set's match at one sector: the format's title, "" for none.
std::string Match(const uint8_t* sector, uint32_t size)
{
    const TDetectedFormat* f = CountedDetector.Detect(sector, size);
    return f ? f->Title : std::string();
}

std::vector<uint8_t> ReadAll(const char* path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Sample {
    std::string name;
    std::vector<uint8_t> data;
};

const char* BaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}


// One row per format: in how many files it finds the start, and how often
// it matches anywhere else, with only that format searched.
void CountEach(const std::vector<Sample>& samples)
{
    uint64_t sectors = 0;
    for (const Sample& s : samples)
        sectors += (s.data.size() + SectorSize - 1) / SectorSize;
    std::printf("| format | searched by default | finds the start of | recurrences in %llu sectors | per 100,000 sectors | where (file: count) |\n",
        static_cast<unsigned long long>(sectors));
    std::printf("|---|---|---|---:|---:|---|\n");
    TFormatsList& formats = DataStorage->Formats;
    std::vector<std::pair<std::string, bool>> list; // title, searched by default
    for (int i = 0; i < formats.Count(); ++i)
        list.emplace_back(formats[i]->Title, formats[i]->Search);
    // Formats are found by title: every PrepareDetection sorts the list again.
    for (const auto& [title, byDefault] : list) {
        for (int j = 0; j < formats.Count(); ++j)
            formats[j]->Search = formats[j]->Title == title;
        Prepare();
        std::string starts, where;
        uint64_t recurrences = 0;
        for (const Sample& s : samples) {
            uint64_t here = 0;
            for (uint64_t pos = 0; pos < s.data.size(); pos += SectorSize) {
                const auto size = static_cast<uint32_t>(std::min<uint64_t>(SectorSize, s.data.size() - pos));
                if (Match(s.data.data() + pos, size).empty())
                    continue;
                if (pos == 0 && Counted == TDetector::TScripts::Starts)
                    starts += (starts.empty() ? "" : ", ") + s.name;
                else
                    ++here;
            }
            if (here)
                where += (where.empty() ? "" : ", ") + s.name + ": " + std::to_string(here);
            recurrences += here;
        }
        std::printf("| %s | %s | %s | %llu | %.1f | %s |\n", title.c_str(), byDefault ? "yes" : "no",
            starts.empty() ? "-" : starts.c_str(), static_cast<unsigned long long>(recurrences),
            1e5 * static_cast<double>(recurrences) / static_cast<double>(sectors), where.empty() ? "-" : where.c_str());
    }
}

// One row per file: what its start signature finds at offset 0, every
// second-chance match in it by format (with the first offset), and what the
// second look would make of the whole file offered as one unclaimed stretch:
// a file starts at the first match and is followed by the walker its format
// names; a later match that walker claims goes on in the same file, any other
// starts a new one. "broken" counts the files whose walker broke before the
// next file or the end; with no walker, every match starts a file.
void CountSecondChance(const std::vector<Sample>& samples)
{
    std::printf("| file | MB | sectors | start detected as | second-chance matches | per 100,000 sectors | by format (count; first offset) | files the second look starts | of them broken |\n");
    std::printf("|---|---:|---:|---|---:|---:|---|---:|---:|\n");
    for (const Sample& s : samples) {
        const std::vector<uint8_t>& data = s.data;
        std::string startAs = "(none)";
        std::map<std::string, std::pair<uint64_t, uint64_t>> matches; // title -> count, first offset
        uint64_t count = 0, sectors = 0, files = 0, broken = 0;
        std::unique_ptr<TStructureWalker> walker;
        uint64_t fileStart = 0;
        bool walking = false; // the walker still follows the open file
        for (uint64_t pos = 0; pos < data.size(); pos += SectorSize, ++sectors) {
            const auto size = static_cast<uint32_t>(std::min<uint64_t>(SectorSize, data.size() - pos));
            const uint8_t* sector = data.data() + pos;
            if (pos == 0)
                if (const TDetectedFormat* f = DetectFileStartFormat(sector, size))
                    startAs = f->Title;
            if (const TDetectedFormat* f = CountedDetector.Detect(sector, size)) {
                ++count;
                auto [it, added] = matches.try_emplace(f->Title, 0, pos);
                ++it->second.first;
                bool claimed = false;
                if (walking) {
                    const TClaim c = walker->Claim(pos - fileStart, sector, size);
                    const uint64_t at = fileStart + c.CheckAt;
                    claimed = c.Kind == TClaim::Claimed ||
                        (c.Kind == TClaim::CheckAhead && at <= data.size() &&
                         walker->ConfirmAt(c.CheckAt, data.data() + at,
                                           static_cast<size_t>(std::min<uint64_t>(SectorSize, data.size() - at))));
                }
                if (!claimed) {
                    ++files;
                    walker = MakeStructureWalker(f->Structure);
                    walking = walker != nullptr;
                    fileStart = pos;
                }
            }
            if (walking) {
                const TWalkResult r = walker->Feed(sector, size);
                if (r.State != TWalkState::Continues) {
                    walking = false;
                    broken += r.State == TWalkState::Broken ? 1 : 0;
                }
            }
        }
        std::string where;
        for (const auto& [name, v] : matches)
            where += (where.empty() ? "" : "; ") + name + ": " + std::to_string(v.first) + "; " + std::to_string(v.second);
        std::printf("| %s | %.1f | %llu | %s | %llu | %.1f | %s | %llu | %llu |\n", s.name.c_str(),
            static_cast<double>(data.size()) / 1e6, static_cast<unsigned long long>(sectors), startAs.c_str(),
            static_cast<unsigned long long>(count),
            sectors ? 1e5 * static_cast<double>(count) / static_cast<double>(sectors) : 0.0, where.empty() ? "-" : where.c_str(),
            static_cast<unsigned long long>(files), static_cast<unsigned long long>(broken));
    }
}

} // namespace

int main(int argc, char** argv)
{
    int arg = 1;
    bool all = false, each = false;
    if (arg < argc && std::strcmp(argv[arg], "--second-chance") == 0) {
        Counted = TDetector::TScripts::SecondChance;
        ++arg;
    }
    if (arg < argc && std::strcmp(argv[arg], "--all") == 0) {
        all = true;
        ++arg;
    } else if (arg < argc && std::strcmp(argv[arg], "--each") == 0) {
        each = true;
        ++arg;
    }
    if (argc - arg < 2) {
        std::fprintf(stderr, "usage: %s [--second-chance] [--all | --each] CATALOGUE FILE...\n", argv[0]);
        return 2;
    }

    DataStorage = std::make_unique<TDataStorage>();
    DataStorage->LoadFromIni(argv[arg++]);
    if (DataStorage->Formats.Count() == 0) {
        std::fprintf(stderr, "no formats in the catalogue\n");
        return 2;
    }
    std::vector<Sample> samples;
    for (; arg < argc; ++arg) {
        bool ok = false;
        samples.push_back({BaseName(argv[arg]), ReadAll(argv[arg], ok)});
        if (!ok) {
            std::fprintf(stderr, "cannot read %s\n", argv[arg]);
            return 1;
        }
    }
    if (each) {
        CountEach(samples);
        return 0;
    }

    for (int i = 0; i < DataStorage->Formats.Count(); ++i) {
        TFormat* f = DataStorage->Formats[i];
        f->FilePrefix = f->Title;
        if (all)
            f->Search = true;
    }
    Prepare();
    if (Counted == TDetector::TScripts::SecondChance) {
        CountSecondChance(samples);
        return 0;
    }

    std::map<std::string, std::string> structureOf; // title -> walker name
    for (int i = 0; i < DataStorage->Formats.Count(); ++i)
        structureOf[DataStorage->Formats[i]->Title] = DataStorage->Formats[i]->Structure;

    std::printf("| file | MB | sectors | start detected as | recurrences | per 100,000 sectors | not claimed by the walker | recurring as (count; first offset) |\n");
    std::printf("|---|---:|---:|---|---:|---:|---:|---|\n");
    for (const Sample& s : samples) {
        const std::vector<uint8_t>& data = s.data;
        std::string startAs = "(none)";
        std::map<std::string, std::pair<uint64_t, uint64_t>> recurring; // title -> count, first offset
        uint64_t recurrences = 0, unclaimed = 0;
        uint64_t sectors = 0;
        std::unique_ptr<TStructureWalker> walker;
        for (uint64_t pos = 0; pos < data.size(); pos += SectorSize, ++sectors) {
            const auto size = static_cast<uint32_t>(std::min<uint64_t>(SectorSize, data.size() - pos));
            const uint8_t* sector = data.data() + pos;
            std::string prefix, extension;
            if (DetectFileStart(sector, size, prefix, extension)) {
                const std::string name = prefix + " (." + extension + ")";
                if (pos == 0) {
                    startAs = name;
                    walker = MakeStructureWalker(structureOf[prefix]);
                } else {
                    ++recurrences;
                    auto [it, added] = recurring.try_emplace(name, 0, pos);
                    ++it->second.first;
                    bool claimed = false;
                    if (walker) {
                        const TClaim c = walker->Claim(pos, sector, size);
                        claimed = c.Kind == TClaim::Claimed ||
                            (c.Kind == TClaim::CheckAhead && c.CheckAt <= data.size() &&
                             walker->ConfirmAt(c.CheckAt, data.data() + c.CheckAt,
                                               static_cast<size_t>(std::min<uint64_t>(SectorSize, data.size() - c.CheckAt))));
                    }
                    if (!claimed)
                        ++unclaimed;
                }
            }
            if (walker)
                walker->Feed(sector, size);
        }
        std::string where;
        for (const auto& [name, v] : recurring) {
            if (!where.empty())
                where += "; ";
            where += name + ": " + std::to_string(v.first) + "; " + std::to_string(v.second);
        }
        std::printf("| %s | %.1f | %llu | %s | %llu | %.1f | %s | %s |\n", s.name.c_str(),
            static_cast<double>(data.size()) / 1e6, static_cast<unsigned long long>(sectors), startAs.c_str(),
            static_cast<unsigned long long>(recurrences),
            sectors > 1 ? 1e5 * static_cast<double>(recurrences) / static_cast<double>(sectors - 1) : 0.0,
            walker ? std::to_string(unclaimed).c_str() : "(no walker)", where.empty() ? "-" : where.c_str());
    }
    return 0;
}
