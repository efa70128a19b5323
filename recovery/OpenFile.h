// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file the run is recovering: its row (what will be reported of it), its
// output, and its structure walk. Sectors are taken in order; the walker, as
// long as it follows the file, says where the file ends and whether it is
// whole; a file whose structure broke keeps its bytes up to the next start,
// but never past what its headers declare (rounded up to the cluster).
#include <cstdint>
#include <memory>
#include <string>

#include "recovery/OutputFiles.h"
#include "recovery/RunResult.h"
#include "structure/Walker.h"

// What taking a sector did to the file.
enum class TTakeResult : uint8_t {
    Open,             // the file goes on
    EndedMarked,      // its structure ended with the format's own mark: closed
    EndedUnmarked,    // its structure stopped without a mark: what follows decides
    EndedUnmarkedDirty, // stopped without a mark, and the rest of its sector is not blank
    LimitReached,     // a damaged file reached the most it may keep: closed
};

class TOpenFile {
public:
    // Starts a file whose row says where (FirstSector). Walker may be null
    // (no structure).
    void Begin(const TRecoveredFile& Row, std::unique_ptr<TStructureWalker> Walker, uint32_t BytesPerSector);
    bool IsOpen() const { return open_; }
    TRecoveredFile& Row() { return row_; }
    const TRecoveredFile& Row() const { return row_; }
    TStructureWalker* Walker() const { return walker_.get(); }
    uint64_t Bytes() const { return bytes_; }
    TFileWriter& Writer() { return writer_; }
    bool Writing() const { return writing_; }
    // Whether the output was created (Writer().Create's answer).
    void SetWriting(bool Writing)
    {
        writing_ = Writing;
        created_ = created_ || Writing;
    }
    // Its output is not saved (not created, or an existing file was kept):
    // it stays "not saved" whatever its structure says, with Why as its note.
    void MarkNotSaved(const std::string& Why);

    // Takes the sector; Unreadable: it could not be read (zeros). The bytes
    // to write are gathered (Pending); a sector that falls wholly after the
    // file's end is not taken (Taken() false).
    TTakeResult Take(const uint8_t* Sector, bool Unreadable, const TClusterGeometry& Clusters)
    {
        // The common case, kept inline: a readable sector inside a file
        // whose structure goes on.
        if (walker_ && !Unreadable && !cut_) {
            const TWalkResult r = walker_->Feed(Sector, bytesPerSector_);
            if (r.State == TWalkState::Continues) {
                Keep(Sector, bytesPerSector_);
                return TTakeResult::Open;
            }
            return Answer(Sector, Unreadable, r, Clusters);
        }
        return TakeOther(Sector, Unreadable, Clusters);
    }
    bool Taken() const { return taken_; }
    // The file ended inside the sector just taken, and the rest of that
    // sector holds data: the sector is also data of its own.
    bool RestHoldsData() const { return restData_; }

    // A start of another file is detected at the next sector: does the
    // structure claim it? Needs the look-ahead reader for CheckAhead claims.
    TClaim Claim(const uint8_t* Sector) const;

    // No more bytes come (a start follows, or the medium ended): the walker's
    // last answer. Ended cuts the file at its end.
    TWalkResult Finish();

    // Bytes taken but not yet written: they lie one after another in the
    // scan buffer from PendingData().
    const uint8_t* PendingData() const { return pending_; }
    size_t PendingBytes() const { return pendingBytes_; }
    // Writes what is pending. false: the destination failed (the row says
    // so). A file that reached the destination's file-size limit and could
    // not go on in a next part is not a failure of the destination: Flush
    // says true, SizeCut() tells, and the row says where it ended and why.
    bool Flush();
    bool SizeCut() const { return sizeCut_; }
    // A file cut by the size limit ends at what was written: the sectors it
    // took past that are given back, and it takes no sector more (Take
    // answers LimitReached without taking). Returns how many were given back;
    // they are the last ones taken.
    uint64_t EndAtWritten();
    // The structure ended before bytes already taken: cuts the file there.
    bool CutTo(uint64_t Size);
    // Gives back the last Count sectors taken (they were never read: the
    // medium went away under them).
    void GiveBack(uint64_t Count);
    // Closes the output (on the disk, under its own name) and returns the
    // finished row. A file whose closing failed (it could not be synced or
    // renamed) is "write-failed", and TakeCloseFailure tells why once.
    TRecoveredFile Close();
    std::string TakeCloseFailure();

    // Where a damaged file may keep bytes to when its structure broke at
    // Offset and its headers declare Declared (0: nothing): the larger,
    // rounded up to the cluster (to ProvisionalCluster bytes from the
    // file's start when the clusters are not known).
    static uint64_t KeepLimit(uint64_t FirstSector, uint64_t Offset, uint64_t Declared, uint32_t BytesPerSector,
                              const TClusterGeometry& Clusters);
    static constexpr uint32_t ProvisionalCluster = 64 * 1024;

private:
    TTakeResult TakeOther(const uint8_t* Sector, bool Unreadable, const TClusterGeometry& Clusters);
    TTakeResult Answer(const uint8_t* Sector, bool Unreadable, const TWalkResult& r, const TClusterGeometry& Clusters);
    // Takes the sector's first Take bytes into the file.
    void Keep(const uint8_t* Sector, size_t Take)
    {
        if (writing_ && Take > 0) {
            if (pendingBytes_ == 0)
                pending_ = Sector;
            pendingBytes_ += Take;
        }
        bytes_ += bytesPerSector_;
        taken_ = true;
        restData_ = false;
        ++row_.SectorCount;
    }
    void DropWalker();
    void NoteUnreadable();
    // A failure of the output: the verdict stands whatever the structure says.
    void Failed(TFileVerdict Verdict, const std::string& Why);

    TRecoveredFile row_;
    std::unique_ptr<TStructureWalker> walker_;
    TFileWriter writer_;
    uint32_t bytesPerSector_ = 512;
    bool open_ = false;
    bool writing_ = false;
    bool created_ = false;
    bool failed_ = false;         // failedAs_ stands
    TFileVerdict failedAs_ = TFileVerdict::NextStart;
    bool sizeCut_ = false;
    bool cut_ = false;            // EndAtWritten: it takes nothing more
    std::string closeFailure_;
    bool taken_ = false;
    bool restData_ = false;
    uint64_t bytes_ = 0;          // bytes of the medium taken into it
    uint64_t limitBytes_ = 0;     // a damaged file keeps no more than this; 0: no limit
    const uint8_t* pending_ = nullptr;
    size_t pendingBytes_ = 0;
    uint64_t unreadableSectors_ = 0;
    uint64_t firstUnreadableAt_ = 0;
};
