// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Read access to a device this user may not open, through udisks2 (Linux).
//
// udisks2 runs as root on the system bus and, once polkit has the consent of
// an administrator (its agent shows the password dialog), hands out an open
// descriptor of a block device: Block.OpenDevice with mode "r". Corvalen then
// reads through that descriptor; it never asks for writing, and a descriptor
// that comes back open for writing, or that is not the very file asked for,
// is closed unused.
//
// The system bus is the one DBUS_SYSTEM_BUS_ADDRESS names when set, else the
// system's. When standard input is a terminal and polkit's text agent
// (pkttyagent) is installed, it runs beside the request as a fallback agent,
// so that the password can be typed on the terminal when no desktop agent
// answers.
#include <chrono>
#include <string>

#include "platform/DriveSystem.h"

struct TUDisksGrant {
    int Fd = -1;                  // read-only descriptor of the path; -1 when refused
    TDriveFailure Failure;        // why not, when Fd is -1: what failed and what to do
};

// Asks udisks2 for a read-only descriptor of `path` (a block device; its
// object is found with Manager.ResolveDevice, or by the kernel name where
// that method is missing). Waits at most UDisksTimeout() for each answer; a
// password dialog left open longer ends as refused. The caller owns Fd.
TUDisksGrant OpenThroughUDisks(const std::string& path);

// How long one request may wait (the user types a password meanwhile):
// two minutes unless set.
std::chrono::milliseconds UDisksTimeout();
void SetUDisksTimeout(std::chrono::milliseconds timeout);

// The udisks2 object path of a device file by the kernel's naming rule:
// /dev/sdb1 -> /org/freedesktop/UDisks2/block_devices/sdb1, with every byte
// other than [A-Za-z0-9] written as _XX (hex), as udisks2 does.
std::string UDisksObjectPathOf(const std::string& devicePath);

// Whether `fd` is fit to read `path` through: open read-only, and the same
// block device (or, for an image file, the same file). false: `why` says
// what is wrong with it.
bool GrantedDescriptorFits(int fd, const std::string& path, std::string& why);
