// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/OriginalNames.h"

#include <algorithm>
#include <cstring>

#include "platform/AppPath.h"
#include "platform/DestinationPaths.h"
#include "repair/Repair.h"

namespace {

// Names are cut to 255 bytes. A taken name is tried numbered up to (100). At most 20 folders are
// listed in the log.
constexpr size_t MaxNameBytes = 255;
constexpr int MaxTakenNames = 100;
constexpr size_t FoldersLogged = 20;

std::string Lower(std::string Text)
{
    // Only ASCII letters are folded: bytes of UTF-8 characters pass unchanged.
    for (char& c : Text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return Text;
}

std::string Upper(std::string Text)
{
    for (char& c : Text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return Text;
}

void Note(std::vector<std::string>& Changes, const char* What)
{
    // Each kind of change is listed once, however many parts or characters it touched.
    if (std::find(Changes.begin(), Changes.end(), What) == Changes.end())
        Changes.push_back(What);
}

// Windows' device names, which stand for the device in any folder and with
// any extension.
bool DeviceName(const std::string& Part)
{
    // Only the part before the first dot counts, with trailing spaces removed, so "nul.txt" and
    // "Com1 .log" are both device names.
    std::string base = Part.substr(0, Part.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    base = Upper(base);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    // COM and LPT take exactly one character after them: "COM0" counts, but "LPT10" does not.
    if (base.size() >= 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0)) {
        const std::string rest = base.substr(3);
        // A digit, or a superscript one, two or three.
        return (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') || rest == "\xC2\xB9" || rest == "\xC2\xB2" ||
               rest == "\xC2\xB3";
    }
    return false;
}

// Cuts Text to at most Bytes bytes, not inside a character.
std::string CutUtf8(const std::string& Text, size_t Bytes)
{
    if (Text.size() <= Bytes)
        return Text;
    size_t n = Bytes;
    // Text[n] is the first byte past the cut. While it is a continuation byte (10xxxxxx), the cut
    // moves back, so a multi-byte character is dropped whole and never split.
    while (n > 0 && (static_cast<unsigned char>(Text[n]) & 0xC0) == 0x80)
        --n;
    return Text.substr(0, n);
}

// How a recording's note names its repaired copy.
const std::string CopyMark = "repaired copy: ";

// The names that follow Mark in a note's parts (joined with "; ").
std::vector<std::string> NamedAfter(const std::string& Note, const std::string& Mark)
{
    std::vector<std::string> names;
    // A mark counts only at the note's start or right after "; ", so the same words inside another
    // part's text are passed over.
    for (size_t at = Note.find(Mark); at != std::string::npos; at = Note.find(Mark, at + 1)) {
        if (at != 0 && Note.compare(at - 2, 2, "; ") != 0)
            continue;
        const size_t from = at + Mark.size();
        const size_t end = Note.find("; ", from);
        names.push_back(Note.substr(from, end == std::string::npos ? std::string::npos : end - from));
    }
    return names;
}

// Name with " (N)" before its extension (a folder's: at its end).
std::string Numbered(const std::string& Name, int N, bool IsFile)
{
    // Example: "clip.mp4" with 2 gives "clip (2).mp4". A leading dot, or an "extension" over 15
    // characters, is treated as none and the tag goes at the end. The base is cut so the whole
    // name stays within 255 bytes.
    const size_t dot = IsFile ? Name.rfind('.') : std::string::npos;
    const std::string tag = " (" + std::to_string(N) + ")";
    if (dot == std::string::npos || dot == 0 || Name.size() - dot > 16)
        return CutUtf8(Name, MaxNameBytes - tag.size()) + tag;
    const std::string extension = Name.substr(dot);
    return CutUtf8(Name.substr(0, dot), MaxNameBytes - tag.size() - extension.size()) + tag + extension;
}

} // namespace

// Fits means the entry does not contradict the file. Agrees means its size is exactly the bytes
// written and counts more when entries are ranked.
TEntryFit EntryFit(const TRecoveredFile& File, uint64_t Size)
{
    // An entry of an unfinished recording gives no size: nothing to hold
    // against the file.
    if (Size == 0)
        return TEntryFit::Fits;
    switch (File.Verdict) {
    case TFileVerdict::Complete:
        // The structure reached the file's own end: the entry's file is as long.
        return Size == File.BytesWritten ? TEntryFit::Agrees : TEntryFit::Contradicts;
    case TFileVerdict::EndUnconfirmed:
        // The structure ended there; the file may go on, never end sooner.
        return Size == File.BytesWritten ? TEntryFit::Agrees
               : Size > File.BytesWritten ? TEntryFit::Fits
                                          : TEntryFit::Contradicts;
    case TFileVerdict::Damaged:
        // Whole up to where it broke: the entry's file is at least as long.
        return Size >= File.DamagedAt ? TEntryFit::Fits : TEntryFit::Contradicts;
    default:
        // For any other verdict, any size fits, since the file's length says nothing certain.
        return Size == File.BytesWritten ? TEntryFit::Agrees : TEntryFit::Fits;
    }
}

// The last part is the file, the others folders. Each part is made safe on its own, and Changes
// collects the kinds of change for the row's note.
std::vector<std::string> SafeNameParts(const std::vector<std::string>& Parts, std::vector<std::string>& Changes)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < Parts.size(); ++i) {
        std::string p = Parts[i];
        const bool isFile = i + 1 == Parts.size();
        for (char& c : p) {
            const unsigned char u = static_cast<unsigned char>(c);
            // Control characters, DEL and the characters Windows forbids in names each become "_".
            if (u < 0x20 || u == 0x7F || std::strchr("<>:\"/\\|?*", c) != nullptr) {
                c = '_';
                Note(Changes, "characters the destination refuses");
            }
        }
        if (p.empty()) {
            p = "_";
            Note(Changes, "an empty name");
        }
        if (p.find_first_not_of('.') == std::string::npos) {
            // "." and ".." would name this folder or the one above.
            std::fill(p.begin(), p.end(), '_');
            Note(Changes, "a name of dots");
        }
        // Windows drops dots and spaces at a name's end, which would give
        // another name.
        for (size_t k = p.size(); k-- > 0 && (p[k] == '.' || p[k] == ' ');) {
            p[k] = '_';
            Note(Changes, "a name that ends in a dot or a space");
        }
        if (DeviceName(p)) {
            p = "_" + p;
            Note(Changes, "a device name");
        }
        if (i == 0) {
            const std::string lower = Lower(p);
            // A top-level name that begins as a report's name, with or without a leading dot, gets
            // "_" in front.
            if (lower.rfind("corvalen report", 0) == 0 || lower.rfind(".corvalen report", 0) == 0) {
                p = "_" + p;
                Note(Changes, "a report's name");
            }
        }
        if (isFile) {
            // A repaired copy or a later piece is named after its file with
            // ".repaired" or ".part2" before the extension: no other file
            // may carry such a name.
            std::string lower = Lower(p);
            // Example: "movie.part2.mp4" becomes "movie_part2.mp4", and "x.repaired" becomes
            // "x_repaired". "a.partial" and "x.part" stay, since "part" must be followed by digits
            // and then a dot or the end.
            for (size_t at = lower.find('.'); at != std::string::npos; at = lower.find('.', at + 1)) {
                const std::string rest = lower.substr(at + 1);
                size_t word = 0;
                if (rest.rfind("repaired", 0) == 0) {
                    word = 8;
                } else if (rest.rfind("part", 0) == 0) {
                    word = 4;
                    while (word < rest.size() && rest[word] >= '0' && rest[word] <= '9')
                        ++word;
                    if (word == 4)
                        word = 0;
                }
                if (word != 0 && (word == rest.size() || rest[word] == '.')) {
                    p[at] = '_';
                    lower[at] = '_';
                    Note(Changes, "a companion's name");
                }
            }
        }
        // An extension of up to 16 bytes, dot included, is kept whole. Only the base is cut, at a
        // character boundary.
        if (p.size() > MaxNameBytes) {
            const size_t dot = isFile ? p.rfind('.') : std::string::npos;
            const std::string extension =
                dot != std::string::npos && dot > 0 && p.size() - dot <= 16 ? p.substr(dot) : std::string();
            p = CutUtf8(p.substr(0, p.size() - extension.size()), MaxNameBytes - extension.size()) + extension;
            Note(Changes, "a name too long");
        }
        out.push_back(p);
    }
    return out;
}

void TOriginalNames::Start()
{
    settled_ = false;
    matchedRows_ = 0;
    matched_.clear();
    folders_.clear();
}

void TOriginalNames::Match()
{
    // Runs once per run. Settle is asked before any count is read.
    if (settled_)
        return;
    remains_.Settle();
    settled_ = true;
    if (remains_.EntriesSeen() == 0)
        return;
    const uint64_t base = result_.SectorNumberBase;
    observer_.LogLine("Directory entries found on the medium: " + std::to_string(remains_.EntriesSeen()) + " (" +
                      remains_.GridNote(base) + ")");
    if (remains_.EntriesDropped() > 0)
        observer_.LogLine("Only the first " + std::to_string(TDirectoryRemains::MaxEntries) +
                          " directory entries were kept; " + std::to_string(remains_.EntriesDropped()) +
                          " more were passed over.");
    const std::vector<TRemainsFolder> folders = remains_.Folders();
    for (size_t i = 0; i < folders.size() && i < FoldersLogged; ++i) {
        const TRemainsFolder& f = folders[i];
        observer_.LogLine("Folder found: " + f.Path + " (" + std::to_string(f.Files) + " file(s), " +
                          std::to_string(f.Deleted) + " deleted; entries at sector " +
                          std::to_string(base + f.FirstSector) + ")");
    }
    if (folders.size() > FoldersLogged)
        observer_.LogLine("... and " + std::to_string(folders.size() - FoldersLogged) + " more folder(s)");
    // Rows present now are matched. matchedRows_ marks them, so Apply only matches rows added
    // later.
    MatchRows(0);
    matchedRows_ = result_.Files.Count();
    observer_.LogLine("Original names for " + std::to_string(matched_.size()) + " of " +
                      std::to_string(result_.Files.Count()) + " file(s), from the medium's directory entries");
}

void TOriginalNames::MatchRows(size_t From)
{
    if (remains_.Placed() == 0)
        return;
    const uint64_t base = result_.SectorNumberBase;
    result_.Files.ForEach([&](size_t index, const TRecoveredFile& file) {
        // A repaired copy begins where its recording does, but no entry
        // names the copy: it keeps its own name.
        if (index < From || file.Pass == TRunPass::Repair)
            return;
        const std::vector<TRemainsName> names = remains_.NamesAt(file.FirstSector);
        if (names.empty())
            return;
        // The best fit: the size agrees, then the entry is in use, then every
        // folder on its path is named, then a long name over a short one.
        int best = -1;
        int bestRank = -1;
        for (size_t k = 0; k < names.size(); ++k) {
            const TEntryFit fit = EntryFit(file, names[k].Size);
            if (fit == TEntryFit::Contradicts)
                continue;
            // Example: size agrees (8) + entry in use (4) + folders named (2) + first character
            // kept (1) = 15. A deleted entry whose size agrees (11) beats an entry in use that
            // only fits (7). The strict > keeps the earliest of equal ranks.
            const int rank = (fit == TEntryFit::Agrees) * 8 + !(names[k].Flags & EntryDeleted) * 4 +
                             names[k].FolderNamed * 2 + !(names[k].Flags & EntryFirstCharLost);
            if (rank > bestRank) {
                best = static_cast<int>(k);
                bestRank = rank;
            }
        }
        TRecoveredFile row = file;
        // When every entry contradicts the file, the row is flagged and noted with the first entry
        // but gets no name.
        if (best < 0) {
            const TRemainsName& n = names.front();
            row.Flags |= FlagEntrySizeDiffers;
            AddNote(row, "a directory entry names this start (" + n.Path() + ", " + std::to_string(n.Size) +
                             " bytes, " + n.Source(base) + "), but its size does not fit the file: not named");
            result_.Files.Update(index, row);
            return;
        }
        const TRemainsName& n = names[static_cast<size_t>(best)];
        row.OriginalPath = n.Path();
        row.OriginalTime = n.Modified.Text();
        row.OriginalSize = n.Size;
        row.OriginalInOnePiece = (n.Flags & EntryInOnePiece) != 0;
        std::string note = "original name from " + n.Source(base);
        // A rank of 8 or more means the size agrees.
        if (bestRank >= 8 && n.Size != 0)
            note += "; its size agrees";
        else if (n.Size != 0 && n.Size != file.BytesWritten)
            note += "; the entry gives " + std::to_string(n.Size) + " bytes" +
                    (row.OriginalInOnePiece ? ", stored in one piece" : "");
        AddNote(row, note);
        result_.Files.Update(index, row);
        // The sector and the entry's position let Apply look the same entry up again.
        matched_.push_back({index, file.FirstSector, static_cast<uint32_t>(best)});
    });
}

void TOriginalNames::Apply(bool ByPath)
{
    // Does nothing before Match. Rows added since Match, such as repaired copies, are matched here
    // first.
    if (!settled_)
        return;
    const size_t before = matched_.size();
    MatchRows(matchedRows_);
    if (matched_.size() > before)
        observer_.LogLine("Original names for " + std::to_string(matched_.size() - before) +
                          " more file(s) found after the scan");
    matchedRows_ = result_.Files.Count();
    if (matched_.empty())
        return;
    // Sorted by row, so one cursor, next, moves forward alongside the walk over the rows.
    std::sort(matched_.begin(), matched_.end(), [](const TMatched& a, const TMatched& b) { return a.Row < b.Row; });
    size_t next = 0;
    size_t moved = 0;
    std::map<std::string, TMovedRecording> copies; // repaired copies of recordings moved, by their names
    result_.Files.ForEach([&](size_t index, const TRecoveredFile& file) {
        while (next < matched_.size() && matched_[next].Row < index)
            ++next;
        if (next >= matched_.size() || matched_[next].Row != index)
            return;
        // A file the run did not make is never touched.
        if (file.Verdict == TFileVerdict::NotSaved)
            return;
        const std::vector<TRemainsName> names = remains_.NamesAt(matched_[next].Sector);
        if (matched_[next].Which >= names.size())
            return;
        const TRemainsName& name = names[matched_[next].Which];
        TRecoveredFile row = file;
        const std::string path = result_.DestinationFolder + row.Name;
        int64_t seconds = 0;
        uint32_t nanoseconds = 0;
        std::string why;
        // The modification time is set whether or not files are moved. A failure is noted and the
        // file keeps its name.
        if (name.Modified.UnixTime(seconds, nanoseconds) &&
            !SetModificationTime(path, seconds, nanoseconds, why))
            AddNote(row, "its modification time could not be set: " + why);
        if (ByPath) {
            const std::string old = row.Name;
            MoveToOriginalPath(row, name);
            // A moved recording's repaired copies, named in its note, are gathered by their
            // current names for MoveCopies.
            moved += row.Name != old;
            if (row.Name != old)
                for (const std::string& copy : NamedAfter(row.Why, CopyMark))
                    copies[copy] = {index, old, row.Name};
        }
        result_.Files.Update(index, row);
    });
    if (ByPath)
        observer_.LogLine(std::to_string(moved) + " file(s) named by their original path");
    if (!copies.empty())
        MoveCopies(copies);
}

void TOriginalNames::MoveCopies(const std::map<std::string, TMovedRecording>& Copies)
{
    // A repaired copy goes beside its recording, named after it as the copy
    // of a numbered file is: ".repaired" before the extension.
    std::map<size_t, std::pair<std::string, std::string>> renamed; // recording row: copy's old and new name
    result_.Files.ForEach([&](size_t index, const TRecoveredFile& file) {
        if (file.Pass != TRunPass::Repair)
            return;
        const auto found = Copies.find(file.Name);
        if (found == Copies.end())
            return;
        const TMovedRecording& recording = found->second;
        const std::string first = repair::RepairedName(recording.Now);
        // mark is where a number is inserted, after ".repaired": "clip.repaired.mp4" is tried,
        // then "clip.repaired-2.mp4", up to -100.
        const size_t mark = first.rfind(".repaired") + std::strlen(".repaired");
        TRecoveredFile row = file;
        std::string why;
        for (int n = 1; n <= MaxTakenNames; ++n) {
            const std::string to = n == 1 ? first : first.substr(0, mark) + "-" + std::to_string(n) + first.substr(mark);
            const TMoveResult moved =
                MoveWithoutReplacing(result_.DestinationFolder + file.Name, result_.DestinationFolder + to, why);
            // A taken name tries the next number. Any other failure stops, with why kept for the
            // note.
            if (moved == TMoveResult::Exists)
                continue;
            if (moved == TMoveResult::Failed)
                break;
            row.Name = to;
            break;
        }
        if (row.Name == file.Name) {
            AddNote(row, "kept its numbered name beside the recording's: " +
                             (why.empty() ? std::string("every name like ") + first + " is taken" : why));
        } else {
            // A copy's note that begins "copy of <old name> " is rewritten to name the recording
            // as it is now.
            const std::string before = "copy of " + recording.Was + " ";
            if (row.Why.rfind(before, 0) == 0)
                row.Why = "copy of " + recording.Now + " " + row.Why.substr(before.size());
            renamed[recording.Row] = {file.Name, row.Name};
        }
        result_.Files.Update(index, row);
    });
    // The recordings' notes name their copies by the names they have now.
    result_.Files.ForEach([&](size_t index, const TRecoveredFile& file) {
        const auto found = renamed.find(index);
        if (found == renamed.end())
            return;
        TRecoveredFile row = file;
        const std::string old = CopyMark + found->second.first, now = CopyMark + found->second.second;
        // Replaced only where the old name is followed by ';' or the end, so a longer name that
        // begins the same is left.
        const size_t at = row.Why.find(old);
        if (at != std::string::npos && (at + old.size() == row.Why.size() || row.Why[at + old.size()] == ';'))
            row.Why.replace(at, old.size(), now);
        result_.Files.Update(index, row);
    });
}

std::string TOriginalNames::ResolveFolder(const std::vector<std::string>& Parts, bool& Renamed, std::string& Why)
{
    // Each folder of the path, from the top: one of that name is used, made
    // where there is none; a name taken by a file or a link is numbered.
    std::string original, given;
    for (const std::string& part : Parts) {
        original += part + '/';
        // folders_ caches each original folder path, so later files in the same folder reuse the
        // folder chosen for it and carry its renaming.
        const auto known = folders_.find(original);
        if (known != folders_.end()) {
            given = known->second.first;
            Renamed = Renamed || known->second.second;
            continue;
        }
        bool placed = false;
        for (int n = 1; n <= MaxTakenNames && !placed; ++n) {
            const std::string name = n == 1 ? part : Numbered(part, n, false);
            const std::string candidate = given + name;
            const std::string full = result_.DestinationFolder + candidate;
            const TPathKind kind = PathKind(full);
            // A missing folder is made. If making fails but a folder now stands there, it is used.
            // Otherwise the path fails with Why.
            if (kind == TPathKind::Missing && !MakeFolder(full, Why) && PathKind(full) != TPathKind::Folder)
                return {};
            // A file or link holding the name moves on to a numbered name: "DCIM" becomes "DCIM
            // (2)". Empty Parts return "", the destination's top.
            if (kind == TPathKind::Missing || kind == TPathKind::Folder) {
                given = candidate + PathSeparator;
                placed = true;
                Renamed = Renamed || n > 1;
                folders_[original] = {given, n > 1};
            }
        }
        if (!placed) {
            Why = "every name for the folder " + part + " is taken";
            return {};
        }
    }
    return given;
}

void TOriginalNames::MoveToOriginalPath(TRecoveredFile& Row, const TRemainsName& Name)
{
    std::vector<std::string> changes;
    const std::vector<std::string> parts = SafeNameParts(Name.Parts, changes);
    std::string why;
    bool renamedFolder = false;
    const std::string folder =
        ResolveFolder(std::vector<std::string>(parts.begin(), parts.end() - 1), renamedFolder, why);
    // An empty folder is a failure only when folders were asked for. For a bare file name, it is
    // the top of the destination.
    if (folder.empty() && parts.size() > 1) {
        AddNote(Row, "kept its numbered name: " + why);
        return;
    }
    if (renamedFolder)
        changes.push_back("a folder's name was taken");
    const std::string from = result_.DestinationFolder + Row.Name;
    for (int n = 1; n <= MaxTakenNames; ++n) {
        const std::string name = n == 1 ? parts.back() : Numbered(parts.back(), n, true);
        const std::string to = folder + name;
        // A file already bearing its name is left, with no note.
        if (to == Row.Name)
            return; // it has that name already
        const TMoveResult moved = MoveWithoutReplacing(from, result_.DestinationFolder + to, why);
        if (moved == TMoveResult::Exists)
            continue;
        if (moved == TMoveResult::Failed) {
            AddNote(Row, "kept its numbered name: " + why);
            return;
        }
        Row.Name = to;
        if (n > 1)
            changes.push_back("its name was taken");
        // The flag and note come only when something was changed, including a number added for a
        // taken name.
        if (!changes.empty()) {
            Row.Flags |= FlagNameMadeSafe;
            std::string text;
            for (const std::string& c : changes)
                text += (text.empty() ? "" : ", ") + c;
            AddNote(Row, "original name made safe (" + text + ")");
        }
        return;
    }
    AddNote(Row, "kept its numbered name: every name like " + parts.back() + " is taken");
}
