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

// The device number ("major:minor") of the file system that holds "/";
// empty when it cannot be told.
std::string SystemDeviceNumber();

// `classBlockDir` is sysfs's block class folder, `devDir` where the device
// files are (with udev's disk/by-label links). `systemDevice` is the device
// number ("8:2") of the root file system: the disk under it (through device
// mapper and RAID devices too) and every partition of that disk are marked
// SystemDisk. Unreadable entries are skipped.
std::vector<TBlockDevice> ListBlockDevices(const std::string& classBlockDir = "/sys/class/block",
                                           const std::string& devDir = "/dev",
                                           const std::string& systemDevice = SystemDeviceNumber());
