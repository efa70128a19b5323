// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "platform/BlockDevices.h"
#include "platform/DriveSystem.h"
#include "platform/DriveTable.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

// Valid lines come back in file order with the letter upper-cased; each bad line becomes a problem
// with its 1-based line number, counting comment and blank lines.
TEST(DriveMap, ParsesLettersAndPaths)
{
    std::vector<std::string> problems;
    // Accepted forms: leading blanks, a lower-case letter, "=" or ":=" in place of ":", or a blank
    // alone; a trailing CR and blanks around the path are dropped, blanks inside it kept.
    const auto entries = ParseDriveMap("# my cards\n"
                                       "E: /home/me/card.img\n"
                                       "  f=/dev/sdb1\r\n"
                                       "G:=  /images/with blanks.img  \n"
                                       "H /dev/sdc\n"
                                       "\n"
                                       "I:\n"
                                       "1: /dev/sdd\n"
                                       "JK /dev/sde\n"
                                       "E: /home/me/other.img",
                                       &problems);
    // A repeated letter is not merged here: both E entries come back, in their order.
    const std::vector<std::pair<char, std::string>> expected = {
        {'E', "/home/me/card.img"}, {'F', "/dev/sdb1"},          {'G', "/images/with blanks.img"},
        {'H', "/dev/sdc"},          {'E', "/home/me/other.img"},
    };
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].Letter, expected[i].first);
        EXPECT_EQ(entries[i].Path, expected[i].second);
    }
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0], "line 7: expected \"LETTER: PATH\", found \"I:\"");
}

