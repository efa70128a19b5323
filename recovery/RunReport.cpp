// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/RunReport.h"

#include "recovery/RecoveryRun.h"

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

} // namespace

std::string RunReportName(int N)
{
    return N <= 1 ? "Corvalen report.tsv" : "Corvalen report (" + std::to_string(N) + ").tsv";
}

std::string RunReportText(const TRecoveryRun& Run)
{
    const uint64_t bytesPerSector = Run.DriveGeometry().BytesPerSector;
    const uint64_t base = Run.SectorNumberBase;
    std::string text = "kind\tname\tformat\tfirst_sector\tsectors\tbytes\tverdict\tdamaged_at\tnote\n";
    for (const TRecoveredFile& f : Run.Files()) {
        text += "file\t" + Field(f.Name) + "\t" + Field(f.Title) + "\t" + std::to_string(base + f.FirstSector) + "\t" +
                std::to_string(f.SectorCount) + "\t" + std::to_string(f.BytesWritten) + "\t" + VerdictName(f.Verdict) +
                "\t" + (f.Verdict == TFileVerdict::Damaged ? std::to_string(f.DamagedAt) : std::string()) + "\t" +
                Field(f.Why) + "\n";
    }
    auto ranges = [&](const char* kind, const std::vector<TSectorRange>& list) {
        for (const TSectorRange& r : list)
            text += std::string(kind) + "\t\t\t" + std::to_string(base + r.First) + "\t" + std::to_string(r.Count) + "\t" +
                    std::to_string(r.Count * bytesPerSector) + "\t\t\t\n";
    };
    ranges("unreadable", Run.UnreadableSectors());
    ranges("unassigned", Run.UnassignedSectors());
    return text;
}

std::string WriteRunReport(const std::string& Folder, const TRecoveryRun& Run, std::string& Error)
{
    const std::string text = RunReportText(Run);
    TOutputFile file;
    for (int n = 1; n <= 10000; ++n) {
        const std::string name = Folder + RunReportName(n);
        if (OutputFileExists(name))
            continue;
        if (!file.CreateNew(name)) {
            if (OutputFileExists(name))
                continue; // taken meanwhile
            Error = file.LastError();
            return {};
        }
        if (file.Write(text.data(), text.size()) != text.size()) {
            Error = file.LastError();
            return {};
        }
        file.Close();
        return name;
    }
    Error = "every report name is taken";
    return {};
}

std::string VerdictCounts(const TRecoveryRun& Run)
{
    struct Kind {
        TFileVerdict verdict;
        const char* words;
    };
    static const Kind kinds[] = {
        {TFileVerdict::Complete, "complete"},
        {TFileVerdict::NextStart, "ended at the next start"},
        {TFileVerdict::Damaged, "damaged"},
        {TFileVerdict::MediumEnd, "cut by the end of the medium"},
        {TFileVerdict::Stopped, "stopped"},
        {TFileVerdict::WriteFailed, "not written whole"},
        {TFileVerdict::NotSaved, "not saved"},
    };
    std::string text;
    for (const Kind& k : kinds) {
        int n = 0;
        for (const TRecoveredFile& f : Run.Files())
            n += f.Verdict == k.verdict;
        if (n == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += std::to_string(n) + " " + k.words;
    }
    return text.empty() ? "no files" : text;
}
