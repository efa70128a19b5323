// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The run report: what became of every file start, and which sectors could
// not be read or went to no file. One header line, then one tab-separated row
// each, so that people read it in a text editor or a spreadsheet and scripts
// split it on tabs:
//
//   kind  name  format  first_sector  sectors  bytes  verdict  damaged_at  note
//   flags  pieces  frames  decode_errors  duration  original_path  original_time
//
// kind is "file", "unreadable" or "unassigned"; for the two kinds of range
// only first_sector, sectors and bytes are filled (and note "blank" for a
// stretch of only zeros or only 0xFF). flags are the verdict's qualifiers,
// comma-separated; pieces lists where a file made of more than one stretch
// lies, "first+count" each, and then the further output files of a file
// larger than the destination allows a file, "name@offset" each (the part
// holds the file's bytes from offset on), all separated by ";". frames,
// decode_errors and duration are the decode check's (video frames that
// decoded, packets and frames the decoder refused, seconds with three
// decimals), empty for a file the check did not look at. original_path and
// original_time are what the medium's own directory entry says of the file
// (its folders and name on the medium, "/"-separated, and its modification
// time), where one fits it.
#include <string>

#include "platform/OutputFile.h"
#include "recovery/RunResult.h"

// The report's header line, without its line break.
extern const char* const RunReportHeader;

// The report's name in the destination folder; the N-th report of a folder
// (N > 1) is "Corvalen report (N).tsv". No recovered file can take such a
// name: those end in a number right before their extension's point.
std::string RunReportName(int N);

// The report's text for the result.
std::string RunReportText(const TRunResult& Result);

// Writes the report into the folder under the first report name not taken,
// never replacing a file: written under a name of its own first, put on the
// disk, and given its name once whole. Returns the full file name (the
// folder's path and the name); empty on failure, with Error saying why, and
// then nothing is left in the folder.
std::string WriteRunReport(const TOutputFolder& Folder, const TRunResult& Result, std::string& Error);

// The verdicts of the result's files in words, for the end of a run:
// "3 complete, 1 ended at the next start, 1 damaged" (only verdicts that
// occur, in a fixed order); "no files" when there are none. Without
// WithNotSaved, files that were not saved are left out.
std::string VerdictCounts(const TRunResult& Result, bool WithNotSaved = true);
