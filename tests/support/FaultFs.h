// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A mounted corvalen-faultfs (tests/fixtures/faultfs.cpp) for one test: a
// medium whose chosen sectors fail with EIO and which can be pulled or shrunk
// mid-run, and a destination folder whose writes can fail.
//
//     FaultFs fs(imagePath, {9, 100});
//     if (!fs.Mounted())
//         GTEST_SKIP() << fs.Why();          // no FUSE here: the test says so
//     ReadTheMedium(fs.ImagePath());          // sectors 9 and 100 fail with EIO
//     fs.Command("gone");                     // pull the card
//     WriteInto(fs.DestPath());               // lands in fs.RealDestFolder()
//     fs.Command("flaky 3");                  // the 3rd write call from now fails
//     fs.Command("full 65536");               // ENOSPC after 64 KiB more
//
// The commands are those listed at the top of faultfs.cpp. The program runs
// in the foreground as a child of the test (single-threaded), on a mount
// point in a temporary folder; the destructor unmounts it (fusermount3 -u)
// and waits for the child. Close every file of the mount, and detach any loop
// device attached over ImagePath(), before the object goes. The child also
// ends, unmounting, when the test process dies.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/TempDir.h"

class FaultFs {
public:
    // `image`: the medium's bytes (empty: no /image); `badSectors`: 512-byte
    // sectors that fail from the start; `destFolder`: the real folder behind
    // /dest (empty: a fresh one in the mount's temporary folder).
    explicit FaultFs(const std::string& image, const std::vector<uint64_t>& badSectors = {},
                     const std::string& destFolder = {});
    ~FaultFs();
    FaultFs(const FaultFs&) = delete;
    FaultFs& operator=(const FaultFs&) = delete;

    // Whether the file system is mounted; when not, Why() tells the reason.
    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }

    std::string MountPoint() const { return mountPoint_; }
    std::string ImagePath() const { return mountPoint_ + "/image"; }
    std::string DestPath() const { return mountPoint_ + "/dest"; }
    // The real folder the destination writes land in.
    const std::string& RealDestFolder() const { return destFolder_; }

    // Sends command lines to the control file; false when one was refused.
    bool Command(const std::string& lines);
    // The counters the control file reports ("image-reads 12\n...").
    std::string Status() const;

private:
    bool Unmount();

    TempDir dir_;
    std::string mountPoint_;
    std::string destFolder_;
    std::string log_;
    pid_t child_ = -1;
    bool mounted_ = false;
    std::string why_;
};

// Runs a shell command with the system folders on the path; its output
// (standard error included, trailing blanks cut) and exit status.
std::string RunShell(const std::string& command, int& status);
// A path in single quotes for the shell.
std::string ShellQuote(const std::string& path);