TEST(DriveMap, LivesUnderTheUsersConfigFolder)
{
    // Copied, since the pointer getenv returns may not survive setenv.
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = oldConfig ? oldConfig : "";
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(DriveMapFilePath(), "/cfg/Corvalen/drives.map");
    // A relative XDG_CONFIG_HOME is ignored and the map goes under $HOME/.config.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(DriveMapFilePath(), std::string(std::getenv("HOME")) + "/.config/Corvalen/drives.map");
    if (oldConfig)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// Digit runs compare by value, so "sda2" precedes "sda10" and "mmcblk0p10" precedes "mmcblk1"; a
// prefix comes first, as "sda" before "sda1".
TEST(DriveTable, NaturalOrderOfDeviceNames)
{
    // A shorter run of letters first: "sdz" before "sdaa", and so "sdaa" before "mmcblk".
    const std::vector<std::string> sorted = {"fd0",     "fd1",     "sda",       "sda1",      "sda2",
                                             "sda10",   "sdb",     "sdz",       "sdaa",      "sdaa1",
                                             "mmcblk0", "mmcblk0p1", "mmcblk0p2", "mmcblk0p10",
                                             "mmcblk1"};
    // Comparing every ordered pair, including a name with itself, also checks that the order is
    // strict.
    for (size_t i = 0; i < sorted.size(); ++i) {
        for (size_t j = 0; j < sorted.size(); ++j)
            EXPECT_EQ(NaturalNameLess(sorted[i], sorted[j]), i < j) << sorted[i] << " " << sorted[j];
    }
}

TEST(DriveTable, AssignsLettersDeterministically)
{
    // The last two fields are fixed at false and 1.
    auto device = [](std::string name, uint32_t type, bool floppy = false) {
        return TBlockDevice{name, "/dev/" + name, type, floppy, false, 1};
    };
    const std::vector<TBlockDevice> devices = {
        device("sr0", DriveTypeCDROM),      device("sdb1", DriveTypeRemovable), device("sda2", DriveTypeFixed),
        device("fd0", DriveTypeRemovable, true), device("sda10", DriveTypeFixed), device("sda1", DriveTypeFixed),
        device("sdb", DriveTypeRemovable),  device("nvme0n1p1", DriveTypeFixed),
    };
    std::map<char, std::string> letters;
    for (const TDriveEntry& e : AssignDriveLetters({}, devices))
        letters[e.Letter] = e.Path;
    // The floppy gets A and B stays free; fixed drives take C on in natural order (nvme0n1p1 after
    // sda10, its letter run being longer), then removable ones, then the CD-ROM; type comes before
    // name, as nvme0n1p1 before sdb shows.
    const std::map<char, std::string> expected = {
        {'A', "/dev/fd0"},  {'C', "/dev/sda1"}, {'D', "/dev/sda2"}, {'E', "/dev/sda10"},
        {'F', "/dev/nvme0n1p1"}, {'G', "/dev/sdb"}, {'H', "/dev/sdb1"}, {'I', "/dev/sr0"},
    };
    EXPECT_EQ(letters, expected);

    // The same devices in another order give the same letters.
    std::vector<TBlockDevice> reversed(devices.rbegin(), devices.rend());
    std::map<char, std::string> again;
    for (const TDriveEntry& e : AssignDriveLetters({}, reversed))
        again[e.Letter] = e.Path;
    EXPECT_EQ(again, expected);

    // Pinned entries keep their letters, the later one for a letter wins, and a
    // pinned device is not listed twice.
    const std::vector<TDriveEntry> pinned = {
        {'D', "/img/old.img", DriveTypeFixed, false, TDriveOrigin::DriveMap},
        {'D', "/dev/sdb1", DriveTypeRemovable, false, TDriveOrigin::DriveMap},
        {'Z', "/img/card.img", DriveTypeFixed, false, TDriveOrigin::Attached},
    };
    std::map<char, std::string> withMap;
    for (const TDriveEntry& e : AssignDriveLetters(pinned, devices))
        withMap[e.Letter] = e.Path;
    // The later D entry replaces /img/old.img, and /dev/sdb1 under D is not given a second letter;
    // the other devices fill the free letters in the same order, skipping D, and the attached
    // image keeps Z.
    const std::map<char, std::string> expectedWithMap = {
        {'A', "/dev/fd0"},  {'C', "/dev/sda1"}, {'D', "/dev/sdb1"}, {'E', "/dev/sda2"},
        {'F', "/dev/sda10"}, {'G', "/dev/nvme0n1p1"}, {'H', "/dev/sdb"}, {'I', "/dev/sr0"},
        {'Z', "/img/card.img"},
    };
    EXPECT_EQ(withMap, expectedWithMap);
}

TEST(DriveTable, RunsOutOfLettersGracefully)
{
    std::vector<TBlockDevice> devices;
    // 30 fixed devices, more than the 24 letters from C to Z.
    for (int i = 0; i < 30; ++i)
        devices.push_back(TBlockDevice{"sd" + std::to_string(i), "/dev/sd" + std::to_string(i), DriveTypeFixed,
                                       false, false, 1});
    const auto table = AssignDriveLetters({}, devices);
    // The six devices left without a letter are left out of the table.
    ASSERT_EQ(table.size(), 24u); // C..Z; A and B stay for floppies
    EXPECT_EQ(table.front().Letter, 'C');
    EXPECT_EQ(table.back().Letter, 'Z');
    // With C to Z taken, a floppy letter is still offered, A first.
    EXPECT_EQ(FreeDriveLetter(table), 'A');
    std::vector<TDriveEntry> full = table;
    full.push_back({'A', "x", 0, false, TDriveOrigin::Attached});
    full.push_back({'B', "y", 0, false, TDriveOrigin::Attached});
    // 0 means no letter is free.
    EXPECT_EQ(FreeDriveLetter(full), 0);
    // An empty table gives C, the first letter outside the floppy pair.
    EXPECT_EQ(FreeDriveLetter({}), 'C');
}

namespace {

// A sysfs block class folder in miniature: devices/<disk>/<partition> folders
// with attribute files, and class/block/<name> links to them.
class FakeSysfs {
public:
    explicit FakeSysfs(const std::string& root) : root_(root)
    {
        fs::create_directories(root_ + "/class/block");
    }
    std::string ClassBlock() const { return root_ + "/class/block"; }

    // Sizes are in 512-byte sectors; an attribute name may hold a folder, as "device/vendor" does,
    // so its parent folders are made first.
    void Disk(const std::string& name, uint64_t sectors, std::map<std::string, std::string> attributes = {})
    {
        const std::string dir = root_ + "/devices/" + name;
        fs::create_directories(dir);
        Write(dir + "/size", std::to_string(sectors));
        for (const auto& [file, value] : attributes) {
            fs::create_directories(fs::path(dir + "/" + file).parent_path());
            Write(dir + "/" + file, value);
        }
        // The relative link resolves from root/class/block back to root/devices/<name>, as a sysfs
        // class link does.
        fs::create_directory_symlink("../../devices/" + name, root_ + "/class/block/" + name);
    }
    void Partition(const std::string& disk, const std::string& name, uint64_t sectors)
    {
        const std::string dir = root_ + "/devices/" + disk + "/" + name;
        fs::create_directories(dir);
        Write(dir + "/size", std::to_string(sectors));
        Write(dir + "/partition", "1");
        // Two levels up from root/class/block is root, so the link leads to the partition folder
        // inside its disk's folder.
        fs::create_directory_symlink("../../devices/" + disk + "/" + name, root_ + "/class/block/" + name);
    }

    // An attribute file of the device folder `dir` (under devices/).
    void Attribute(const std::string& dir, const std::string& file, const std::string& value)
    {
        fs::create_directories(fs::path(root_ + "/devices/" + dir + "/" + file).parent_path());
        Write(root_ + "/devices/" + dir + "/" + file, value);
    }
    // Device `upper` (under devices/virtual/) is made of device `lower` (under devices/), as
    // a device-mapper or RAID device is.
    void Slave(const std::string& upper, const std::string& lower)
    {
        fs::create_directories(root_ + "/devices/virtual/" + upper + "/slaves");
        // Three levels up from virtual/<upper>/slaves is root/devices, so the link, named after
        // lower's last part, leads to the lower device's folder.
        fs::create_directory_symlink("../../../" + lower, root_ + "/devices/virtual/" + upper + "/slaves/" +
                                                          fs::path(lower).filename().string());
    }
    void Virtual(const std::string& name, uint64_t sectors, const std::string& number)
    {
        const std::string dir = root_ + "/devices/virtual/" + name;
        fs::create_directories(dir);
        Write(dir + "/size", std::to_string(sectors));
        // The device number as "major:minor", which the system-disk cases match against.
        Write(dir + "/dev", number);
        fs::create_directory_symlink("../../devices/virtual/" + name, root_ + "/class/block/" + name);
    }

private:
    // Each value gets the newline sysfs files end with; ASSERT_TRUE in a void helper leaves only
    // this helper, but still fails the test.
    static void Write(const std::string& path, const std::string& text) { ASSERT_TRUE(WriteFileText(path, text + "\n")); }
    std::string root_;
};

} // namespace

TEST(BlockDevices, ListsWhatCanHoldAMedium)
{
    TempDir dir;
    FakeSysfs sys(dir.Path());
    // Rules traced below: a disk with partitions is listed whole only if it counts as removable;
    // one with no sectors only if removable or optical; a loop device only with a non-empty
    // backing file; zram, ram and hidden devices are not listed.
    sys.Disk("sda", 1000, {{"removable", "0"}});
    sys.Partition("sda", "sda1", 400);
    sys.Partition("sda", "sda2", 600);
    // A card: listed whole and by partition, with the reader's names padded as SCSI pads them.
    sys.Disk("sdb", 500, {{"removable", "1"}, {"device/vendor", "Generic "}, {"device/model", "STORAGE DEVICE  "}});
    sys.Partition("sdb", "sdb1", 499);
    sys.Disk("sdc", 800, {{"removable", "0"}}); // no partitions: listed whole
    sys.Disk("sdd", 0, {{"removable", "1"}});   // a card reader without a card
    sys.Disk("loop0", 0, {});                   // unused loop device
    sys.Disk("loop1", 100, {{"loop/backing_file", "/home/me/card.img"}});
    sys.Disk("loop2", 100, {{"loop/backing_file", ""}});
    sys.Disk("zram0", 4000, {});
    sys.Disk("ram0", 0, {});
    // device/type 5 makes it a CD-ROM, listed even with no medium.
    sys.Disk("sr0", 0, {{"removable", "1"}, {"device/type", "5"}});
    // device/type "SD" makes the card removable although its removable flag is 0, so it is listed
    // whole beside its partition.
    sys.Disk("mmcblk0", 300, {{"removable", "0"}, {"device/type", "SD"}});
    sys.Partition("mmcblk0", "mmcblk0p1", 299);
    sys.Disk("nbd0", 50, {});
    sys.Disk("fd0", 2880, {{"removable", "1"}});
    sys.Disk("nvme0n1", 900, {{"hidden", "1"}});
    // The "!" in the sysfs name becomes "/" in the /dev path, as checked below.
    sys.Disk("cciss!c0d0", 700, {});

    struct Expected {
        uint32_t type;
        bool floppy;
        uint64_t size;
    };
    // Bytes are sectors times 512: 400 sectors give 204800.
    const std::map<std::string, Expected> expected = {
        {"sda1", {DriveTypeFixed, false, 400 * 512}},
        {"sda2", {DriveTypeFixed, false, 600 * 512}},
        {"sdb", {DriveTypeRemovable, false, 500 * 512}},
        {"sdb1", {DriveTypeRemovable, false, 499 * 512}},
        {"sdc", {DriveTypeFixed, false, 800 * 512}},
        {"sdd", {DriveTypeRemovable, false, 0}},
        {"loop1", {DriveTypeFixed, false, 100 * 512}},
        {"sr0", {DriveTypeCDROM, false, 0}},
        {"mmcblk0", {DriveTypeRemovable, false, 300 * 512}},
        {"mmcblk0p1", {DriveTypeRemovable, false, 299 * 512}},
        {"nbd0", {DriveTypeRemote, false, 50 * 512}},
        {"fd0", {DriveTypeRemovable, true, 2880 * 512}},
        {"cciss!c0d0", {DriveTypeFixed, false, 700 * 512}},
    };
    const auto devices = ListBlockDevices(sys.ClassBlock(), "/dev");
    std::map<std::string, TBlockDevice> found;
    for (const TBlockDevice& d : devices)
        found[d.Name] = d;
    std::vector<std::string> names;
    for (const auto& [name, d] : found)
        names.push_back(name);
    std::vector<std::string> expectedNames;
    for (const auto& [name, e] : expected)
        expectedNames.push_back(name);
    // Map keys come out sorted, so this compares the names as exact sets: none missing, none
    // extra.
    ASSERT_EQ(names, expectedNames);
    for (const auto& [name, e] : expected) {
        EXPECT_EQ(found[name].DriveType, e.type) << name;
        EXPECT_EQ(found[name].Floppy, e.floppy) << name;
        EXPECT_EQ(found[name].Size, e.size) << name;
    }
    EXPECT_EQ(found["sdb1"].Path, "/dev/sdb1");
    EXPECT_TRUE(found["sdb1"].Partition);
    EXPECT_FALSE(found["sdb"].Partition);
    EXPECT_EQ(found["cciss!c0d0"].Path, "/dev/cciss/c0d0");
    // A partition names the device it lies on.
    for (const char* name : {"sdb", "sdb1"}) {
        // Trailing padding is trimmed from both names.
        EXPECT_EQ(found[name].Vendor, "Generic") << name;
        EXPECT_EQ(found[name].Model, "STORAGE DEVICE") << name;
    }
    // sda has no device/model, so its partition has no model either.
    EXPECT_EQ(found["sda1"].Model, "");
}

// What the drive list shows of a device besides its size: the card's own
// name (an SD card has no SCSI model), the label udev lists, and whether it
// lies on the disk the system runs from, also under device mapper.
TEST(BlockDevices, NamesLabelsAndTheSystemDisk)
{
    TempDir dir;
    FakeSysfs sys(dir.Path() + "/sys");
    sys.Disk("nvme0n1", 1000, {{"removable", "0"}, {"device/model", "Samsung SSD 980"}});
    sys.Partition("nvme0n1", "nvme0n1p1", 100);
    sys.Partition("nvme0n1", "nvme0n1p2", 900);
    sys.Attribute("nvme0n1/nvme0n1p2", "dev", "259:2");
    sys.Disk("sda", 500, {{"removable", "0"}});
    sys.Partition("sda", "sda1", 500);
    sys.Attribute("sda/sda1", "dev", "8:1");
    sys.Disk("mmcblk0", 300, {{"removable", "0"}, {"device/type", "SD"}, {"device/name", "SD32G"}});
    sys.Partition("mmcblk0", "mmcblk0p1", 299);
    // The root file system on an encrypted volume on nvme0n1p2.
    sys.Virtual("dm-0", 890, "254:0");
    sys.Slave("dm-0", "nvme0n1/nvme0n1p2");
    const std::string dev = dir.Path() + "/dev";
    fs::create_directories(dev + "/disk/by-label");
    // udev writes a blank in a label as \x20 in the link name; the listing gives it back as "CANON
    // EOS".
    fs::create_symlink("../../mmcblk0p1", dev + "/disk/by-label/CANON\\x20EOS");
    fs::create_symlink("../../sda1", dev + "/disk/by-label/Backup");

    struct Case {
        const char* what;
        std::string systemDevice;
        std::set<std::string> system;
    };
    // With root on dm-0, dm-0 is marked, nvme0n1p2 through its slaves link, and nvme0n1p1 as a
    // partition of the same disk; a number matching no listed device, or none at all, marks
    // nothing.
    const std::vector<Case> cases = {
        {"root on device mapper over a partition", "254:0", {"dm-0", "nvme0n1p1", "nvme0n1p2"}},
        {"root on a partition", "8:1", {"sda1"}},
        {"root on a device not listed", "0:35", {}},
        {"root not known", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, TBlockDevice> found;
        for (const TBlockDevice& d : ListBlockDevices(sys.ClassBlock(), dev, c.systemDevice))
            found[d.Name] = d;
        std::set<std::string> system;
        for (const auto& [name, d] : found)
            if (d.SystemDisk)
                system.insert(name);
        EXPECT_EQ(system, c.system);
        // Names and labels do not depend on the system device, so every case checks them.
        EXPECT_EQ(found["mmcblk0p1"].Model, "SD32G");
        EXPECT_EQ(found["mmcblk0p1"].Label, "CANON EOS");
        EXPECT_EQ(found["sda1"].Label, "Backup");
        EXPECT_EQ(found["nvme0n1p2"].Model, "Samsung SSD 980");
        // A partition takes its disk's model, but a label only from its own by-label link.
        EXPECT_EQ(found["nvme0n1p2"].Label, "");
    }
    // Reads the real system, not the fake tree.
    EXPECT_FALSE(SystemDeviceNumber().empty()); // "/" lies on some device
}
