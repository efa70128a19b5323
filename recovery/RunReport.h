// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The run report: what became of every file start, and which sectors could
// not be read or went to no file. One header line, then one tab-separated row
// each, so that people read it in a text editor or a spreadsheet and scripts
// split it on tabs:
//
//   kind  name  format  first_sector  sectors  bytes  verdict  damaged_at  note
//
// kind is "file", "unreadable" or "unassigned"; for the two kinds of range
// only first_sector, sectors and bytes are filled.
#include <string>

class TRecoveryRun;

// The report's name in the destination folder; the N-th report of a folder
// (N > 1) is "Corvalen report (N).tsv". No recovered file can take such a
// name: those end in a number right before their extension's point.
std::string RunReportName(int N);

// The report's text for the run's current state.
std::string RunReportText(const TRecoveryRun& Run);

// Writes the report into Folder (which ends in a separator) under the first
// report name not taken, never replacing a file. Returns the full file name;
// empty on failure, with Error saying why.
std::string WriteRunReport(const std::string& Folder, const TRecoveryRun& Run, std::string& Error);

// The verdicts of the run's files in words, for the end of a run: "3 complete,
// 1 ended at the next start, 1 damaged" (only verdicts that occur, in a fixed
// order); "no files" when there are none.
std::string VerdictCounts(const TRecoveryRun& Run);
