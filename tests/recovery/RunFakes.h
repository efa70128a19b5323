// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A drive in memory and an observer that records, for the tests of the run.
#include <algorithm>
#include <functional>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/DataStorage.h"
#include "recovery/RecoveryRun.h"
#include "settings/Settings.h"

namespace runfakes {

// Adds a format, ticked for the run, to the catalogue in DataStorage.
inline TFormat& AddFormat(const std::string& Title, const std::string& Prefix, const std::string& Extension,
                          const std::string& Script, const std::string& Structure = {})
{
    auto f = std::make_unique<TFormat>();
    f->Title = Title;
    f->FilePrefix = Prefix;
    f->FileExtension = Extension;
    f->ScanBytes = Script;
    f->Structure = Structure;
    f->Search = true;
    TFormat& added = *f;
    DataStorage->Formats.Add(std::move(f));
    return added;
}

// The catalogue of the run tests: one format, "Test", whose files begin
// with "TS" and are named file<N>.UNKNOWN.
inline void UseTestCatalogue()
{
    DataStorage = std::make_unique<TDataStorage>();
    AddFormat("Test", "file", "UNKNOWN", "0=#$54,1=#$53");
}

// An image of Sectors sectors of varied non-zero bytes, with "TS" at the
// start of each sector in Starts.
inline std::string TestImage(size_t Sectors, std::initializer_list<size_t> Starts, size_t SectorBytes = 512)
{
    std::string image(Sectors * SectorBytes, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 31 + i / SectorBytes) % 251 + 1);
    for (size_t s : Starts) {
        image[s * SectorBytes] = 'T';
        image[s * SectorBytes + 1] = 'S';
    }
    return image;
}

// A drive in memory: sector s holds bytes derived from s, except that the
// sectors in `starts` begin with "TS" (the test format's signature). A read
// that touches a sector of `bad` fails and leaves the buffer untouched.
class FakeDrive : public TSectorSource {
public:
    uint64_t total = 20;
    uint32_t bytesPerSector = 512;
    std::set<uint64_t> starts, bad;
    std::map<uint64_t, std::string> heads; // other bytes at a sector's start
    std::vector<std::pair<uint64_t, uint16_t>> reads;
    // Once a read reaches sector `goneAfter`, the medium is gone: every later
    // read fails, and MediumChange says so when `tells`.
    uint64_t goneAfter = UINT64_MAX;
    bool gone = false, tells = true;

    bool GetDriveGeometry(uint8_t, TDriveGeometry& g) override
    {
        g.TotalSectors = total;
        g.BytesPerSector = bytesPerSector;
        return true;
    }
    bool ReadSectors(uint8_t, uint64_t first, uint16_t count, void* buffer) override
    {
        reads.emplace_back(first, count);
        if (gone)
            return false;
        for (uint64_t s = first; s < first + count; ++s) {
            if (s >= goneAfter)
                gone = true;
            if (gone || bad.count(s) || s >= total)
                return false;
        }
        for (uint16_t k = 0; k < count; ++k)
            Fill(first + k, static_cast<uint8_t*>(buffer) + size_t(k) * bytesPerSector);
        return true;
    }
    void Fill(uint64_t s, uint8_t* p) const
    {
        for (uint32_t i = 0; i < bytesPerSector; ++i)
            p[i] = static_cast<uint8_t>((s * 7 + i) % 251 + 1);
        if (starts.count(s)) {
            p[0] = 'T';
            p[1] = 'S';
        }
        if (auto h = heads.find(s); h != heads.end())
            std::copy(h->second.begin(), h->second.end(), p);
    }
    std::string MediumChange(uint8_t, uint64_t) override
    {
        return gone && tells ? "the medium is no longer there" : "";
    }
    // The bytes the run should write for sectors [from, to), with the
    // sectors in `zeroed` as zeros.
    std::string Expected(uint64_t from, uint64_t to, const std::set<uint64_t>& zeroed = {}) const
    {
        std::string out;
        std::vector<uint8_t> sector(bytesPerSector);
        for (uint64_t s = from; s < to; ++s) {
            Fill(s, sector.data());
            if (zeroed.count(s))
                std::fill(sector.begin(), sector.end(), 0);
            out.append(reinterpret_cast<const char*>(sector.data()), sector.size());
        }
        return out;
    }
};

// The request a test run makes: the settings and the catalogue as the front
// ends read them, and the fake as drive E:.
inline TRunRequest Request(TSectorSource& drive)
{
    TRunRequest request = RequestFromSettings();
    request.Source = &drive;
    request.DriveLetter = 'E';
    request.DriveNumber = 5;
    // These runs test the scan and the second look; the decode check has
    // tests of its own.
    request.DecodeCheck = false;
    return request;
}

// Records what the run shows, in order.
class Recorder : public TRecoveryObserver {
public:
    std::vector<std::string> log, warnings, questions;
    std::vector<int> progress;
    std::vector<uint64_t> sectors;
    std::vector<int32_t> readErrors;
    int setUps = 0, endings = 0, checkStates = 0, busy = 0;
    bool answer = true;
    bool stop = false; // the answer to the run's StopRequested
    std::function<void()> onMessages;
    std::function<void(int32_t)> onFilesFound;

    bool StopRequested() override { return stop; }
    void ScanSetUp(uint64_t) override { ++setUps; }
    void CheckState() override { ++checkStates; }
    void ShowBusy() override { ++busy; }
    void ProcessMessages() override { if (onMessages) onMessages(); }
    void LogLine(const std::string& line) override { log.push_back(line); }
    void ShowWarning(const std::string& text) override { warnings.push_back(text); }
    bool Confirm(const std::string& text) override { questions.push_back(text); return answer; }
    void ShowReadErrors(int32_t n) override { readErrors.push_back(n); }
    void ShowCurrentSector(uint64_t s) override { sectors.push_back(s); }
    void ShowProgress(int p) override { progress.push_back(p); }
    void ShowFilesFound(int32_t n) override { if (onFilesFound) onFilesFound(n); }
    void ScanEnded() override { ++endings; }
};

} // namespace runfakes
