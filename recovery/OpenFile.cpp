// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/OpenFile.h"

#include "recovery/Blank.h"

#include <algorithm>


// Every per-file field is reset, so one TOpenFile serves file after file. writer_ is not touched
// here: its Create answer comes in through SetWriting.
void TOpenFile::Begin(const TRecoveredFile& Row, std::unique_ptr<TStructureWalker> Walker, uint32_t BytesPerSector)
{
    row_ = Row;
    walker_ = std::move(Walker);
    bytesPerSector_ = BytesPerSector;
    open_ = true;
    writing_ = false;
    created_ = false;
    failed_ = false;
    failedAs_ = TFileVerdict::NextStart;
    sizeCut_ = false;
    cut_ = false;
    closeFailure_.clear();
    taken_ = false;
    restData_ = false;
    bytes_ = 0;
    limitBytes_ = 0;
    pending_ = nullptr;
    pendingBytes_ = 0;
    unreadableSectors_ = 0;
    firstUnreadableAt_ = 0;
}

// Example with unknown clusters and 512-byte sectors: Offset 1300, Declared 0 gives 3 sectors,
// rounded up to the 128-sector provisional cluster, which is 65,536 bytes. With known clusters,
// the file's end sector is rounded up on the medium's own grid and then measured from FirstSector.
uint64_t TOpenFile::KeepLimit(uint64_t FirstSector, uint64_t Offset, uint64_t Declared, uint32_t BytesPerSector,
                              const TClusterGeometry& Clusters)
{
    const uint64_t end = std::max(Offset, Declared);
    const uint64_t sectors = end / BytesPerSector + (end % BytesPerSector != 0);
    if (Clusters.Known())
        return (Clusters.CeilToCluster(FirstSector + sectors) - FirstSector) * BytesPerSector;
    // max keeps the divisor at least 1 when a sector is larger than the provisional cluster.
    const uint64_t cluster = std::max<uint64_t>(1, ProvisionalCluster / BytesPerSector);
    return (sectors + cluster - 1) / cluster * cluster * BytesPerSector;
}

void TOpenFile::DropWalker()
{
    if (!walker_)
        return;
    // The walker's flags live only in the walker, so they are copied to the row before it is
    // destroyed.
    if (walker_->Flags() & WalkHeaderless)
        row_.Flags |= FlagNoHeader;
    if (walker_->Flags() & WalkUnfinishedHeader)
        row_.Flags |= FlagUnfinishedHeader;
    walker_.reset();
}

void TOpenFile::Failed(TFileVerdict Verdict, const std::string& Why)
{
    row_.Verdict = Verdict;
    row_.Why = Why;
    failed_ = true;
    failedAs_ = Verdict;
}

void TOpenFile::MarkNotSaved(const std::string& Why)
{
    writing_ = false;
    Failed(TFileVerdict::NotSaved, Why);
}

TTakeResult TOpenFile::TakeOther(const uint8_t* Sector, bool Unreadable, const TClusterGeometry& Clusters)
{
    // The sector is counted in bytes_ so positions stay in step with the medium, but neither the
    // row's sector count nor the output grows.
    if (cut_) {
        // It ended at what was written: the sector is not its own.
        bytes_ += bytesPerSector_;
        taken_ = false;
        restData_ = false;
        return TTakeResult::LimitReached;
    }
    if (!walker_)
        return Answer(Sector, Unreadable, TWalkResult{}, Clusters);
    // An unreadable sector is skipped by its length rather than fed, so its zeros are not read as
    // structure.
    const TWalkResult r = Unreadable ? walker_->Skip(bytesPerSector_) : walker_->Feed(Sector, bytesPerSector_);
    return Answer(Sector, Unreadable, r, Clusters);
}

// What the walker's answer R to the sector means for the file.
TTakeResult TOpenFile::Answer(const uint8_t* Sector, bool Unreadable, const TWalkResult& r,
                              const TClusterGeometry& Clusters)
{
    size_t take = bytesPerSector_;
    bool ended = false, marked = true, dirty = false;
    switch (r.State) {
    case TWalkState::Continues:
        break;
    case TWalkState::Ended:
        ended = true;
        marked = r.Marked;
        // Known only now, the end may lie in bytes already taken: then
        // none of this sector belongs to the file.
        if (r.Offset <= bytes_) {
            CutTo(r.Offset);
            take = 0;
        } else {
            take = static_cast<size_t>(std::min<uint64_t>(r.Offset - bytes_, bytesPerSector_));
        }
        // Whatever follows the end in this sector is tested. With take 0, that is the whole
        // sector.
        dirty = !IsBlank(Sector + take, bytesPerSector_ - take);
        break;
    case TWalkState::Broken:
        row_.Verdict = TFileVerdict::Damaged;
        row_.DamagedAt = r.Offset;
        row_.Continuable = true;
        // From here the walker is gone and sectors are taken blindly until limitBytes_ stops them
        // or another start closes the file.
        limitBytes_ = KeepLimit(row_.FirstSector, r.Offset, walker_->DeclaredEnd(), bytesPerSector_, Clusters);
        DropWalker();
        break;
    case TWalkState::Unknown:
        DropWalker();
        break;
    }
    if (Unreadable)
        NoteUnreadable();
    // An ended file whose end lay before this sector only counts it in bytes_: the row's sector
    // count stays and Taken() answers false.
    if (take > 0 || !ended) {
        Keep(Sector, take);
    } else {
        bytes_ += bytesPerSector_;
        taken_ = false;
    }
    if (ended) {
        // Set after Keep, which clears restData_. It holds only when part of the sector was taken
        // and the rest is not blank.
        restData_ = take > 0 && dirty;
        DropWalker();
        if (!marked)
            row_.Continuable = true;
        return marked ? TTakeResult::EndedMarked : dirty ? TTakeResult::EndedUnmarkedDirty : TTakeResult::EndedUnmarked;
    }
    // Only a damaged file has a nonzero limit. Reaching it with this sector closes the file.
    if (limitBytes_ != 0 && bytes_ >= limitBytes_)
        return TTakeResult::LimitReached;
    return TTakeResult::Open;
}

