// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/BlockDevices.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/DriveSystem.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

// First line of a sysfs attribute file, without its line break; empty if unreadable.
std::string ReadAttribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    // SCSI vendor and model strings are padded with blanks on both sides.
    return std::string(Trim(line, " \n"));
}

bool StartsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

bool HasPartitions(const fs::path& diskDir)
{
    std::error_code ec;
    for (const auto& child : fs::directory_iterator(diskDir, ec)) {
        std::error_code ec2;
        if (child.is_directory(ec2) && fs::exists(child.path() / "partition", ec2))
            return true;
    }
    return false;
}

} // namespace

std::vector<TBlockDevice> ListBlockDevices(const std::string& classBlockDir, const std::string& devDir)
{
    std::vector<TBlockDevice> devices;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(classBlockDir, ec)) {
        std::error_code ec2;
        const fs::path dir = fs::canonical(item.path(), ec2);
        if (ec2)
            continue;
        TBlockDevice device;
        device.Name = item.path().filename().string();
        if (StartsWith(device.Name, "zram"))
            continue;
        if (StartsWith(device.Name, "loop") && ReadAttribute(dir / "loop" / "backing_file").empty())
            continue;
        if (ReadAttribute(dir / "hidden") == "1")
            continue;

        device.Partition = fs::exists(dir / "partition", ec2);
        const fs::path diskDir = device.Partition ? dir.parent_path() : dir;
        const std::string diskName = diskDir.filename().string();
        device.Size = std::strtoull(ReadAttribute(dir / "size").c_str(), nullptr, 10) * 512;

        const std::string scsiType = ReadAttribute(diskDir / "device" / "type");
        device.Vendor = ReadAttribute(diskDir / "device" / "vendor");
        device.Model = ReadAttribute(diskDir / "device" / "model");
        const bool removable = ReadAttribute(diskDir / "removable") == "1" || scsiType == "SD";
        const bool optical = StartsWith(diskName, "sr") || scsiType == "5";
        device.Floppy = StartsWith(diskName, "fd");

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

        const bool mayLackMedium = optical || removable || device.Floppy;
        if (device.Size == 0 && !mayLackMedium)
            continue;
        if (!device.Partition && !removable && HasPartitions(dir))
            continue;

        std::string devName = device.Name;
        for (char& c : devName) {
            if (c == '!')
                c = '/';
        }
        device.Path = devDir + "/" + devName;
        devices.push_back(std::move(device));
    }
    return devices;
}
