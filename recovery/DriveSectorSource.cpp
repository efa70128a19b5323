#include "recovery/RecoveryRun.h"

namespace {
class TDriveSectorSource final : public TSectorSource {
public:
    bool GetDriveGeometry(uint8_t Drive, TDriveGeometry& Geometry) override { return ::GetDriveGeometry(Drive, Geometry); }
    bool ReadSectors(uint8_t Drive, uint64_t FirstSector, uint16_t Count, void* Buffer) override
    {
        return ::ReadSectors(Drive, FirstSector, Count, Buffer);
    }
};
} // namespace

TSectorSource& DriveSectorSource()
{
    static TDriveSectorSource source;
    return source;
}
