// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a run found: every file it wrote or meant to write with what is known
// of it, the stretches that could not be read or went to no file, the
// medium's cluster size, and how the run ended. The report and both front
// ends read this value; the passes after the linear scan read it and add to
// it. Its memory stays bounded whatever the number of files: rows beyond a
// budget live in a nameless scratch file in the destination folder.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drive/IORoutines.h"
#include "platform/OutputFile.h"

enum class TRecoveryOutcome {
    NothingToScan, // the drive has no sectors: nothing was shown or changed
    NoDestination, // no destination folder is set: a warning, nothing created
    Finished,      // "Recovery finished."
    Cancelled,     // "Recovery cancelled.": the observer asked to stop
    DestinationOnSource, // "Recovery cancelled.": the destination lies on the
                         // scanned drive; the same-drive warning was shown and
                         // nothing was read
    DestinationUnusable, // the destination folder cannot be made or written:
                         // logged with its reason and "Recovery encountered an
                         // fatal error."; nothing was read
    Fatal,         // "Recovery encountered an fatal error."
};

// What became of a file. The report's words (VerdictName) are fixed: scripts
// and later passes read them.
enum class TFileVerdict : uint8_t {
    Complete,       // its structure reached the file's own end: the file is exact
    NextStart,      // it ends at the next file start; its format has no walker
                    // (or the walker could not tell)
    Damaged,        // its structure broke at DamagedAt
    EndUnconfirmed, // its structure ended, but the format cannot mark its end
                    // and what follows on the medium is neither a start nor blank
    Unidentified,   // data that no file claimed and no signature recognised
    MediumEnd,      // the medium ended before its structure did
    Stopped,        // the run was stopped while it was open
    NotSaved,       // it could not be created, or the user kept an existing file
    WriteFailed,    // writing it failed at BytesWritten; the rest is missing
    Rebuilt,        // put together from pieces found elsewhere on the medium
    Repaired,       // a copy of a recovered file given a new index
};
const char* VerdictName(TFileVerdict Verdict);

// What qualifies a verdict (the report's flags column).
enum TFileFlag : uint32_t {
    FlagUnreadableSectors = 1u << 0, // holds sectors that could not be read (zeros)
    FlagUnfinishedHeader = 1u << 1,  // its header sizes were never finished (cut recording)
    FlagDecodeErrors = 1u << 2,      // its frames do not all decode
    FlagNoHeader = 1u << 3,          // media data without its header: its beginning lies elsewhere
    // A directory entry on the medium names this start, but the size it
    // gives differs from the file's whole structure: the name is not given.
    FlagEntrySizeDiffers = 1u << 16,
    // Named by its original path, made safe for the destination.
    FlagNameMadeSafe = 1u << 17,
};
// The flags in the report's words, comma-separated ("unreadable-sectors").
std::string FlagNames(uint32_t Flags);

// A stretch of sectors.
struct TSectorRange {
    uint64_t First = 0;
    uint64_t Count = 0;
    bool operator==(const TSectorRange&) const = default;
};

// A further part of an output file: a file larger than the destination
// allows (FAT's 4 GiB, a file-size limit) goes on in "name.part2.ext", ...;
// its bytes are those of the whole file from Offset on.
struct TFilePart {
    std::string Name;
    uint64_t Offset = 0;
    bool operator==(const TFilePart&) const = default;
};

// The passes of a run, in order; a file remembers which one wrote it.
enum class TRunPass : uint8_t { Linear, SecondLook, Reassembly, Repair };

// What the decode check found when it opened a file as a player would
// (Checked false: the file was not checked).
struct TFileCheck {
    bool Checked = false;
    bool Opened = false;      // its container was read and a picture stream decoded
    uint8_t Kind = 0;         // 0 other, 1 video, 2 photo (TMediaFileKind's values)
    int64_t Frames = 0;       // picture frames that decoded (a photo: 1)
    int64_t DecodeErrors = 0; // packets refused and frames marked damaged
    double Duration = 0;      // seconds; 0 when not known
    std::string Codec;
    int32_t Width = 0, Height = 0;
    std::string Thumbnail;    // its thumbnail in the user's cache folder; empty: none
};

