#pragma once
#include <cstdint>
#include <string>

// Whether files written into `folder` could land on the medium behind
// `sourcePath`: the nearest existing folder of `folder` lies on that block
// device, on a partition of that disk, or on the disk of that partition
// (also through stacked devices such as device-mapper volumes). false when
// `sourcePath` is not a block device (a disk image's bytes are the image
// file's own) or nothing can be told.
bool FolderOnSourceDevice(const std::string& folder, const std::string& sourcePath);

// The device-number test behind FolderOnSourceDevice, reading the block
// device topology under `sysfsRoot` (normally "/sys").
bool DeviceOverlapsSource(uint64_t folderDevice, uint64_t sourceDevice, const std::string& sysfsRoot);