void TOpenFile::NoteUnreadable()
{
    // The offset is bytes_ before this sector is kept, which is where the sector starts in the
    // file.
    if (unreadableSectors_++ == 0)
        firstUnreadableAt_ = bytes_;
    row_.Flags |= FlagUnreadableSectors;
}

TClaim TOpenFile::Claim(const uint8_t* Sector) const
{
    if (!walker_)
        return {};
    return walker_->Claim(bytes_, Sector, bytesPerSector_);
}

TWalkResult TOpenFile::Finish()
{
    if (!walker_)
        return {TWalkState::Unknown, 0};
    const TWalkResult r = walker_->Finish();
    DropWalker();
    if (r.State == TWalkState::Ended)
        CutTo(r.Offset);
    return r;
}

bool TOpenFile::CutTo(uint64_t Size)
{
    if (!writing_) { // nothing of it is being written (not created, or a write failed)
        pendingBytes_ = 0;
        return true;
    }
    const uint64_t inFile = writer_.Written();
    if (Size >= inFile) {
        // Pending bytes follow what is already in the file. Example: 8192 written and 1024
        // pending, cut to 8700, leaves 508 pending.
        pendingBytes_ = static_cast<size_t>(std::min<uint64_t>(Size - inFile, pendingBytes_));
        return true;
    }
    // An end inside what was already written drops everything pending and truncates the file on
    // the disk.
    pendingBytes_ = 0;
    if (!writer_.Truncate(Size)) {
        writing_ = false;
        Failed(TFileVerdict::WriteFailed, writer_.LastError());
        row_.BytesWritten = writer_.Written();
        return false;
    }
    row_.BytesWritten = Size;
    return true;
}

bool TOpenFile::Flush()
{
    if (pendingBytes_ == 0)
        return true;
    const size_t bytes = pendingBytes_;
    // Cleared before writing, so a failed write is not tried again with the same bytes.
    pendingBytes_ = 0;
    if (!writing_)
        return true;
    const bool ok = writer_.Write(pending_, bytes);
    row_.BytesWritten = writer_.Written();
    if (!ok) {
        writing_ = false;
        // Reaching the size limit ends the file but not the run: Flush answers true and the row
        // says where it stopped.
        if (writer_.SizeLimited()) {
            sizeCut_ = true;
            Failed(TFileVerdict::WriteFailed, "it ends at byte " + std::to_string(row_.BytesWritten) + ": " +
                                                  writer_.LastError());
            return true;
        }
        Failed(TFileVerdict::WriteFailed, writer_.LastError());
    }
    return ok;
}

uint64_t TOpenFile::EndAtWritten()
{
    // Example: 1000 bytes written on 512-byte sectors keeps 2 sectors. A row of 5 sectors gives
    // back 3.
    const uint64_t keep = (row_.BytesWritten + bytesPerSector_ - 1) / bytesPerSector_;
    const uint64_t back = row_.SectorCount > keep ? row_.SectorCount - keep : 0;
    GiveBack(back);
    cut_ = true;
    DropWalker();
    return back;
}

void TOpenFile::GiveBack(uint64_t Count)
{
    Count = std::min<uint64_t>(Count, row_.SectorCount);
    const uint64_t bytes = Count * bytesPerSector_;
    if (bytes == 0)
        return;
    // The unreadable count drops by at most Count, on the rule that the given-back sectors were
    // never read. The flag goes only when none remain.
    bytes_ -= std::min(bytes_, bytes);
    row_.SectorCount -= Count;
    unreadableSectors_ -= std::min<uint64_t>(unreadableSectors_, Count);
    if (unreadableSectors_ == 0)
        row_.Flags &= ~FlagUnreadableSectors;
    // bytes_ now ends at the last sector kept, and CutTo brings the output and the pending bytes
    // down to it.
    CutTo(bytes_);
}

TRecoveredFile TOpenFile::Close()
{
    // Pending bytes reach the file before it is closed. A close failure is recorded only when
    // nothing failed before it.
    Flush();
    if (created_) {
        if (!writer_.Close() && !failed_) {
            closeFailure_ = writer_.LastError();
            Failed(TFileVerdict::WriteFailed, "it could not be finished: " + closeFailure_);
        }
        row_.Name = writer_.Name();
        row_.OutputParts = writer_.Parts();
    }
    if (failed_)
        row_.Verdict = failedAs_; // whatever its structure said since
    DropWalker();
    if (unreadableSectors_ > 0) {
        const std::string note = std::to_string(unreadableSectors_) + " unreadable sector(s) written as zeros, the first at byte " +
                                 std::to_string(firstUnreadableAt_);
        AddNote(row_, note);
    }
    open_ = false;
    writing_ = false;
    return row_;
}

std::string TOpenFile::TakeCloseFailure()
{
    std::string why;
    // The swap leaves closeFailure_ empty, so the failure is told once.
    why.swap(closeFailure_);
    return why;
}
