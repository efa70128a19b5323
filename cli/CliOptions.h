// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line of corvalen-cli, in GNU style: long options with their
// value as the next argument or after "=" (--out DIR, --out=DIR), short
// options with their value as the next argument or attached (-o DIR, -oDIR),
// flags clustered (-qa), operands anywhere, and "--" ending the options.
#include <cstdint>
#include <string>
#include <vector>

struct TCliOptions {
    std::string Source;
    std::string Out;
    bool HaveOut = false;
    std::string Catalogue;
    std::string Formats;
    bool AllFormats = false;
    bool ListFormats = false;
    bool Quiet = false;
    bool NoSecondLook = false; // only the linear scan: no second look at unassigned data
    bool OriginalNames = false; // name files by their original path where the medium still gives it
    // --check / --no-check: the decode check for this run (the last one
    // given counts); without either, the saved setting.
    bool HaveCheck = false;
    bool Check = true;
    bool ReadInline = false;   // the medium read on the run's own thread, not ahead of the scan
    // --repair / --no-repair: whether cut recordings get a repaired copy
    // (the saved setting when neither is given; the last one given counts).
    bool HaveRepair = false;
    bool Repair = false;
    // --reference FILE: the healthy recording a repair may take its set-up
    // from (an empty FILE: none for this run).
    bool HaveReference = false;
    std::string Reference;
    bool HaveSectors = false;
    int32_t Sectors = 0;
    bool HaveRetries = false;
    int32_t Retries = 0;
    // The stretch of the source to scan: [From, To), To exclusive.
    bool HaveFrom = false;
    uint64_t From = 0;
    bool HaveTo = false;
    uint64_t To = 0;

    bool operator==(const TCliOptions&) const = default;
};

enum class TCliAction {
    Run,     // Options are filled in
    Help,    // --help came before anything wrong
    Version, // --version came before anything wrong
    Error,   // Error says what is wrong, naming the option or argument
};

// Parses the arguments after the program name. Options are taken in order:
// --help or --version ends the parse where it stands; the first fault ends
// it with Error. A repeated option keeps its last value.
TCliAction ParseCliOptions(const std::vector<std::string>& Args, TCliOptions& Options, std::string& Error);

// The items of a comma-separated list, trimmed and lower-cased; empty items
// are left out.
std::vector<std::string> ListItems(const std::string& List);
