// SPDX-License-Identifier: GPL-3.0-or-later
#include "drive/FileUtils.h"

#include "platform/Text.h"

#include <stdexcept>

namespace {

// Keeps the system from asking for a medium while it lives; the previous
// error mode comes back on every path, also when an exception leaves.
class CriticalErrorModeScope {
public:
    CriticalErrorModeScope() : previous_(DriveSystem().ExchangeErrorMode(SemFailCriticalErrors)) {}
    ~CriticalErrorModeScope() { DriveSystem().ExchangeErrorMode(previous_); }
    CriticalErrorModeScope(const CriticalErrorModeScope&) = delete;
    CriticalErrorModeScope& operator=(const CriticalErrorModeScope&) = delete;

private:
    uint32_t previous_;
};

std::string RootPath(char letter)
{
    return std::string(1, letter) + ":\\";
}

} // namespace

void GetViewDriveParams(char letter, TViewDriveParams& params)
{
    params = TViewDriveParams{};
    IDriveSystem& system = DriveSystem();
    // Every query here, not only the readiness test, runs without the system's
    // "insert a disk" boxes: a medium can go between two of them.
    CriticalErrorModeScope errorMode;
    const std::string root = RootPath(letter);
    const uint32_t driveType = system.DriveTypeOf(root);

    std::string label;
    uint32_t serial = 0;
    if (!system.QueryVolumeInformation(root, label, serial)) {
        // A ready drive without a known file system has no serial and no label.
        label.clear();
        serial = 0;
    }

    params.Letter = letter;
    params.TypeName = GetDriveTypeName(driveType);
    system.DescribeDrive(root, params.Description);
    if (!IsDriveReady(letter)) {
        params.NotReadyReason = system.LastFailure();
        if (params.NotReadyReason.Kind == TDriveFailureKind::None)
            params.NotReadyReason.Kind = TDriveFailureKind::Other;
        if (params.NotReadyReason.Kind == TDriveFailureKind::AccessDenied)
            params.TotalSize = static_cast<int64_t>(params.Description.ListedSize);
        // The label the system lists tells a card apart before it may be read.
        params.VolumeLabel = params.Description.Label;
        return;
    }

    params.Access = IsDriveReadOnly(letter) ? "R/O" : "R/W";
    uint64_t total = 0;
    uint64_t free = 0;
    params.TotalSize = system.QueryDiskSpace(root, total, free) ? static_cast<int64_t>(total) : -1;
    total = free = 0;
    params.FreeSize = system.QueryDiskSpace(root, total, free) ? static_cast<int64_t>(free) : -1;
    params.SerialNumber = serial;
    params.VolumeLabel = label.substr(0, label.find('\0')).substr(0, 261);
    if (params.VolumeLabel.empty())
        params.VolumeLabel = params.Description.Label;
    params.Ready = true;
}

bool IsDriveReady(char letter)
{
    const char upper = ToUpperAscii(letter);
    CriticalErrorModeScope errorMode;
    uint64_t total = 0;
    uint64_t free = 0;
    return DriveSystem().QueryDiskSpace(RootPath(upper), total, free);
}

bool IsDriveReadOnly(char letter)
{
    CriticalErrorModeScope errorMode;
    const char upper = ToUpperAscii(letter);
    if (upper < 'A' || upper > 'Z')
        throw std::invalid_argument("Invalid drive specification");
    bool readOnly = true;
    if (!DriveSystem().QueryReadOnly(RootPath(letter), readOnly))
        return true;
    return readOnly;
}

std::string GetDriveTypeName(uint32_t driveType)
{
    switch (driveType) {
    case DriveTypeRemovable: return "Removable";
    case DriveTypeFixed: return "Fixed";
    case DriveTypeRemote: return "Network";
    case DriveTypeCDROM: return "CDROM";
    case DriveTypeRamDisk: return "RAM";
    default: return "Unknown";
    }
}
