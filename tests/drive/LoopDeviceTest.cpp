// SPDX-License-Identifier: GPL-3.0-or-later
// Drive access on the real system: a FAT32 image made by mkfs.vfat, read as a
// loop device found through sysfs, as an image file named in the drive-map
// file, and as a path attached at run time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "drive/FileUtils.h"
#include "drive/IORoutines.h"
#include "fakes/FakeDriveSystem.h"
#include "platform/DriveTable.h"
#include "support/TempDir.h"

namespace {

constexpr uint64_t ImageSize = 40 << 20;
constexpr uint32_t VolumeId = 0x1A2B3C4D;

// Runs a shell command with the system folders on the path; its output and status.
std::string RunCommand(const std::string& command, int& status)
{
    const std::string line = "PATH=\"$PATH:/usr/sbin:/sbin\" " + command + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) {
        status = -1;
        return {};
    }
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, pipe))
        out += buf;
    status = pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

std::string Quote(const std::string& s)
{
    return "'" + s + "'";
}

class RealDrives : public ::testing::Test {
protected:
    TempDir dir;
    std::string image;
    std::string loop;
    std::string mountPoint;
    std::vector<uint8_t> bytes;
    std::string savedConfig;
    bool hadConfig = false;

    void SetUp() override
    {
        // Keep the user's own drive-map file out of the way.
        if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
            hadConfig = true;
            savedConfig = config;
        }
        setenv("XDG_CONFIG_HOME", (dir.Path() + "/config").c_str(), 1);

        // Random bytes first, so that every sector differs, then the file system.
        image = dir.File("card.img");
        bytes = FakeDriveSystem::PatternBytes(ImageSize, 7);
        {
            std::ofstream out(image, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            ASSERT_TRUE(out.good());
        }
        int status = 0;
        const std::string out = RunCommand("mkfs.vfat -F 32 -s 1 -n CORVTEST -i 1A2B3C4D " + Quote(image), status);
        ASSERT_EQ(status, 0) << out;
        const std::string text = ReadFileText(image);
        ASSERT_EQ(text.size(), ImageSize);
        bytes.assign(text.begin(), text.end());

        SetDriveSystem(nullptr);
        InitializeIORoutines();
    }

    void TearDown() override
    {
        FinalizeIORoutines();
        if (!mountPoint.empty()) {
            int status = 0;
            const std::string out = RunCommand("umount " + Quote(mountPoint), status);
            EXPECT_EQ(status, 0) << "could not unmount " << mountPoint << ": " << out;
        }
        if (!loop.empty()) {
            int status = 0;
            const std::string out = RunCommand("losetup -d " + Quote(loop), status);
            EXPECT_EQ(status, 0) << "could not detach " << loop << ": " << out;
        }
        if (hadConfig)
            setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    // Attaches the image read-only as a loop device; false when the machine does not allow it.
    bool AttachLoop(const std::string& path, std::string& why)
    {
        int status = 0;
        const std::string out = RunCommand("losetup --find --show --read-only " + Quote(path), status);
        if (status != 0 || out.rfind("/dev/", 0) != 0) {
            why = "cannot attach a loop device here (needs root and loop support): " + out;
            return false;
        }
        loop = out;
        return true;
    }

    // The letter the drive table gave to a path; 0 if none.
    static char LetterOf(const std::string& path)
    {
        const std::string canonical = std::filesystem::canonical(path).string();
        for (const TDriveEntry& entry : CurrentDriveTable()) {
            if (entry.Path == canonical)
                return entry.Letter;
        }
        return 0;
    }

    // Reads the whole drive in chunks of varied sizes and compares it with the image.
    void ExpectDriveHoldsTheImage(uint8_t drive)
    {
        TDriveGeometry g;
        ASSERT_TRUE(GetDriveGeometry(drive, g));
        EXPECT_EQ(g.BytesPerSector, 512u);
        ASSERT_EQ(g.TotalSectors, ImageSize / 512);

        const uint16_t counts[] = {1, 7, 128, 129, 1000, 5000, 65535, 3, 255};
        std::vector<uint8_t> buffer(65535 * 512);
        uint64_t sector = 0;
        for (size_t i = 0; sector < g.TotalSectors; ++i) {
            const auto count =
                static_cast<uint16_t>(std::min<uint64_t>(counts[i % std::size(counts)], g.TotalSectors - sector));
            ASSERT_TRUE(ReadSectors(drive, sector, count, buffer.data())) << "sector " << sector;
            ASSERT_EQ(0, std::memcmp(buffer.data(), bytes.data() + sector * 512, count * 512u))
                << "sector " << sector << " count " << count;
            sector += count;
        }
        EXPECT_TRUE(ReadSectors(drive, g.TotalSectors - 1, 1, buffer.data()));
        EXPECT_FALSE(ReadSectors(drive, g.TotalSectors - 1, 2, buffer.data()));
        EXPECT_FALSE(ReadSectors(drive, g.TotalSectors, 1, buffer.data()));
    }

    void ExpectInventory(char letter, const char* access)
    {
        TViewDriveParams p;
        GetViewDriveParams(letter, p);
        EXPECT_TRUE(p.Ready) << p.NotReadyReason.Text;
        EXPECT_EQ(p.Letter, letter);
        EXPECT_EQ(p.VolumeLabel, "CORVTEST");
        EXPECT_EQ(p.SerialNumber, VolumeId);
        EXPECT_EQ(p.TotalSize, static_cast<int64_t>(ImageSize));
        EXPECT_EQ(p.FreeSize, 0); // not mounted
        EXPECT_EQ(p.TypeName, "Fixed");
        EXPECT_EQ(p.Access, access);
    }
};

} // namespace

