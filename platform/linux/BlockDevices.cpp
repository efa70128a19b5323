// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/BlockDevices.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/DriveSystem.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

// First line of a sysfs attribute file, without its line break; empty if unreadable.
std::string ReadAttribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    // A missing or unreadable attribute leaves `line` empty, so callers see "" rather than an
    // error.
    std::getline(in, line);
    // SCSI vendor and model strings are padded with blanks on both sides.
    return std::string(Trim(line, " \n"));
}

bool StartsWith(const std::string& s, const char* prefix)
{
    // rfind from position 0 can match only at the start, so this tests a prefix without searching
    // the rest.
    return s.rfind(prefix, 0) == 0;
}

bool HasPartitions(const fs::path& diskDir)
{
    std::error_code ec;
    // A partition's sysfs folder sits inside its disk's folder and holds a "partition" file. A
    // folder that cannot be listed counts as having none.
    for (const auto& child : fs::directory_iterator(diskDir, ec)) {
        std::error_code ec2;
        if (child.is_directory(ec2) && fs::exists(child.path() / "partition", ec2))
            return true;
    }
    return false;
}

// The whole disk a block device folder belongs to: its parent for a partition.
fs::path DiskOf(const fs::path& dir)
{
    std::error_code ec;
    return fs::exists(dir / "partition", ec) ? dir.parent_path() : dir;
}

// The names of the whole disks under the device with that number: its own
// disk and, for a device-mapper or RAID device, the disks of the devices it
// is made of (its "slaves"), followed down.
std::set<std::string> DisksUnder(const std::string& classBlockDir, const std::string& number)
{
    std::set<std::string> disks;
    // An empty number means stat of / failed, so there are no system disks.
    if (number.empty())
        return disks;
    std::vector<fs::path> pending;
    std::error_code ec;
    // The dev attribute reads "major:minor", the same form SystemDeviceNumber builds. canonical
    // turns the /sys/class/block link into the real folder, whose parent is the disk for a
    // partition.
    for (const auto& item : fs::directory_iterator(classBlockDir, ec))
        if (ReadAttribute(item.path() / "dev") == number)
            pending.push_back(fs::canonical(item.path(), ec));
    // Stops after 64 folders, so a loop of slaves links cannot run forever.
    for (size_t hops = 0; !pending.empty() && hops < 64; ++hops) {
        const fs::path dir = pending.back();
        pending.pop_back();
        // For example, dm-0 on sda2 first adds dm-0 itself. Its slave then resolves to
        // .../sda/sda2, and DiskOf turns that into sda.
        disks.insert(DiskOf(dir).filename().string());
        for (const auto& slave : fs::directory_iterator(dir / "slaves", ec)) {
            std::error_code ec2;
            const fs::path below = fs::canonical(slave.path(), ec2);
            if (!ec2)
                pending.push_back(below);
        }
    }
    return disks;
}

// udev's links of file system labels: device name -> label. A link's name
// writes a blank and other unsafe characters as \x20 and the like.
std::map<std::string, std::string> Labels(const std::string& devDir)
{
    std::map<std::string, std::string> labels;
    std::error_code ec;
    for (const auto& link : fs::directory_iterator(devDir + "/disk/by-label", ec)) {
        std::error_code ec2;
        const fs::path target = fs::read_symlink(link.path(), ec2);
        if (ec2)
            continue;
        const std::string name = link.path().filename().string();
        std::string label;
        for (size_t i = 0; i < name.size(); ++i) {
            unsigned value = 0;
            // "\x20" needs four characters; i += 3 plus the loop's ++ steps past all of them. So
            // "My\x20Disk" becomes "My Disk".
            if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
                std::sscanf(name.substr(i + 2, 2).c_str(), "%2x", &value) == 1) {
                label.push_back(static_cast<char>(value));
                i += 3;
            } else {
                label.push_back(name[i]);
            }
        }
        // The link target is relative, such as ../../sdb1; its last part is the device name used
        // as the key.
        labels[target.filename().string()] = label;
    }
    return labels;
}

} // namespace

