// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The block devices of a Linux system that can hold a medium to scan, as sysfs
// lists them: partitions; whole disks without partitions; whole removable
// disks even with partitions (a damaged card may have lost its partition
// table); optical drives and floppies, also without a medium. Left out:
// loop devices without a backing file, zram, and other empty non-removable
// devices.
#include <string>
#include <vector>

#include "platform/DriveTable.h"

// `classBlockDir` is sysfs's block class folder, `devDir` where the device
// files are. Unreadable entries are skipped.
std::vector<TBlockDevice> ListBlockDevices(const std::string& classBlockDir = "/sys/class/block",
                                           const std::string& devDir = "/dev");
