/*
 * Tests whether a destination folder's device overlaps the scanned source device. A fake sysfs
 * tree is built in a temporary folder and passed as the root, so device numbers are looked up
 * through its links, not through the running kernel's. Overlap is expected for the same device, a
 * partition with its disk, and a volume stacked on the disk. Sibling partitions, other disks and
 * unknown numbers are expected not to overlap. Image files and an empty source path are expected
 * never to overlap.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/SameDevice.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A sysfs tree like the kernel's: disk sdb (8:16) with partitions sdb1
// (8:17) and sdb2 (8:18), disk sdc (8:32), and a device-mapper volume dm-0
// (253:0) stacked on sdc.
void MakeSysfs(const std::string& root)
{
    auto dev = [&](const std::string& folder, const std::string& number) {
        fs::create_directories(root + folder);
        WriteFileText(root + folder + "/dev", number + "\n");
    };
    dev("/devices/sdb", "8:16");
    dev("/devices/sdb/sdb1", "8:17");
    dev("/devices/sdb/sdb2", "8:18");
    // The partition files mark sdb1 and sdb2 as partitions, so their parent folder sdb is taken as
    // their disk.
    WriteFileText(root + "/devices/sdb/sdb1/partition", "1\n");
    WriteFileText(root + "/devices/sdb/sdb2/partition", "2\n");
    dev("/devices/sdc", "8:32");
    dev("/devices/dm-0", "253:0");
    fs::create_directories(root + "/devices/dm-0/slaves");
    // This link is the only thing tying dm-0 to sdc; the stacked-volume case expects true through
    // it. The path resolves from devices/dm-0/slaves to devices/sdc.
    fs::create_directory_symlink("../../sdc", root + "/devices/dm-0/slaves/sdc");
    fs::create_directories(root + "/dev/block");
    // Each /dev/block entry is named major:minor and points into devices; for example 8:17 points
    // to ../../devices/sdb/sdb1.
    for (auto [link, target] : {std::pair{"8:16", "sdb"}, {"8:17", "sdb/sdb1"}, {"8:18", "sdb/sdb2"},
                                {"8:32", "sdc"}, {"253:0", "dm-0"}})
        fs::create_directory_symlink(std::string("../../devices/") + target, root + "/dev/block/" + link);
}

TEST(SameDevice, DestinationOnTheScannedDeviceItsDiskOrItsPartition)
{
    TempDir sys;
    MakeSysfs(sys.Path());
    struct Case {
        const char* what;
        uint64_t folder, source;
        bool same;
    };
    // makedev(0, 45) has no /dev/block entry, so that case expects false.
    const Case cases[] = {
        {"same partition", makedev(8, 17), makedev(8, 17), true},
        {"partition of the scanned disk", makedev(8, 17), makedev(8, 16), true},
        {"the disk of the scanned partition", makedev(8, 16), makedev(8, 17), true},
        {"another partition of the same disk", makedev(8, 18), makedev(8, 17), false},
        {"another disk", makedev(8, 32), makedev(8, 17), false},
        {"a volume stacked on the scanned disk", makedev(253, 0), makedev(8, 32), true},
        {"a device sysfs does not know", makedev(0, 45), makedev(8, 16), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeviceOverlapsSource(c.folder, c.source, sys.Path()), c.same) << c.what;
}

TEST(SameDevice, AnImageFileIsNeverTheDestinationsDevice)
{
    TempDir dir;
    WriteFileText(dir.File("card.img"), std::string(4096, '\0'));
    EXPECT_FALSE(FolderOnSourceDevice(dir.Path() + "/out/deeper", dir.File("card.img")));
    EXPECT_FALSE(FolderOnSourceDevice(dir.Path(), ""));
}

// A device node whose number is the destination's own file system stands for
// the scanned device; making one needs the right to create device nodes.
TEST(SameDevice, AFolderNotYetCreatedIsJudgedByItsNearestExistingParent)
{
    TempDir dir;
    struct stat st {};
    ASSERT_EQ(stat(dir.Path().c_str(), &st), 0);
    const std::string node = dir.File("source");
    // The block node takes the temporary folder's own device number as its device number.
    if (mknod(node.c_str(), S_IFBLK | 0600, st.st_dev) != 0)
        GTEST_SKIP() << "cannot create a device node here";
    // The path does not exist yet, so its nearest existing parent, dir, is expected to decide the
    // answer.
    EXPECT_TRUE(FolderOnSourceDevice(dir.Path() + "/not/yet/there", node));
}

} // namespace
