// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One file format of the catalogue: how its files are found on a raw drive
// (the signature script) and how the files recovered for it are named.
class TFormat {
public:
    // "Miscelaneous" is the catalogue's own spelling; stored catalogues carry it.
    std::string Category = "Miscelaneous";
    std::string Title = "Untitled";
    int32_t Order = 0;                   // detection priority: lower is tried first
    std::string FileExtension = "UNKNOWN";
    std::string TypeDescription;
    std::string FilePrefix = "file";
    bool Search = false;                 // takes part in the next scan
    std::string ScanBytes;               // signature script, lines separated by CR LF
    // The container walker that tells where this format's files end (a name
    // such as "riff"); empty: a file runs to the next start, as it always has.
    std::string Structure;
    // A looser signature script, tried only inside stretches that no file
    // claimed after the scan (a program stream's pack with any clock); empty:
    // none. Same syntax as ScanBytes.
    std::string SecondChance;
    // The walker of files found by SecondChance; empty: Structure.
    std::string SecondChanceStructure;
    bool Prepared = false;
    int32_t LineCount = 0;               // script lines, counted before each scan

    // The number of lines of the script, once blanks and control characters
    // around the whole script are removed.
    int32_t GetLineCount() const;

    // The tests of line `Index` (from 0), in order, each as split at the
    // commas and not trimmed. An index outside the script gives no tests.
    // Each call splits the whole script: for every line, take ScriptLines()
    // once and SplitLineTests of each.
    std::vector<std::string> GetLineTests(int32_t Index) const;

    // The lines of the script, as GetLineCount counts them; views into
    // ScanBytes, valid while it is unchanged.
    std::vector<std::string_view> ScriptLines() const;

    // The lines of any script text, split as ScriptLines splits ScanBytes;
    // views into Script.
    static std::vector<std::string_view> SplitScript(const std::string& Script);

    // The tests of one script line, as GetLineTests gives them; views into `line`.
    static std::vector<std::string_view> SplitLineTests(std::string_view line);

    // Counts the script's lines for the coming scan.
    void Prepare();
};
