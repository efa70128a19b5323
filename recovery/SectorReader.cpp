// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/SectorReader.h"

#include <algorithm>
#include <cstring>

TSectorReader::TSectorReader(TSectorSource& Source, uint8_t Drive, const TDriveGeometry& Geometry, int32_t Retries,
                             TRecoveryObserver& Observer, TRunResult& Result, std::function<bool()> ShouldStop)
    : source_(Source), drive_(Drive), geometry_(Geometry), retries_(std::clamp<int32_t>(Retries, 0, MaxReadRetries)),
      observer_(Observer), result_(Result), shouldStop_(std::move(ShouldStop)), probe_(Geometry.BytesPerSector)
{
}

uint32_t TSectorReader::ReadChunk(uint64_t First, uint32_t Count, uint8_t* Buffer)
{
    if (anyUnreadable_) {
        std::fill(unreadable_.begin(), unreadable_.end(), 0);
        anyUnreadable_ = false;
    }
    if (source_.ReadSectors(drive_, First, static_cast<uint16_t>(Count), Buffer)) {
        NoteReadable(First + Count - 1);
        return Count;
    }
    // One bad sector fails the whole read: the stretch is read again sector
    // by sector, so each good sector is read once more and each bad one gets
    // exactly the retries allowed.
    if (unreadable_.size() < Count)
        unreadable_.resize(Count);
    const size_t bytesPerSector = geometry_.BytesPerSector;
    for (uint32_t k = 0; k < Count; ++k) {
        if (k > 0 && shouldStop_())
            return k;
        bool failed = false;
        if (!ReadOneSector(First + k, Buffer + k * bytesPerSector, failed)) {
            // Stopped, or the medium went away. The failures in a row that
            // told so are not unreadable sectors of the medium: the scan
            // ends before them.
            if (mediumGone_) {
                result_.Unreadable.DropLast(failuresInARow_);
                stretchOpen_ = false;
                const uint32_t here = std::min<uint32_t>(failuresInARow_, k + 1);
                retracted_ = failuresInARow_ - here;
                return k + 1 - here;
            }
            return k;
        }
        if (failed) {
            unreadable_[k] = 1;
            anyUnreadable_ = true;
        }
    }
    return Count;
}

// false: the run must not go on (stopped, or the medium is gone). Failed:
// the sector could not be read and is zeros.
bool TSectorReader::ReadOneSector(uint64_t Sector, uint8_t* Buffer, bool& Failed)
{
    for (int32_t attempt = 0; attempt <= retries_; ++attempt) {
        if (attempt > 0 && shouldStop_())
            return false;
        if (source_.ReadSectors(drive_, Sector, 1, Buffer)) {
            NoteReadable(Sector);
            return true;
        }
        ++result_.ReadErrorCount;
        observer_.ProcessMessages();
        observer_.ShowReadErrors(result_.ReadErrorCount);
    }
    std::memset(Buffer, 0, geometry_.BytesPerSector);
    NoteUnreadable(Sector);
    Failed = true;
    // A run of failures may mean the card was pulled or the image cut short:
    // look at 8, 16, 32 … failures in a row, so a long bad stretch costs
    // only a few extra reads.
    ++failuresInARow_;
    if (failuresInARow_ >= 8 && (failuresInARow_ & (failuresInARow_ - 1)) == 0 && !MediumStillThere())
        return false;
    return true;
}

bool TSectorReader::MediumStillThere()
{
    std::string change = source_.MediumChange(drive_, geometry_.TotalSectors);
    if (change.empty() && haveGoodSector_ && !source_.ReadSectors(drive_, lastGoodSector_, 1, probe_.data()))
        change = "sector " + std::to_string(result_.SectorNumberBase + lastGoodSector_) +
                 ", read before, cannot be read any more";
    if (change.empty())
        return true;
    mediumGone_ = true;
    goneReason_ = change;
    return false;
}

bool TSectorReader::ReadAside(uint64_t First, uint16_t Count, uint8_t* Buffer)
{
    return source_.ReadSectors(drive_, First, Count, Buffer);
}

// Sectors up to LastSector were read: a stretch of unreadable ones before
// them has ended, and the medium answered.
void TSectorReader::NoteReadable(uint64_t LastSector)
{
    lastGoodSector_ = LastSector;
    haveGoodSector_ = true;
    failuresInARow_ = 0;
    EndUnreadableStretch();
}

void TSectorReader::NoteUnreadable(uint64_t Sector)
{
    const TSectorRange& last = result_.Unreadable.Last();
    if (!(stretchOpen_ && last.First + last.Count == Sector))
        EndUnreadableStretch(); // names the stretch before, which this one does not continue
    result_.Unreadable.Add(Sector);
    stretchOpen_ = true;
}

void TSectorReader::EndUnreadableStretch()
{
    if (!stretchOpen_)
        return;
    stretchOpen_ = false;
    const TSectorRange& r = result_.Unreadable.Last();
    const uint64_t base = result_.SectorNumberBase;
    observer_.LogLine("Unreadable sectors: " + std::to_string(base + r.First) + " to " +
                      std::to_string(base + r.First + r.Count - 1) + " (" + std::to_string(r.Count) + ")");
}
