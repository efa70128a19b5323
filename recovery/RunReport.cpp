// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/RunReport.h"

#include <algorithm>
#include <charconv>
#include <functional>

#include "platform/OutputFile.h"

const char* const RunReportHeader = "kind\tname\tformat\tfirst_sector\tsectors\tbytes\tverdict\tdamaged_at\tnote\t"
                                    "flags\tpieces\tframes\tdecode_errors\tduration\toriginal_path\toriginal_time";

namespace {

// Tabs and line breaks would break the row apart.
std::string Field(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return out;
}

std::string Pieces(const TRecoveredFile& f, uint64_t base)
{
    std::string text;
    for (const TSectorRange& p : f.Pieces) {
        if (!text.empty())
            text += ';';
        text += std::to_string(base + p.First) + "+" + std::to_string(p.Count);
    }
    for (const TFilePart& p : f.OutputParts) {
        if (!text.empty())
            text += ';';
        text += Field(p.Name) + "@" + std::to_string(p.Offset);
    }
    return text;
}

// The decode check's columns, frames, decode_errors and duration, each
// empty when the file was not checked (a duration also when not known).
// Seconds with three decimals and a point, whatever the locale.
std::string CheckColumns(const TRecoveredFile& f)
{
    const TFileCheck& c = f.Check;
    if (!c.Checked)
        return "\t\t";
    std::string duration;
    if (c.Duration > 0) {
        char text[64];
        const auto r = std::to_chars(text, text + sizeof text, c.Duration, std::chars_format::fixed, 3);
        duration.assign(text, r.ptr);
    }
    return std::to_string(c.Frames) + "\t" + std::to_string(c.DecodeErrors) + "\t" + duration;
}

} // namespace

std::string RunReportName(int N)
{
    return N <= 1 ? "Corvalen report.tsv" : "Corvalen report (" + std::to_string(N) + ").tsv";
}

namespace {

// Hands the report's text to Sink a block at a time, so that a report of
// hundreds of thousands of rows is never whole in memory.
void ReportText(const TRunResult& Result, const std::function<void(const std::string&)>& Sink)
{
    const uint64_t bytesPerSector = Result.Geometry.BytesPerSector;
    const uint64_t base = Result.SectorNumberBase;
    std::string text = std::string(RunReportHeader) + "\n";
    auto flush = [&](bool all) {
        if (all || text.size() >= (1u << 16)) {
            Sink(text);
            text.clear();
        }
    };
    Result.Files.ForEach([&](size_t, const TRecoveredFile& f) {
        text += "file\t" + Field(f.Name) + "\t" + Field(f.Title) + "\t" + std::to_string(base + f.FirstSector) + "\t" +
                std::to_string(f.SectorCount) + "\t" + std::to_string(f.BytesWritten) + "\t" + VerdictName(f.Verdict) +
                "\t" + (f.Verdict == TFileVerdict::Damaged ? std::to_string(f.DamagedAt) : std::string()) + "\t" +
                Field(f.Why) + "\t" + FlagNames(f.Flags) + "\t" + Pieces(f, base) + "\t" + CheckColumns(f) + "\t" +
                Field(f.OriginalPath) + "\t" + Field(f.OriginalTime) + "\n";
        flush(false);
    });
    auto range = [&](const char* kind, const TSectorRange& r, const char* note) {
        text += std::string(kind) + "\t\t\t" + std::to_string(base + r.First) + "\t" + std::to_string(r.Count) + "\t" +
                std::to_string(r.Count * bytesPerSector) + "\t\t\t" + note + "\t\t\t\t\t\t\t\n";
        flush(false);
    };
    Result.Unreadable.ForEach([&](const TSectorRange& r) { range("unreadable", r, ""); });
    // Blank stretches lie inside the unassigned ones: each unassigned range
    // is split where blank ones begin and end.
    const std::vector<TSectorRange> blank = Result.Blank.All();
    size_t b = 0;
    Result.Unassigned.ForEach([&](const TSectorRange& r) {
        uint64_t at = r.First;
        const uint64_t end = r.First + r.Count;
        while (at < end) {
            while (b < blank.size() && blank[b].First + blank[b].Count <= at)
                ++b;
            if (b < blank.size() && blank[b].First <= at) {
                const uint64_t stop = std::min(end, blank[b].First + blank[b].Count);
                range("unassigned", {at, stop - at}, "blank");
                at = stop;
            } else {
                const uint64_t stop = b < blank.size() ? std::min(end, blank[b].First) : end;
                range("unassigned", {at, stop - at}, "");
                at = stop;
            }
        }
    });
    flush(true);
}

} // namespace

std::string RunReportText(const TRunResult& Result)
{
    std::string text;
    ReportText(Result, [&](const std::string& block) { text += block; });
    return text;
}

std::string WriteRunReport(const TOutputFolder& Folder, const TRunResult& Result, std::string& Error)
{
    // Written whole under a name of its own, put on the disk, then renamed:
    // a kill or a power loss leaves a whole report or none under the
    // report's name. A temporary file a killed run left is replaced.
    const std::string part = ".Corvalen report.tsv.part";
    TOutputFile file;
    if (!file.Create(Folder, part, true)) {
        Error = file.LastError();
        return {};
    }
    bool written = true;
    ReportText(Result, [&](const std::string& block) {
        if (written && file.Write(block.data(), block.size()) != block.size()) {
            written = false;
            Error = file.LastError();
        }
    });
    if (written && !file.Sync()) {
        written = false;
        Error = file.LastError();
    }
    if (!file.Close() && written) {
        written = false;
        Error = file.LastError();
    }
    if (!written) {
        Folder.Remove(part);
        return {};
    }
    std::string why;
    for (int n = 1; n <= 10000; ++n) {
        const std::string name = RunReportName(n);
        if (Folder.Exists(name))
            continue;
        if (Folder.Rename(part, name, false, why))
            return Folder.Path() + name;
        if (!Folder.Exists(name))
            break; // not taken: the rename itself failed
    }
    Folder.Remove(part);
    Error = why.empty() ? "every report name is taken" : "the report could not be given its name: " + why;
    return {};
}

std::string VerdictCounts(const TRunResult& Result, bool WithNotSaved)
{
    struct Kind {
        TFileVerdict verdict;
        const char* words;
    };
    static const Kind kinds[] = {
        {TFileVerdict::Complete, "complete"},
        {TFileVerdict::NextStart, "ended at the next start"},
        {TFileVerdict::Damaged, "damaged"},
        {TFileVerdict::EndUnconfirmed, "end not confirmed"},
        {TFileVerdict::Rebuilt, "rebuilt"},
        {TFileVerdict::Repaired, "repaired"},
        {TFileVerdict::Unidentified, "unidentified"},
        {TFileVerdict::MediumEnd, "cut by the end of the medium"},
        {TFileVerdict::Stopped, "stopped"},
        {TFileVerdict::WriteFailed, "not written whole"},
        {TFileVerdict::NotSaved, "not saved"},
    };
    int counts[16] = {};
    Result.Files.ForEach([&](size_t, const TRecoveredFile& f) { ++counts[static_cast<int>(f.Verdict) & 15]; });
    std::string text;
    for (const Kind& k : kinds) {
        if (k.verdict == TFileVerdict::NotSaved && !WithNotSaved)
            continue;
        const int n = counts[static_cast<int>(k.verdict)];
        if (n == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += std::to_string(n) + " " + k.words;
    }
    return text.empty() ? "no files" : text;
}
