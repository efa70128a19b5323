// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A stretch of a drive shown to the recovery run as the whole medium: the
// run scans sectors 0 .. Count-1 of this source, which are sectors
// First .. First+Count-1 of the drive. Sector numbers the run reports (log
// lines, the run report, the sector it stopped at) are therefore relative
// to First.
#include <cstdint>
#include <string>

#include "recovery/RecoveryRun.h"

class TRangeSectorSource final : public TSectorSource {
public:
    // Count 0: up to the end of the drive, whatever its size.
    TRangeSectorSource(TSectorSource& Drive, uint64_t First, uint64_t Count);

    // The drive's geometry with TotalSectors cut to the stretch: 0 when First
    // lies at or past the drive's end, Count at most (never past the end).
    bool GetDriveGeometry(uint8_t Drive, TDriveGeometry& Geometry) override;
    // Reads only inside the stretch, shifted by First; a read reaching past
    // the stretch fails without touching the drive.
    bool ReadSectors(uint8_t Drive, uint64_t FirstSector, uint16_t Count, void* Buffer) override;
    bool ReadSectorsOnce(uint8_t Drive, uint64_t FirstSector, uint16_t Count, void* Buffer) override;
    // The drive must still reach the stretch's end.
    std::string MediumChange(uint8_t Drive, uint64_t TotalSectors) override;

    uint64_t First() const { return first_; }

private:
    TSectorSource& drive_;
    uint64_t first_;
    uint64_t count_;     // asked for; 0: to the end
    uint64_t shown_ = 0; // sectors of the stretch as the last geometry showed them
};
