// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/SameDevice.h"
#include "support/FaultFs.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A sysfs tree like the kernel's: disk sdb (8:16) with partitions sdb1
// (8:17) and sdb2 (8:18), disk sdc (8:32), and a device-mapper volume dm-0
// (253:0) stacked on sdc.
void MakeSysfs(const std::string& root)
{
    // Each device folder gets a dev file with its major:minor number and a newline. The paths hang
    // off root, so the whole tree lives in a temporary folder.
    auto dev = [&](const std::string& folder, const std::string& number) {
        fs::create_directories(root + folder);
        WriteFileText(root + folder + "/dev", number + "\n");
    };
    dev("/devices/sdb", "8:16");
    dev("/devices/sdb/sdb1", "8:17");
    dev("/devices/sdb/sdb2", "8:18");
    // Only the two partitions get a partition file; sdb and sdc, the whole disks, have none.
    WriteFileText(root + "/devices/sdb/sdb1/partition", "1\n");
    WriteFileText(root + "/devices/sdb/sdb2/partition", "2\n");
    dev("/devices/sdc", "8:32");
    dev("/devices/dm-0", "253:0");
    // The slaves entry ties dm-0 to sdc, which is what lets the stacked-volume case below count as
    // the same device.
    fs::create_directories(root + "/devices/dm-0/slaves");
    fs::create_directory_symlink("../../sdc", root + "/devices/dm-0/slaves/sdc");
    fs::create_directories(root + "/dev/block");
    // dev/block holds one link per major:minor number, pointing at that device's folder; the
    // nested targets keep each partition inside its disk's folder.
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
    // Folder and source are device numbers. A partition and its own disk overlap in both
    // directions, but sibling partitions 8:18 and 8:17 do not. 0:45 has no dev/block link in this
    // tree and must come out false.
    const Case cases[] = {
        {"same partition", makedev(8, 17), makedev(8, 17), true},
        {"partition of the scanned disk", makedev(8, 17), makedev(8, 16), true},
        {"the disk of the scanned partition", makedev(8, 16), makedev(8, 17), true},
        {"another partition of the same disk", makedev(8, 18), makedev(8, 17), false},
        {"another disk", makedev(8, 32), makedev(8, 17), false},
        {"a volume stacked on the scanned disk", makedev(253, 0), makedev(8, 32), true},
        {"a device sysfs does not know", makedev(0, 45), makedev(8, 16), false},
    };
    // The temporary tree is passed as the sysfs root for every case.
    for (const Case& c : cases)
        EXPECT_EQ(DeviceOverlapsSource(c.folder, c.source, sys.Path()), c.same) << c.what;
}

TEST(SameDevice, AnImageThatIsNotMountedIsNotTheDestinationsDevice)
{
    TempDir dir;
    // A file of zeros that is never attached to anything, so no folder under dir, even one not yet
    // made, lies on its device.
    WriteFileText(dir.File("card.img"), std::string(4096, '\0'));
    EXPECT_FALSE(FolderOnSourceDevice(dir.Path() + "/out/deeper", dir.File("card.img")));
    // An empty source path must also give false rather than match.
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
    // The node takes st_dev of the temporary folder, so its device number is the folder's own file
    // system. Without the right to call mknod the test is skipped rather than failed.
    if (mknod(node.c_str(), S_IFBLK | 0600, st.st_dev) != 0)
        GTEST_SKIP() << "cannot create a device node here";
    // The folder is missing three levels deep, so true means the check climbed to dir; the next
    // line shows it climbed without creating anything.
    EXPECT_TRUE(FolderOnSourceDevice(dir.Path() + "/not/yet/there", node));
    EXPECT_FALSE(fs::exists(dir.Path() + "/not")) << "the check created the folder";
}

