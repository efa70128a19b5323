// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <string>

// Whether files written into `folder` could land on the medium behind
// `sourcePath`. `folder` need not exist: it is judged by its nearest existing
// folder (see NearestExistingFolder), and nothing is created. True when that
// folder lies
//  - for a block device: on that device, on a partition of that disk, or on
//    the disk of that partition (also through stacked devices such as
//    device-mapper volumes);
//  - for an image file: on a loop device (or a partition of one, or a volume
//    stacked on one) whose backing file is that very image, compared by
//    device and inode, not by path text.
// false when nothing can be told.
bool FolderOnSourceDevice(const std::string& folder, const std::string& sourcePath);

// The same test for a folder already known by the device it lies on (its
// st_dev, as an open handle tells it). Linux only: false on Windows.
bool DeviceOnSource(uint64_t folderDevice, const std::string& sourcePath);

// The nearest folder of `folder` that exists: itself, or the first of its
// parents that exists (a relative path counts from the working folder). Only
// looks; creates nothing. Empty when not even the root can be reached.
std::string NearestExistingFolder(const std::string& folder);

// The device-number test behind FolderOnSourceDevice, reading the block
// device topology under `sysfsRoot` (normally "/sys").
bool DeviceOverlapsSource(uint64_t folderDevice, uint64_t sourceDevice, const std::string& sysfsRoot);

// The loop-device test behind FolderOnSourceDevice for image files: whether
// the device `folderDevice`, the disk it is a partition of, or a device it is
// stacked on is a loop device whose backing file is the file with that device
// and inode number, reading the topology under `sysfsRoot` (normally "/sys").
bool DeviceBackedByFile(uint64_t folderDevice, uint64_t fileDevice, uint64_t fileInode, const std::string& sysfsRoot);
