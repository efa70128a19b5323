// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SameDevice.h"

// On Windows a destination on the scanned volume carries its drive letter,
// which the run's own text test finds.
bool FolderOnSourceDevice(const std::string&, const std::string&) { return false; }
bool DeviceOverlapsSource(uint64_t, uint64_t, const std::string&) { return false; }
