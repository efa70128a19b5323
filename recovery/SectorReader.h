// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading the medium for a run. A chunk is read in one go; when that fails
// its sectors are read again one at a time, each bad one with the retries
// allowed, so only the sectors that really fail are lost (zeros stand in for
// them). Each unreadable stretch is logged once and kept in the result. A run
// of failures may mean the medium went away: that is checked, and the
// failures that only say so are not taken for unreadable sectors.
#include <cstdint>
#include <functional>
#include <vector>

#include "recovery/RecoveryObserver.h"
#include "recovery/RunRequest.h"
#include "recovery/RunResult.h"

class TSectorReader {
public:
    // ShouldStop is asked between attempts; it stays true once it was.
    TSectorReader(TSectorSource& Source, uint8_t Drive, const TDriveGeometry& Geometry, int32_t Retries,
                  TRecoveryObserver& Observer, TRunResult& Result, std::function<bool()> ShouldStop);

    // Reads Count sectors from First into Buffer (Count * BytesPerSector
    // bytes). Returns how many of them may be processed: all, or fewer when
    // the run was stopped between attempts or the medium went away.
    uint32_t ReadChunk(uint64_t First, uint32_t Count, uint8_t* Buffer);
    // Whether sector k of the last chunk could not be read (zeros stand in).
    bool Unreadable(uint32_t k) const { return anyUnreadable_ && unreadable_[k] != 0; }
    bool AnyUnreadable() const { return anyUnreadable_; }

    // A read outside the scan's order (a look ahead, a later pass): one
    // attempt, nothing logged or counted. false: not read.
    bool ReadAside(uint64_t First, uint16_t Count, uint8_t* Buffer);

    // Names the unreadable stretch just passed, if any (at the run's end).
    void EndUnreadableStretch();

    bool MediumGone() const { return mediumGone_; }
    // Once the medium is gone: how many sectors before the last chunk's
    // first were failures that only told so (the scan took them already and
    // must give them back).
    uint32_t Retracted() const { return retracted_; }
    // Why the medium is taken for gone.
    const std::string& GoneReason() const { return goneReason_; }

private:
    bool ReadOneSector(uint64_t Sector, uint8_t* Buffer, bool& Failed);
    bool MediumStillThere();
    void NoteReadable(uint64_t LastSector);
    void NoteUnreadable(uint64_t Sector);

    TSectorSource& source_;
    uint8_t drive_;
    TDriveGeometry geometry_;
    int32_t retries_;
    TRecoveryObserver& observer_;
    TRunResult& result_;
    std::function<bool()> shouldStop_;
    std::vector<uint8_t> unreadable_; // per sector of the last chunk
    bool anyUnreadable_ = false;
    std::vector<uint8_t> probe_;      // one sector, for the medium check
    uint64_t lastGoodSector_ = 0;
    bool haveGoodSector_ = false;
    uint32_t failuresInARow_ = 0;
    bool stretchOpen_ = false;
    bool mediumGone_ = false;
    uint32_t retracted_ = 0;
    std::string goneReason_;
};
