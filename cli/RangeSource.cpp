// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/RangeSource.h"

TRangeSectorSource::TRangeSectorSource(TSectorSource& Drive, uint64_t First, uint64_t Count)
    : drive_(Drive), first_(First), count_(Count)
{
}

bool TRangeSectorSource::GetDriveGeometry(uint8_t Drive, TDriveGeometry& Geometry)
{
    if (!drive_.GetDriveGeometry(Drive, Geometry))
        return false;
    // Example: a drive of 1000 sectors with first_ 900 gives left 100. count_ 0 or 200 then shows
    // 100, count_ 50 shows 50, and first_ 1200 shows 0.
    const uint64_t left = Geometry.TotalSectors > first_ ? Geometry.TotalSectors - first_ : 0;
    Geometry.TotalSectors = count_ == 0 || count_ > left ? left : count_;
    // shown_ bounds every read; before any geometry call it is 0, so every read of one or more
    // sectors fails.
    shown_ = Geometry.TotalSectors;
    return true;
}

bool TRangeSectorSource::ReadSectors(uint8_t Drive, uint64_t FirstSector, uint16_t Count, void* Buffer)
{
    // FirstSector is tested first so that shown_ - FirstSector cannot wrap, and the sum
    // FirstSector + Count is never formed, so it cannot overflow.
    if (FirstSector > shown_ || Count > shown_ - FirstSector)
        return false;
    return drive_.ReadSectors(Drive, first_ + FirstSector, Count, Buffer);
}

bool TRangeSectorSource::ReadSectorsOnce(uint8_t Drive, uint64_t FirstSector, uint16_t Count, void* Buffer)
{
    if (FirstSector > shown_ || Count > shown_ - FirstSector)
        return false;
    return drive_.ReadSectorsOnce(Drive, first_ + FirstSector, Count, Buffer);
}

std::string TRangeSectorSource::MediumChange(uint8_t Drive, uint64_t TotalSectors)
{
    // TotalSectors is shifted into the drive's numbering, so the drive must still reach first_ +
    // TotalSectors.
    return drive_.MediumChange(Drive, first_ + TotalSectors);
}