TEST(SameDevice, NearestExistingFolderOnlyLooks)
{
    TempDir dir;
    fs::create_directories(dir.Path() + "/a/b");
    WriteFileText(dir.File("file"), "x");
    // An existing folder comes back as given, trailing slash and all. Once a parent has to stand
    // in, the slash goes with the missing part, and "/" is its own answer.
    const struct {
        std::string folder, nearest;
    } cases[] = {
        {dir.Path() + "/a/b", dir.Path() + "/a/b"},
        {dir.Path() + "/a/b/", dir.Path() + "/a/b/"},
        {dir.Path() + "/a/x/y/z", dir.Path() + "/a"},
        {dir.Path() + "/a/x/y/z/", dir.Path() + "/a"},
        {dir.Path() + "/missing", dir.Path()},
        {"/", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NearestExistingFolder(c.folder), c.nearest) << c.folder;
    // The climb must only look: neither the missing branch nor the missing top folder may appear
    // afterwards.
    EXPECT_FALSE(fs::exists(dir.Path() + "/a/x"));
    EXPECT_FALSE(fs::exists(dir.Path() + "/missing"));
    // A relative folder counts from the working folder.
    const std::string cwd = fs::current_path().string();
    // The working folder changes for this one call only and is restored before the result is
    // checked. The result is absolute: dir/a, not "a".
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    const std::string relative = NearestExistingFolder("a/new");
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(relative, dir.Path() + "/a");
}

// Loop devices in a sysfs tree like the kernel's: loop0 (7:0) backed by
// card.img with a device-mapper volume dm-1 (253:1) on it, and loop1 (7:16)
// backed by disk.img with a partition loop1p1 (259:0).
TEST(SameDevice, FolderOnALoopDeviceOverTheScannedImage)
{
    TempDir sys;
    TempDir files;
    // All three files hold the same bytes, so copy.img can only be told from card.img by which
    // file it is.
    const std::string card = files.File("card.img"), disk = files.File("disk.img"), copy = files.File("copy.img");
    for (const std::string& f : {card, disk, copy})
        ASSERT_TRUE(WriteFileText(f, std::string(1024, 'c')));
    const std::string root = sys.Path();
    auto dev = [&](const std::string& folder, const std::string& number) {
        fs::create_directories(root + folder);
        WriteFileText(root + folder + "/dev", number + "\n");
    };
    dev("/devices/loop0", "7:0");
    dev("/devices/loop1", "7:16");
    dev("/devices/loop1/loop1p1", "259:0");
    dev("/devices/dm-1", "253:1");
    WriteFileText(root + "/devices/loop1/loop1p1/partition", "1\n");
    // Each loop device has a loop subfolder whose backing_file names the file behind it on one
    // line.
    fs::create_directories(root + "/devices/loop0/loop");
    fs::create_directories(root + "/devices/loop1/loop");
    // The kernel writes the path as the loop device was set up: here through a "./".
    WriteFileText(root + "/devices/loop0/loop/backing_file", files.Path() + "/./card.img\n");
    // disk.img is written plainly, while card.img above goes through "./", so the match cannot
    // rest on comparing path text.
    WriteFileText(root + "/devices/loop1/loop/backing_file", disk + "\n");
    fs::create_directories(root + "/devices/dm-1/slaves");
    // dm-1 sits on loop0, so it reaches card.img one level down.
    fs::create_directory_symlink("../../loop0", root + "/devices/dm-1/slaves/loop0");
    fs::create_directories(root + "/dev/block");
    for (auto [link, target] : {std::pair{"7:0", "loop0"}, {"7:16", "loop1"}, {"259:0", "loop1/loop1p1"},
                                {"253:1", "dm-1"}})
        fs::create_directory_symlink(std::string("../../devices/") + target, root + "/dev/block/" + link);

    struct Case {
        const char* what;
        uint64_t folder;
        std::string image;
        bool same;
    };
    // loop1p1 (259:0) reaches disk.img only through its parent loop1, and 8:1 has no dev/block
    // entry here at all.
    const Case cases[] = {
        {"the loop device of the image", makedev(7, 0), card, true},
        {"a volume stacked on it", makedev(253, 1), card, true},
        {"a partition of the image's loop device", makedev(259, 0), disk, true},
        {"the loop device of another image", makedev(7, 16), card, false},
        {"a copy of the image, same bytes", makedev(7, 0), copy, false},
        {"a device that is no loop device", makedev(8, 1), card, false},
    };
    for (const Case& c : cases) {
        struct stat st {};
        // The image reaches the check as the device and inode from stat, not as a path.
        ASSERT_EQ(stat(c.image.c_str(), &st), 0);
        EXPECT_EQ(DeviceBackedByFile(c.folder, st.st_dev, st.st_ino, root), c.same) << c.what;
    }
}

// The real thing: an ext2 image mounted through a loop device, with the
// destination inside the mount.
TEST(SameDevice, DestinationInsideTheMountedImage)
{
    TempDir dir;
    const std::string image = dir.File("card.img"), mnt = dir.File("mnt");
    int status = 0;
    // An 8 MiB file formatted as ext2. Both steps run in one shell with &&, so status reports the
    // first one that fails.
    std::string out =
        RunShell("truncate -s 8M " + ShellQuote(image) + " && mkfs.ext2 -q -F " + ShellQuote(image), status);
    ASSERT_EQ(status, 0) << out;
    // losetup prints the device it attached; output not starting with /dev/loop means no device
    // was attached.
    const std::string loop = RunShell("losetup --find --show " + ShellQuote(image), status);
    if (status != 0 || loop.rfind("/dev/loop", 0) != 0)
        GTEST_SKIP() << "cannot attach a loop device here (needs root): " << loop;
    // Unmounts and detaches however the test ends.
    struct Cleanup {
        std::string loop, mnt;
        bool mounted = false;
        // Cleanup is built only after the attach succeeded, so it always has a loop device to
        // detach. It unmounts first, but only when mounted was set after a successful mount.
        ~Cleanup()
        {
            int status = 0;
            std::string out;
            if (mounted) {
                out = RunShell("umount " + ShellQuote(mnt), status);
                EXPECT_EQ(status, 0) << out;
            }
            out = RunShell("losetup -d " + ShellQuote(loop), status);
            EXPECT_EQ(status, 0) << out;
        }
    } cleanup{loop, mnt};
    fs::create_directories(mnt);
    out = RunShell("mount -t ext2 " + ShellQuote(loop) + " " + ShellQuote(mnt), status);
    if (status != 0)
        GTEST_SKIP() << "cannot mount ext2 here: " << out;
    cleanup.mounted = true;
    fs::create_directories(mnt + "/out");
    ASSERT_TRUE(WriteFileText(dir.File("other.img"), "not mounted"));
    // A hard link gives the image a second path to the same inode; reached through "./" as well,
    // it must still match.
    ASSERT_EQ(link(image.c_str(), dir.File("linked.img").c_str()), 0);

    // A not-yet-made folder inside the mount and the loop device path itself as source both match.
    // A folder beside the image lies on the host's file system, not the mount.
    const struct {
        const char* what;
        std::string folder, source;
        bool same;
    } cases[] = {
        {"the mount's root", mnt, image, true},
        {"a folder in the mount", mnt + "/out", image, true},
        {"a folder not yet made in the mount", mnt + "/out/new/deeper", image, true},
        {"the image named by another path", mnt + "/out", dir.Path() + "/./linked.img", true},
        {"a folder beside the image", dir.Path(), image, false},
        {"another image", mnt + "/out", dir.File("other.img"), false},
        {"the loop device itself as the source", mnt + "/out", loop, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderOnSourceDevice(c.folder, c.source), c.same) << c.what;
    // The check on the deepest missing folder must not have created any of it.
    EXPECT_FALSE(fs::exists(mnt + "/out/new")) << "the check created the folder";
}

} // namespace
