// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/RunRequest.h"

#include "platform/DriveSystem.h"

namespace {
// Forwards the sector source's calls to the platform drive functions of the same names.
class TDriveSectorSource final : public TSectorSource {
public:
    bool GetDriveGeometry(uint8_t Drive, TDriveGeometry& Geometry) override { return ::GetDriveGeometry(Drive, Geometry); }
    bool ReadSectors(uint8_t Drive, uint64_t FirstSector, uint16_t Count, void* Buffer) override
    {
        return ::ReadSectors(Drive, FirstSector, Count, Buffer);
    }
    bool ReadSectorsOnce(uint8_t Drive, uint64_t FirstSector, uint16_t Count, void* Buffer) override
    {
        return ::ReadSectorsOnce(Drive, FirstSector, Count, Buffer);
    }
    // The drive layer keeps the volume open after a read; its length is asked
    // afresh, and the last read's failure says whether the medium went away.
    std::string MediumChange(uint8_t Drive, uint64_t TotalSectors) override
    {
        // The lock is held while the drive layer's shared state is read: the last read failure and
        // the open volume's handle, drive and geometry.
        const auto lock = DriveAccessLock();
        const TReadFailure failure = DriveSystem().LastReadFailure();
        if (failure.Kind == TReadFailureKind::MediumGone)
            return "the medium is no longer there (" + failure.Text + ")";
        // An empty string means no change to report: no open volume, another drive, or no known
        // sector size.
        if (VolumeHandle == InvalidDriveHandle || VolumeDrive != Drive || VolumeGeometry.BytesPerSector == 0)
            return {};
        uint64_t bytes = 0;
        if (!DriveSystem().QueryDiskLength(VolumeHandle, bytes))
            return {};
        // Example: 31,914,983,424 bytes on 512-byte sectors is 62,333,952 sectors. If the run
        // expected 62,500,000, the medium shrank. Growth is not reported.
        const uint64_t sectors = bytes / VolumeGeometry.BytesPerSector;
        if (sectors < TotalSectors)
            return "the medium shrank to " + std::to_string(sectors) + " sectors";
        return {};
    }
};
} // namespace

TSectorSource& DriveSectorSource()
{
    // One shared instance, built on the first call.
    static TDriveSectorSource source;
    return source;
}
