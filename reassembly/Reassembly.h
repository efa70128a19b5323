// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reassembly of fragmented files. A file whose structure broke where its
// first piece ends (the rest lies elsewhere on the medium) is continued,
// cluster run by cluster run, with clusters that no whole file holds: for
// each break, the cluster that continues the file is looked for nearest first
// around where it broke, and a candidate counts only when the file's own
// walker, cloned where the piece may have ended and fed the candidate, checks
// a boundary of the structure inside it. Nothing is guessed:
//   - a break is assumed only where a check failed; where a run of clusters
//     held no check, where the piece ended among them is not known, and
//     every place it could have ended is tried;
//   - when two continuations fit alike (two places the piece may have ended,
//     two candidates), the file stops there and says so;
//   - a cluster another file's structure claims, or that a rebuilt file took,
//     is no candidate.
// A file whose size the medium's directory entry gives is never rebuilt
// longer: where its pieces reach that size and its structure ends there
// (also where the format marks no end), it is whole; where its structure
// ends before, or goes on past it, the structure is believed and the file
// is not called whole at the entry's size. Of two continuations that fit
// alike, the one whose structure ends at that size is taken. A file the
// entry says lies in one piece is taken as the sectors its size covers from
// its first one, without a search, when no whole file holds any of them.
// An MP4/MOV whose movie box is not in its first piece (written after the
// media data, or elsewhere) is matched to a movie box found on the medium by
// its chunk offsets and sizes, and its media data is then checked sample by
// sample against that box's tables.
//
// The layer reads the medium only through TReassemblySource and knows
// nothing of the run that found the files: the caller describes the files,
// the free clusters and the cluster grid, and gets back, per file, the pieces
// of the file rebuilt (in file order) and how far it checks.
#include <cstdint>
#include <string>
#include <vector>

// A stretch of sectors of the medium.
struct TSpan {
    uint64_t First = 0;
    uint64_t Count = 0;
    bool operator==(const TSpan&) const = default;
};

// Where the pass reads the medium, and asks whether to stop.
class TReassemblySource {
public:
    virtual ~TReassemblySource() = default;
    // Count sectors from First into Buffer (Count * bytes per sector); false
    // when they could not be read (the pass then reads them one by one, and
    // takes a sector that still fails for zeros it cannot check).
    virtual bool Read(uint64_t First, uint32_t Count, uint8_t* Buffer) = 0;
    // Asked between steps; once true the pass ends with what it has.
    virtual bool ShouldStop() { return false; }
    // The sector being looked at, for a progress display.
    virtual void Progress(uint64_t Sector) { (void)Sector; }
};

// A file whose structure broke (or stopped without the format's own mark of
// its end) where its known pieces end or before.
struct TBrokenFile {
    std::string Structure;      // the walker family (the catalogue's Structure key)
    std::vector<TSpan> Pieces;  // its sectors on the medium, in file order
    uint64_t Bytes = 0;         // the file's bytes in those sectors
    // Found inside data no file claimed (by a looser signature, or not on a
    // cluster boundary): it may itself be a piece of another file, so it is
    // continued only once the files found by their own start are.
    bool Loose = false;
    // What the medium's directory entry for the file says, where one was
    // matched to it: its size in bytes (0: not known), which is the length
    // the file is rebuilt to and never beyond, and whether its clusters
    // follow one another (exFAT): then the sectors from its first on, as
    // many as the size takes, are the file, unless a whole file holds some.
    uint64_t EntrySize = 0;
    bool EntryInOnePiece = false;
};

struct TReassemblyRequest {
    uint32_t BytesPerSector = 512;
    uint64_t TotalSectors = 0;
    // The cluster grid: pieces of files begin on cluster boundaries.
    uint32_t SectorsPerCluster = 0;
    uint64_t ClusterOrigin = 0; // a sector that begins a cluster
    // No piece lies before this sector (the file system's own area).
    uint64_t DataStart = 0;
    // How far from where a file broke its continuation is looked for, each
    // way, in sectors.
    uint64_t MaxGapSectors = 0;
    std::vector<TBrokenFile> Files;
    // The stretches no whole file holds (data no file claimed, data written
    // as unidentified files, blank stretches), in medium order. A cluster is
    // a candidate only when all its sectors lie in them; the bytes a broken
    // file kept past the last place its structure checked are candidates too.
    std::vector<TSpan> Free;
    // The first sector of every file the run found, in order: an end the
    // format does not mark is confirmed by a start or blank after it.
    std::vector<uint64_t> Starts;
    // The movie boxes the run saw as it read the medium (FindMovieBoxes on
    // each read of ReadBytes from the medium's start: the byte offsets of
    // the headers that lay whole in one read). Listed: the medium is not
    // searched for movie boxes again, only where two reads meet.
    bool MovieBoxesListed = false;
    std::vector<uint64_t> MovieBoxes;
    uint64_t MovieBoxReadBytes = 0;
};

enum class TRebuildEnd : uint8_t {
    Whole,       // the structure checks to the file's end
    Unconfirmed, // the structure stopped where the format marks no end, and
                 // what follows on the medium is neither a start nor blank
    Stopped,     // the file could not be continued past StopsAt
};

// What became of one broken file.
struct TRebuild {
    // The file's pieces in file order, from its first sector; empty when
    // no continuation was found (the file stays as the run kept it), unless
    // the pieces it came with run on past its entry's size.
    std::vector<TSpan> Pieces;
    uint64_t Bytes = 0;       // the rebuilt file's length
    TRebuildEnd End = TRebuildEnd::Stopped;
    // Stopped: the file offset up to which the bytes are checked; the file
    // keeps its pieces up to there.
    uint64_t StopsAt = 0;
    // Why it stopped (for the report's note), or how its index was found.
    std::string Why;
    uint32_t Added = 0;       // pieces taken from elsewhere on the medium
    bool Unreadable = false;  // some of its sectors could not be read (zeros)
    // What the directory entry's size did for the file, for the report's
    // note: its length taken from it, its extent taken in one piece, or
    // why the file's structure was followed instead. Empty: no size.
    std::string EntryNote;
};

// What the pass cost, for the log and the benchmarks.
struct TReassemblyStats {
    uint64_t SectorsRead = 0;  // sectors read from the medium
    uint64_t Trials = 0;       // candidates fed to a cloned walker
    uint64_t Sweeps = 0;       // passes over the candidates in medium order
    uint64_t MovieBoxes = 0;   // movie boxes found outside the files they index
};

// One result per file of the request, in the same order.
std::vector<TRebuild> Reassemble(const TReassemblyRequest& Request, TReassemblySource& Source,
                                 TReassemblyStats* Stats = nullptr);
