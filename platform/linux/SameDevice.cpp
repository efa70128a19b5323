// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SameDevice.h"

#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// Sysfs entry of a device number: major 8, minor 17 under "/sys" gives "/sys/dev/block/8:17",
// which leads to the device's own folder.
std::string DeviceFolder(uint64_t dev, const std::string& sysfsRoot)
{
    char name[64];
    std::snprintf(name, sizeof name, "/dev/block/%u:%u", major(dev), minor(dev));
    return sysfsRoot + name;
}

// The device number in a sysfs "dev" file ("8:17"); 0 when unreadable.
uint64_t ReadDevFile(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return 0;
    unsigned ma = 0, mi = 0;
    // Both numbers must parse; a malformed file also yields 0, which callers take as no device.
    const bool ok = std::fscanf(f, "%u:%u", &ma, &mi) == 2;
    std::fclose(f);
    return ok ? makedev(ma, mi) : 0;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The whole disk a partition belongs to; the device itself otherwise.
uint64_t DiskOf(uint64_t dev, const std::string& sysfsRoot)
{
    const std::string folder = DeviceFolder(dev, sysfsRoot);
    // Only partitions have a "partition" file; "../dev" then reads the parent disk's number, so
    // 8:17 gives 8:16.
    if (!Exists(folder + "/partition"))
        return dev;
    const uint64_t parent = ReadDevFile(folder + "/../dev");
    return parent ? parent : dev;
}

// The device and, recursively, the devices it is stacked on.
void Underlying(uint64_t dev, const std::string& sysfsRoot, std::vector<uint64_t>& out, int depth)
{
    // The device goes in first, so the list is never empty; lower devices past depth 8 are not
    // followed.
    out.push_back(dev);
    if (depth > 8)
        return;
    const std::string slaves = DeviceFolder(dev, sysfsRoot) + "/slaves";
    DIR* d = ::opendir(slaves.c_str());
    if (!d)
        return;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        // Each entry in "slaves" is a lower device; one whose "dev" file cannot be read is
        // dropped.
        if (const uint64_t s = ReadDevFile(slaves + "/" + e->d_name + "/dev"))
            Underlying(s, sysfsRoot, out, depth + 1);
    }
    ::closedir(d);
}

} // namespace

bool DeviceOverlapsSource(uint64_t folderDevice, uint64_t sourceDevice, const std::string& sysfsRoot)
{
    std::vector<uint64_t> devices;
    Underlying(folderDevice, sysfsRoot, devices, 0);
    const uint64_t sourceDisk = DiskOf(sourceDevice, sysfsRoot);
    for (const uint64_t d : devices)
        if (d == sourceDevice || DiskOf(d, sysfsRoot) == sourceDevice || d == sourceDisk)
            return true;
    return false;
}

bool DeviceBackedByFile(uint64_t folderDevice, uint64_t fileDevice, uint64_t fileInode, const std::string& sysfsRoot)
{
    std::vector<uint64_t> devices;
    Underlying(folderDevice, sysfsRoot, devices, 0);
    // Iterates a copy because the loop appends; a partition adds its whole disk, whose folder
    // holds the loop data of a partitioned image.
    for (const uint64_t d : std::vector<uint64_t>(devices)) {
        if (const uint64_t disk = DiskOf(d, sysfsRoot); disk != d)
            devices.push_back(disk); // a partition of a partitioned image
    }
    for (const uint64_t d : devices) {
        FILE* f = std::fopen((DeviceFolder(d, sysfsRoot) + "/loop/backing_file").c_str(), "r");
        if (!f)
            continue;
        char line[4096];
        const bool read = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        if (!read)
            continue;
        std::string backing = line;
        while (!backing.empty() && backing.back() == '\n')
            backing.pop_back();
        struct stat st {};
        // Compared by device and inode, so any spelling of the source file's path matches.
        if (::stat(backing.c_str(), &st) == 0 && st.st_dev == fileDevice && st.st_ino == fileInode)
            return true;
    }
    return false;
}

std::string NearestExistingFolder(const std::string& folder)
{
    std::string path = folder;
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd))
            return {};
        path = std::string(cwd) + "/" + path;
    }
    struct stat st {};
    while (::stat(path.c_str(), &st) != 0) {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || path == "/")
            return {};
        // Cuts the last component but keeps the root: "/mnt/new/" becomes "/mnt", "/a" becomes
        // "/"; if even "/" fails, the result is empty.
        path.erase(slash == 0 ? 1 : slash);
    }
    return path;
}

bool DeviceOnSource(uint64_t folderDevice, const std::string& sourcePath)
{
    struct stat src {};
    if (sourcePath.empty() || ::stat(sourcePath.c_str(), &src) != 0)
        return false;
    // A block device source is compared by the device it stands for; a regular file is taken as a
    // disk image behind loop devices.
    if (S_ISBLK(src.st_mode))
        return DeviceOverlapsSource(folderDevice, src.st_rdev, "/sys");
    if (S_ISREG(src.st_mode))
        return DeviceBackedByFile(folderDevice, src.st_dev, src.st_ino, "/sys");
    return false;
}

bool FolderOnSourceDevice(const std::string& folder, const std::string& sourcePath)
{
    // The folder need not exist yet; its nearest existing ancestor gives the file system it would
    // land on.
    const std::string existing = NearestExistingFolder(folder);
    struct stat dst {};
    if (existing.empty() || ::stat(existing.c_str(), &dst) != 0)
        return false;
    return DeviceOnSource(dst.st_dev, sourcePath);
}