TEST_F(RealDrives, LoopDeviceFoundInSysfs)
{
    std::string why;
    if (!AttachLoop(image, why))
        GTEST_SKIP() << why;

    const char letter = LetterOf(loop);
    ASSERT_NE(letter, 0) << loop << " has no drive letter";
    EXPECT_NE(DriveSystem().LogicalDrives() & (1u << (letter - 'A')), 0u);
    ExpectDriveHoldsTheImage(DriveNumberOf(letter));
    ExpectInventory(letter, "R/O"); // attached read-only
}

TEST_F(RealDrives, MountedLoopDeviceReportsItsFileSystemSizes)
{
    // ext2, which every Linux kernel can mount (FAT is often a module that is missing).
    const std::string extImage = dir.File("ext.img");
    int status = 0;
    std::string out = RunCommand("truncate -s 16M " + Quote(extImage) + " && mkfs.ext2 -q -F -L CORVEXT " +
                                     Quote(extImage),
                                 status);
    ASSERT_EQ(status, 0) << out;
    std::string why;
    if (!AttachLoop(extImage, why))
        GTEST_SKIP() << why;
    const std::string target = dir.Path() + "/mnt";
    std::filesystem::create_directories(target);
    out = RunCommand("mount -t ext2 -o ro " + Quote(loop) + " " + Quote(target), status);
    if (status != 0)
        GTEST_SKIP() << "cannot mount a file system here: " << out;
    mountPoint = target;

    struct statvfs vfs {};
    ASSERT_EQ(statvfs(target.c_str(), &vfs), 0);
    const char letter = LetterOf(loop);
    ASSERT_NE(letter, 0);
    TViewDriveParams p;
    GetViewDriveParams(letter, p);
    EXPECT_TRUE(p.Ready) << p.NotReadyReason.Text;
    EXPECT_EQ(p.TotalSize, static_cast<int64_t>(uint64_t{vfs.f_blocks} * vfs.f_frsize));
    EXPECT_EQ(p.FreeSize, static_cast<int64_t>(uint64_t{vfs.f_bavail} * vfs.f_frsize));
    EXPECT_GT(p.FreeSize, 0);
    EXPECT_LT(p.TotalSize, int64_t{16} << 20); // the file system, not the device
    EXPECT_EQ(p.Access, "R/O");
    EXPECT_EQ(p.VolumeLabel, "CORVEXT");
    EXPECT_EQ(p.SerialNumber, 0u); // ext2 has no 32-bit volume serial
    // Mounted or not, the sectors read the same.
    const std::string text = ReadFileText(extImage);
    std::vector<uint8_t> buffer(512 * 64);
    ASSERT_TRUE(ReadSectors(DriveNumberOf(letter), 0, 64, buffer.data()));
    EXPECT_EQ(0, std::memcmp(buffer.data(), text.data(), buffer.size()));
}

TEST_F(RealDrives, ImageFileFromTheDriveMap)
{
    std::filesystem::create_directories(dir.Path() + "/config/Corvalen");
    ASSERT_EQ(DriveMapFilePath(), dir.Path() + "/config/Corvalen/drives.map");
    ASSERT_TRUE(WriteFileText(DriveMapFilePath(), "# test drives\n"
                                                  "Q: " + image + "\n"
                                                  "R: " + dir.File("missing.img") + "\n"));
    const uint32_t drives = DriveSystem().LogicalDrives();
    EXPECT_NE(drives & (1u << ('Q' - 'A')), 0u);
    EXPECT_NE(drives & (1u << ('R' - 'A')), 0u);

    ExpectDriveHoldsTheImage(DriveNumberOf('Q'));
    ExpectInventory('Q', "R/W");

    TViewDriveParams missing;
    GetViewDriveParams('R', missing);
    EXPECT_FALSE(missing.Ready);
    EXPECT_EQ(missing.NotReadyReason.Kind, TDriveFailureKind::NotFound);
    EXPECT_NE(missing.NotReadyReason.Text.find("missing.img"), std::string::npos) << missing.NotReadyReason.Text;
    TDriveGeometry g;
    EXPECT_FALSE(GetDriveGeometry(DriveNumberOf('R'), g));

    // A file the user may not write is read-only, one the user may not read is
    // not ready; root may do both, so only an ordinary user sees the difference.
    if (geteuid() != 0) {
        chmod(image.c_str(), 0444);
        EXPECT_TRUE(IsDriveReadOnly('Q'));
        chmod(image.c_str(), 0000);
        GetViewDriveParams('Q', missing);
        EXPECT_FALSE(missing.Ready);
        EXPECT_EQ(missing.NotReadyReason.Kind, TDriveFailureKind::AccessDenied);
        chmod(image.c_str(), 0644);
    }
}

TEST_F(RealDrives, PathsAttachedAtRunTime)
{
    const uint8_t drive = AttachDrivePath(image);
    ASSERT_NE(drive, 0);
    EXPECT_GE(drive, DriveNumberOf('C'));
    EXPECT_EQ(AttachDrivePath(image), drive);
    EXPECT_EQ(AttachDrivePath(dir.Path() + "/./card.img"), drive);
    EXPECT_EQ(AttachDrivePath(dir.File("missing.img")), 0);
    EXPECT_EQ(AttachDrivePath(dir.Path()), 0); // a folder
    ExpectDriveHoldsTheImage(drive);
}