std::string SystemDeviceNumber()
{
    struct stat st {};
    if (::stat("/", &st) != 0)
        return {};
    // Uses the same "8:2" form as sysfs dev attributes, so DisksUnder can compare them as text.
    return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
}

std::vector<TBlockDevice> ListBlockDevices(const std::string& classBlockDir, const std::string& devDir,
                                           const std::string& systemDevice)
{
    std::vector<TBlockDevice> devices;
    const std::set<std::string> systemDisks = DisksUnder(classBlockDir, systemDevice);
    const std::map<std::string, std::string> labels = Labels(devDir);
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(classBlockDir, ec)) {
        std::error_code ec2;
        // Entries whose link cannot be resolved are skipped.
        const fs::path dir = fs::canonical(item.path(), ec2);
        if (ec2)
            continue;
        TBlockDevice device;
        device.Name = item.path().filename().string();
        // These are left out: zram devices, loop devices with no backing file, and devices marked
        // hidden.
        if (StartsWith(device.Name, "zram"))
            continue;
        if (StartsWith(device.Name, "loop") && ReadAttribute(dir / "loop" / "backing_file").empty())
            continue;
        if (ReadAttribute(dir / "hidden") == "1")
            continue;

        device.Partition = fs::exists(dir / "partition", ec2);
        // Vendor, model and removable are read from the whole disk's folder, because a partition
        // folder lacks them.
        const fs::path diskDir = device.Partition ? dir.parent_path() : dir;
        const std::string diskName = diskDir.filename().string();
        // sysfs counts size in 512-byte units whatever the sector size: 2048 gives 1048576 bytes.
        // An unreadable size gives 0.
        device.Size = std::strtoull(ReadAttribute(dir / "size").c_str(), nullptr, 10) * 512;

        const std::string scsiType = ReadAttribute(diskDir / "device" / "type");
        device.Vendor = ReadAttribute(diskDir / "device" / "vendor");
        device.Model = ReadAttribute(diskDir / "device" / "model");
        if (device.Model.empty())
            device.Model = ReadAttribute(diskDir / "device" / "name"); // an SD or MMC card's own name
        device.SystemDisk = systemDisks.count(diskName) > 0;
        const bool removable = ReadAttribute(diskDir / "removable") == "1" || scsiType == "SD";
        const bool optical = StartsWith(diskName, "sr") || scsiType == "5";
        device.Floppy = StartsWith(diskName, "fd");

        // Optical is tested first, so a removable optical drive is typed CDROM.
        if (optical)
            device.DriveType = DriveTypeCDROM;
        else if (removable || device.Floppy)
            device.DriveType = DriveTypeRemovable;
        else if (StartsWith(diskName, "nbd"))
            device.DriveType = DriveTypeRemote;
        else if (StartsWith(diskName, "ram"))
            device.DriveType = DriveTypeRamDisk;
        else
            device.DriveType = DriveTypeFixed;

        // Zero size drops a device, except one that may just have no medium, such as an empty card
        // reader.
        const bool mayLackMedium = optical || removable || device.Floppy;
        if (device.Size == 0 && !mayLackMedium)
            continue;
        // A fixed whole disk with partitions is left out in favour of its partitions. A removable
        // disk stays listed beside them.
        if (!device.Partition && !removable && HasPartitions(dir))
            continue;

        // sysfs writes '/' in a device name as '!': cciss!c0d0 becomes /dev/cciss/c0d0. Its label
        // is then looked up under c0d0.
        std::string devName = device.Name;
        for (char& c : devName) {
            if (c == '!')
                c = '/';
        }
        device.Path = devDir + "/" + devName;
        if (const auto label = labels.find(fs::path(devName).filename().string()); label != labels.end())
            device.Label = label->second;
        devices.push_back(std::move(device));
    }
    return devices;
}
