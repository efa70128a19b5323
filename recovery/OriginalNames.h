// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The names, folders and times that the medium's own directory entries
// still give the files a run recovered (the entries are read during the
// scan by TDirectoryRemains, remains/). An entry names a file when its first
// cluster begins where the file starts and the size it gives fits what the
// file's structure showed; it never decides where a file ends. Each named
// file gets the entry's modification time; with the original-names setting
// it is also moved to its original path inside the destination folder, made
// safe for the destination, and the report says where a name came from and
// what was changed in it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "recovery/RecoveryObserver.h"
#include "recovery/RunResult.h"
#include "remains/DirectoryRemains.h"

class TOriginalNames {
public:
    TOriginalNames(TDirectoryRemains& Remains, TRunResult& Result, TRecoveryObserver& Observer)
        : remains_(Remains), result_(Result), observer_(Observer)
    {
    }

    // Forgets the last run's matches.
    void Start();
    // After the scan: settles the entries found, logs the folders, and gives
    // each file of the result that an entry fits its original path, time and
    // size (in its row); the report says where each came from.
    void Match();
    // Last, once no pass writes to the files any more: matches the files
    // added since Match, gives every named file its entry's modification
    // time and, with ByPath, moves it to its original path in the
    // destination folder.
    void Apply(bool ByPath);

private:
    struct TMatched {
        size_t Row;
        uint64_t Sector;
        uint32_t Which; // among the names at Sector
    };
    // A recording moved from its numbered name Was to Now, in row Row.
    struct TMovedRecording {
        size_t Row;
        std::string Was, Now;
    };
    void MatchRows(size_t From);
    // Moves the repaired copies (by their names) of recordings moved to
    // their original paths beside them.
    void MoveCopies(const std::map<std::string, TMovedRecording>& Copies);
    // Moves the row's file to its original path; its name, flags and note
    // say how it went.
    void MoveToOriginalPath(TRecoveredFile& Row, const TRemainsName& Name);
    // The folder in the destination for the original folders Parts (made
    // where missing), ending in the separator; Renamed: a name of the path
    // was taken by something else and the folder numbered. Empty when it
    // cannot be made (Why).
    std::string ResolveFolder(const std::vector<std::string>& Parts, bool& Renamed, std::string& Why);

    TDirectoryRemains& remains_;
    TRunResult& result_;
    TRecoveryObserver& observer_;
    bool settled_ = false;
    size_t matchedRows_ = 0;         // rows looked at by Match
    std::vector<TMatched> matched_;
    // Original folder paths, the folders they were given in the destination,
    // and whether those were numbered.
    std::map<std::string, std::pair<std::string, bool>> folders_;
};

// How far an entry of Size bytes fits a recovered file.
enum class TEntryFit : uint8_t {
    Contradicts, // the file's structure shows it is not the entry's file
    Fits,        // nothing known says otherwise
    Agrees,      // the file's structure ended where the entry's size does
};
TEntryFit EntryFit(const TRecoveredFile& File, uint64_t Size);

// The parts of an original path (folders, then the file's name) as names the
// destination takes, on any system: characters Windows or a FAT or exFAT
// destination refuse, names of dots, names that end in a dot or a space,
// device names (CON, NUL, COM1 ...), names too long, a report's name at the
// top, and a file name that reads as another file's companion
// (".repaired.", ".part2.") are changed. Changes gets what was changed, in
// words, once each.
std::vector<std::string> SafeNameParts(const std::vector<std::string>& Parts, std::vector<std::string>& Changes);