// One file start found by the run and what became of it.
struct TRecoveredFile {
    std::string Name;           // file name in the destination folder
    std::string Title;          // the format's title; empty for unidentified data
    std::string Structure;      // the walker that followed it; empty for none
    uint64_t FirstSector = 0;
    uint64_t SectorCount = 0;   // sectors of the medium it spans (all pieces)
    uint64_t BytesWritten = 0;
    TFileVerdict Verdict = TFileVerdict::NextStart;
    uint64_t DamagedAt = 0;     // Damaged: the file offset where the structure broke
    uint32_t Flags = 0;         // TFileFlag bits
    std::string Why;            // the note: a reason, where unreadable sectors lie...
    // The stretches of the medium it was taken from, in file order, when
    // more than one (else empty: FirstSector and SectorCount say it).
    std::vector<TSectorRange> Pieces;
    // The output files after the first that hold the rest of its bytes, in
    // order (empty: Name holds them all). BytesWritten counts them all.
    std::vector<TFilePart> OutputParts;
    TRunPass Pass = TRunPass::Linear;
    // Where the file's structure walk may go on (a damaged file, or a
    // stream whose end the format does not mark): a later stretch that
    // continues it may still be appended.
    bool Continuable = false;
    // What the medium's own directory entry for this file says, where one
    // fits it (recovery/OriginalNames.h): its folders and name on the medium,
    // "/"-separated; its modification time ("2024-05-03T14:22:10", with the
    // offset from UTC where exFAT keeps it); the size it gives (0: none, or
    // the entry gives none), which is what a file in pieces was long; and
    // whether the entry says its clusters follow one another (exFAT).
    std::string OriginalPath;
    std::string OriginalTime;
    uint64_t OriginalSize = 0;
    bool OriginalInOnePiece = false;
    // The decode check's figures, once it has looked at the file.
    TFileCheck Check;
};

// Adds a part to the row's note (the parts are joined with "; ").
void AddNote(TRecoveredFile& Row, const std::string& Note);

// Gives Row the verdict its walk ended with, unless one set on the way (not
// saved, write failed, damaged) stands. Media data without its header is
// never whole on its own: whatever its structure says, it is damaged where
// its data ends.
void SettleVerdict(TRecoveredFile& Row, TFileVerdict Verdict);

// A file's sectors on the medium, in file order: its pieces, or the one
// stretch from FirstSector.
std::vector<TSectorRange> PiecesOf(const TRecoveredFile& File);

// Stretches of sectors in medium order, merged where they touch. Beyond a
// budget they are kept in a scratch file.
class TRangeList {
public:
    TRangeList();
    ~TRangeList();
    TRangeList(const TRangeList&) = delete;
    TRangeList& operator=(const TRangeList&) = delete;

    // Where stretches beyond the memory budget go; null: memory only.
    void SetSpillFolder(std::shared_ptr<const TOutputFolder> Folder) { folder_ = std::move(Folder); }
    void Clear();
    // Adds a stretch that starts at or after the end of the last one.
    void Add(uint64_t First, uint64_t Count = 1);
    // Takes back the last Count sectors added (they turned out not to belong).
    void DropLast(uint64_t Count);
    bool Empty() const { return count_ == 0; }
    size_t Count() const { return count_; }
    uint64_t Sectors() const { return sectors_; }
    const TSectorRange& Last() const { return last_; }
    // Every stretch in order.
    void ForEach(const std::function<void(const TSectorRange&)>& Visit) const;
    std::vector<TSectorRange> All() const;

    static constexpr size_t MemoryBudget = 4096;

private:
    void Spill();

    std::shared_ptr<const TOutputFolder> folder_;
    std::vector<TSectorRange> memory_;   // after the spilled ones
    TSectorRange last_;                  // the last one, still growing
    bool haveLast_ = false;
    size_t count_ = 0;
    uint64_t sectors_ = 0;
    mutable TOutputFile spill_;
    uint64_t spilled_ = 0;               // ranges in spill_
};

