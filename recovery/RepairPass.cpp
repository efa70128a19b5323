// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/RepairPass.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "platform/OutputFile.h"
#include "repair/Repair.h"

namespace {

// The families whose recordings carry an index the repair can write.
bool FamilyWithIndex(const std::string& Structure)
{
    return Structure == "isobmff" || Structure == "riff" || Structure == "ebml";
}

// A complete MP4/MOV/3GP of the run: a possible reference for the cut ones.
struct TSibling {
    uint64_t FirstSector = 0;
    std::string Name;
    std::optional<repair::TRecordingInfo> Info; // described when first needed
};

// The cut recordings are read back from the rows in batches of this many,
// so that a medium with a great many of them stays in bounded memory.
constexpr size_t Batch = 256;

} // namespace

bool MayNeedRepair(const TRecoveredFile& File)
{
    if (!FamilyWithIndex(File.Structure) || File.BytesWritten == 0)
        return false;
    switch (File.Verdict) {
    case TFileVerdict::Complete:
        return (File.Flags & FlagUnfinishedHeader) != 0;
    case TFileVerdict::NextStart:
    case TFileVerdict::Damaged:
    case TFileVerdict::EndUnconfirmed:
    case TFileVerdict::Unidentified:
    case TFileVerdict::MediumEnd:
    case TFileVerdict::Rebuilt:
        return true;
    case TFileVerdict::Stopped:     // the run did not get past it
    case TFileVerdict::NotSaved:    // nothing was written
    case TFileVerdict::WriteFailed: // the destination failed under it
    case TFileVerdict::Repaired:
        return false;
    }
    return false;
}

std::string FreeRepairedName(const std::string& Path)
{
    const std::string first = repair::RepairedName(Path);
    if (!OutputFileExists(first))
        return first;
    // The number goes after ".repaired", before the extension.
    static const char Mark[] = ".repaired";
    const size_t at = first.rfind(Mark) + std::strlen(Mark);
    for (int n = 2; n <= 1000; ++n) {
        const std::string name = first.substr(0, at) + "-" + std::to_string(n) + first.substr(at);
        if (!OutputFileExists(name))
            return name;
    }
    return {};
}

std::string ReferenceProblem(const std::string& Path)
{
    const repair::TRecordingInfo info = repair::DescribeRecording(Path);
    switch (info.Container) {
    case repair::TContainer::Unknown:
        return info.Why.empty() ? "it is no MP4, MOV or 3GP recording" : info.Why;
    case repair::TContainer::Avi:
    case repair::TContainer::Matroska:
        return "only an MP4, MOV or 3GP recording can serve (AVI and Matroska files are repaired without one)";
    case repair::TContainer::Iso:
        break;
    }
    if (!info.HasIndex || info.NeedsRepair)
        return "it has no usable movie box" + (info.Why.empty() ? std::string() : " (" + info.Why + ")");
    return {};
}

TRepairPass::TRepairPass(TRecoveryObserver& Observer, TRunResult& Result, const std::string& Reference)
    : observer_(Observer), result_(Result), reference_(Reference)
{
}

