// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TFormatsList;

// Sorts the catalogue (DataStorage) by Order, counts every format's script
// lines, and compiles the scripts of the searched formats for the coming
// scan. Call it once before the first sector; after a change to the
// catalogue, call it again before detecting.
void PrepareDetection();

// Whether a file of a searched format starts in this sector. On true,
// Prefix and Extension receive the matching format's FilePrefix and
// FileExtension; on false they are left as they were. The first matching line
// of the first matching format in list order decides. A test never reads
// outside the SectorSize bytes at Sector: one whose offset lies outside them
// does not pass. A malformed number reached in a test makes the whole sector
// count as no start.
bool DetectFileStart(const uint8_t* Sector, uint32_t SectorSize, std::string& Prefix, std::string& Extension);

// A searched format as detection names it.
struct TDetectedFormat {
    std::string Title;
    std::string Prefix;
    std::string Extension;
    std::string Structure; // the catalogue's walker name; empty for none
};

// The same test as DetectFileStart, naming the matching format: nullptr when
// no file starts in the sector. Valid until the next PrepareDetection.
const TDetectedFormat* DetectFileStartFormat(const uint8_t* Sector, uint32_t SectorSize);

// The signature scripts of a catalogue's searched formats, compiled once for
// a scan. A run is handed one; PrepareDetection fills the program's own.
class TDetector {
public:
    // Which script of each format is compiled.
    enum class TScripts : uint8_t {
        Starts,       // ScanBytes: the file starts the linear scan looks for
        SecondChance, // SecondChance: looser signatures, tried only inside
                      // stretches that no file claimed
    };

    TDetector();
    ~TDetector();
    TDetector(TDetector&&) noexcept;
    TDetector& operator=(TDetector&&) noexcept;

    // Compiles the chosen script of every searched format of Formats, in the
    // list's order (sort it by Order first). A format without that script
    // takes no part. The formats' line counts are prepared on the way.
    void Prepare(TFormatsList& Formats, TScripts Which = TScripts::Starts);

    // The first matching line of the first matching format decides, as for
    // DetectFileStartFormat; nullptr when nothing matches. Valid until the
    // next Prepare.
    const TDetectedFormat* Detect(const uint8_t* Sector, uint32_t SectorSize) const;

    // No line can ever match.
    bool Empty() const;
    // The formats compiled, in detection order.
    const std::vector<TDetectedFormat>& Formats() const;

private:
    struct TCompiled;
    std::unique_ptr<TCompiled> compiled_;
};

// The detector PrepareDetection fills from DataStorage.
const TDetector& PreparedDetector();

// No format has an end test: always false, outputs untouched.
bool DetectFileEnd(const uint8_t* Sector, uint32_t SectorSize, std::string& Prefix, std::string& Extension);