// The files of a run, in the order they were found. Beyond a budget the rows
// are kept in a scratch file and read back when visited.
class TFileRows {
public:
    TFileRows();
    ~TFileRows();
    TFileRows(const TFileRows&) = delete;
    TFileRows& operator=(const TFileRows&) = delete;

    void SetSpillFolder(std::shared_ptr<const TOutputFolder> Folder) { folder_ = std::move(Folder); }
    void Clear();
    // Called after every Add and Update with the row's index and contents,
    // on the thread that changed it: a pass that works beside the others
    // (the decode check) learns of every file any pass adds or changes.
    // Empty: none. Clear keeps it.
    using TWatcher = std::function<void(size_t Index, const TRecoveredFile& Row)>;
    void SetWatcher(TWatcher Watcher) { watcher_ = std::move(Watcher); }
    // Adds a row; returns its index.
    size_t Add(const TRecoveredFile& Row);
    // Changes a row added before.
    void Update(size_t Index, const TRecoveredFile& Row);
    size_t Count() const { return count_; }
    // The last row added (or as updated); a default row when there is none.
    TRecoveredFile Last() const;
    // Every row in order; Visit gets the index and the row.
    void ForEach(const std::function<void(size_t, const TRecoveredFile&)>& Visit) const;
    std::vector<TRecoveredFile> All() const;

    static constexpr size_t MemoryBudget = 1024;

private:
    void Spill();

    std::shared_ptr<const TOutputFolder> folder_;
    TWatcher watcher_;
    std::vector<TRecoveredFile> memory_; // rows from spilledRows_ on
    std::map<size_t, TRecoveredFile> changed_; // rows changed after they were spilled
    size_t count_ = 0;
    size_t spilledRows_ = 0;
    uint64_t spillBytes_ = 0;
    mutable TOutputFile spill_;
};

// How the medium's clusters lie: file starts and pieces begin on cluster
// boundaries, counted from Origin.
struct TClusterGeometry {
    uint32_t SectorsPerCluster = 0; // 0: not known
    uint64_t Origin = 0;            // a sector that begins a cluster
    // Origin is where the data area begins (cluster 2's first sector, from
    // a boot sector); otherwise it only fixes the grid.
    bool OriginIsDataStart = false;
    std::string Source;             // how it was found, for the log

    bool Known() const { return SectorsPerCluster != 0; }
    // The first cluster boundary at or after Sector; Sector itself when not known.
    uint64_t CeilToCluster(uint64_t Sector) const;
    // The last cluster boundary at or before Sector (not before Origin's
    // cluster grid start); Sector itself when not known.
    uint64_t FloorToCluster(uint64_t Sector) const;
};

// What a run found, kept after it ended.
class TRunResult {
public:
    TRecoveryOutcome Outcome = TRecoveryOutcome::Finished;
    TDriveGeometry Geometry;
    uint64_t SectorNumberBase = 0;   // added to every sector number shown
    std::string DestinationFolder;   // ends with the path separator
    TClusterGeometry Clusters;
    int32_t FilesFound = 0;          // starts found by the linear scan
    int32_t ReadErrorCount = 0;
    int32_t CollisionCount = 0;
    uint64_t SectorsScanned = 0;     // sectors the linear scan got through
    std::string FailureReason;
    std::string ReportFileName;      // empty when none was written

    TFileRows Files;
    TRangeList Unreadable;           // sectors that could not be read (zeros)
    TRangeList Unassigned;           // sectors that went to no file
    TRangeList Blank;                // of those, the ones holding only zeros or 0xFF

    void Clear();
    // The scratch files of the rows and stretches go into the folder (the
    // destination, opened by the run); null: memory only from now on.
    void SetSpillFolder(const std::shared_ptr<const TOutputFolder>& Folder);

    // Files created and written, whole or in part.
    int32_t FilesWritten() const;
    // How many files have the verdict.
    int32_t Count(TFileVerdict Verdict) const;
    // Files with the verdict Unidentified, and the bytes written into them.
    uint64_t UnidentifiedBytes() const;
};
