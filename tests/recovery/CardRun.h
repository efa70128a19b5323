// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the acceptance cards share: shell lines that make fixtures, and a run
// of corvalen-cli on a card image with its report read back.
#include <cstdint>
#include <string>
#include <vector>

#include "support/TempDir.h"

// Runs a shell line; true when it exits with 0.
bool Shell(const std::string& line);
// Every occurrence of What replaced by With.
std::string Replace(std::string s, const std::string& what, const std::string& with);
// The items of a list, one an indented line.
std::string Joined(const std::vector<std::string>& list);

// One row of the run report.
struct TRow {
    std::string Kind, Name, Format, Verdict, DamagedAt, Note, Flags, Pieces, OriginalPath, OriginalTime;
    uint64_t FirstSector = 0, Sectors = 0, Bytes = 0;
};

std::vector<TRow> ReadReport(const std::string& path);

// Runs corvalen-cli on the image with every format ticked, into Dir/out
// (with Options added to its command line); the report's rows. Log gets
// what the program printed.
std::vector<TRow> Recover(const TempDir& dir, const std::string& image, std::string& log,
                          const std::string& options = "");
// The same into Out, with more options (each one word); Log gets what the
// program printed.
std::vector<TRow> Recover(const TempDir& dir, const std::string& image, const std::string& out,
                          const std::vector<std::string>& options, std::string& log);