void TRepairPass::Run(const std::function<bool()>& ShouldStop)
{
    // One walk over the rows: the files that may need a repair, the
    // complete MP4/MOV/3GP files that may serve as their reference (a
    // rebuilt one too), and where the reassembly wrote a file continued
    // from an earlier one: that file holds the earlier one's data and more,
    // so it is repaired in its place.
    struct TCut {
        size_t Index;
        uint64_t FirstSector;
        TRunPass Pass;
    };
    std::vector<TCut> found;
    std::vector<TSibling> siblings;
    std::vector<uint64_t> continued;
    result_.Files.ForEach([&](size_t index, const TRecoveredFile& row) {
        if (MayNeedRepair(row))
            found.push_back({index, row.FirstSector, row.Pass});
        if ((row.Verdict == TFileVerdict::Complete || row.Verdict == TFileVerdict::Rebuilt) &&
            row.Structure == "isobmff" && (row.Flags & (FlagUnfinishedHeader | FlagUnreadableSectors)) == 0)
            siblings.push_back({row.FirstSector, row.Name, std::nullopt});
        if (row.Pass == TRunPass::Reassembly && row.BytesWritten > 0 && row.Verdict != TFileVerdict::NotSaved &&
            row.Verdict != TFileVerdict::WriteFailed)
            continued.push_back(row.FirstSector);
    });
    std::sort(continued.begin(), continued.end());
    std::vector<size_t> cuts;
    for (const TCut& c : found)
        if (c.Pass == TRunPass::Reassembly || !std::binary_search(continued.begin(), continued.end(), c.FirstSector))
            cuts.push_back(c.Index);
    if (cuts.empty())
        return;
    std::stable_sort(siblings.begin(), siblings.end(),
                     [](const TSibling& a, const TSibling& b) { return a.FirstSector < b.FirstSector; });

    observer_.ShowPass("Repairing cut recordings");
    const std::string& folder = result_.DestinationFolder;
    // A reference that cannot serve is named once here; it is still tried
    // last, so that the note of each recording it fails says why.
    const std::string& reference = reference_;
    if (!reference.empty()) {
        const std::string problem = ReferenceProblem(reference);
        if (!problem.empty())
            observer_.LogLine("The reference recording " + reference + " cannot serve: " + problem + ".");
    }

    // The references of a cut MP4/MOV/3GP, best first: the fitting siblings
    // nearest before it on the medium, then those nearest after it (the
    // order of repair::RankSiblings), described only as far as needed; then
    // the reference the user named.
    auto referencesOf = [&](const repair::TRecordingInfo& cut, uint64_t cutFirst) {
        std::vector<std::string> paths;
        auto tryOne = [&](TSibling& s) {
            if (paths.size() >= MaxSiblingsTried)
                return;
            if (!s.Info)
                s.Info = repair::DescribeRecording(folder + s.Name);
            const std::vector<repair::TSiblingCandidate> one{{folder + s.Name, s.FirstSector, *s.Info}};
            if (!repair::RankSiblings(cut, cutFirst, one).empty())
                paths.push_back(folder + s.Name);
        };
        const auto after = std::upper_bound(siblings.begin(), siblings.end(), cutFirst,
                                            [](uint64_t sector, const TSibling& s) { return sector < s.FirstSector; });
        for (auto it = std::make_reverse_iterator(after); it != siblings.rend(); ++it)
            tryOne(*it);
        for (auto it = after; it != siblings.end(); ++it)
            tryOne(*it);
        if (!reference.empty() && std::find(paths.begin(), paths.end(), reference) == paths.end())
            paths.push_back(reference);
        return paths;
    };

    for (size_t from = 0; from < cuts.size(); from += Batch) {
        const size_t to = std::min(cuts.size(), from + Batch);
        std::vector<std::pair<size_t, TRecoveredFile>> rows;
        size_t next = from;
        result_.Files.ForEach([&](size_t index, const TRecoveredFile& row) {
            if (next < to && index == cuts[next]) {
                rows.push_back({index, row});
                ++next;
            }
        });
        for (auto& [index, row] : rows) {
            if (ShouldStop())
                return;
            observer_.ShowCurrentSector(row.FirstSector);
            observer_.ProcessMessages();
            const std::string path = folder + row.Name;
            if (!row.OutputParts.empty()) {
                // Its first file holds only the beginning of the recording,
                // and a copy would pass the destination's size limit too.
                ++looked_;
                AddNote(row, "not repaired: it was written in parts, past the destination's file size limit");
                result_.Files.Update(index, row);
                continue;
            }
            try {
                const repair::TRecordingInfo info = repair::DescribeRecording(path);
                if (!info.NeedsRepair)
                    continue;
                ++looked_;
                repair::TRepairRequest request;
                request.CutFile = path;
                request.OutputFile = FreeRepairedName(path);
                if (info.Container == repair::TContainer::Iso)
                    request.References = referencesOf(info, row.FirstSector);
                repair::TRepairResult repaired;
                if (request.OutputFile.empty()) {
                    repaired.Outcome = repair::TRepairOutcome::Failed;
                    repaired.Note = "not repaired: every name for its repaired copy is taken";
                } else {
                    repaired = repair::RepairFile(request);
                }
                if (repaired.Outcome == repair::TRepairOutcome::NotNeeded)
                    continue;
                if (repaired.Outcome != repair::TRepairOutcome::Repaired) {
                    AddNote(row, repaired.Note);
                    result_.Files.Update(index, row);
                    observer_.LogLine(row.Name + ": " + repaired.Note + ".");
                    continue;
                }
                ++repaired_;
                TRecoveredFile copy;
                copy.Name = request.OutputFile.substr(folder.size());
                copy.Title = row.Title;
                copy.Structure = row.Structure;
                copy.FirstSector = row.FirstSector;
                copy.SectorCount = row.SectorCount;
                copy.Pieces = row.Pieces;
                copy.BytesWritten = repaired.OutputBytes;
                copy.Verdict = TFileVerdict::Repaired;
                // Sectors that could not be read are zeros in the copy too.
                copy.Flags = row.Flags & FlagUnreadableSectors;
                copy.Pass = TRunPass::Repair;
                // Where the reference came from: the medium (before or after
                // the recording), or the user.
                std::string origin;
                if (!repaired.Reference.empty() && repaired.Reference == reference) {
                    origin = "; the reference named for the run";
                } else {
                    for (const TSibling& s : siblings)
                        if (folder + s.Name == repaired.Reference)
                            origin = "; " + s.Name + (s.FirstSector < row.FirstSector ? " lies before it" : " lies after it") +
                                   " on the medium";
                }
                copy.Why = "copy of " + row.Name + " " + repaired.Note + origin;
                result_.Files.Add(copy);
                AddNote(row, "repaired copy: " + copy.Name);
                result_.Files.Update(index, row);
                observer_.LogLine(row.Name + ": repaired copy " + copy.Name + " (" + repaired.Note + ").");
            } catch (const std::exception& e) {
                // One recording that cannot be handled (no memory for its
                // samples) does not keep the others from their repair.
                AddNote(row, std::string("not repaired: ") + e.what());
                result_.Files.Update(index, row);
            }
        }
    }
    if (looked_ > 0)
        observer_.LogLine("Repaired " + std::to_string(repaired_) + " of " + std::to_string(looked_) +
                          " recording(s) whose index was never written.");
}
