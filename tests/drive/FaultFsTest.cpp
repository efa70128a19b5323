// SPDX-License-Identifier: GPL-3.0-or-later
// The fault injector the media tests rely on: its faults must be exactly the
// ones asked for, and the image behind it must stay untouched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "fakes/FakeDriveSystem.h"
#include "support/FaultFs.h"
#include "support/TempDir.h"

namespace {

constexpr size_t Sectors = 256;

class FaultFsTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string image = dir.File("card.img");
    std::vector<uint8_t> bytes = FakeDriveSystem::PatternBytes(Sectors * 512, 3);

    void SetUp() override
    {
        ASSERT_TRUE(WriteFileText(image, std::string(bytes.begin(), bytes.end())));
    }
    void TearDown() override
    {
        const std::string after = ReadFileText(image);
        EXPECT_TRUE(after == std::string(bytes.begin(), bytes.end())) << "the image behind the mount changed";
    }

    // pread of `count` bytes at `offset`: the bytes, or the errno as a negative count.
    static ssize_t ReadAt(int fd, uint64_t offset, size_t count, std::vector<uint8_t>& out)
    {
        out.assign(count, 0);
        const ssize_t n = pread(fd, out.data(), count, static_cast<off_t>(offset));
        return n < 0 ? -errno : n;
    }
};

TEST_F(FaultFsTest, OnlyRequestsTouchingABadSectorFail)
{
    FaultFs fs(image, {9, 100, 255});
    if (!fs.Mounted())
        GTEST_SKIP() << fs.Why();
    const int fd = open(fs.ImagePath().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct Case {
        uint64_t offset;
        size_t count;
        ssize_t result; // bytes, or -errno
    };
    const Case cases[] = {
        {8 * 512, 512, 512},       // next to a bad sector
        {10 * 512, 512, 512},      // the other side
        {9 * 512, 512, -EIO},      // the bad sector
        {9 * 512 + 511, 1, -EIO},  // its last byte
        {0, 4096, 4096},           // sectors 0..7
        {4096, 4096, -EIO},        // sectors 8..15 hold one bad sector
        {101 * 512, 512 * 154, 512 * 154}, // 101..254
        {254 * 512, 1024, -EIO},   // the last sector is bad
        {256 * 512, 512, 0},       // past the end
    };
    std::vector<uint8_t> out;
    for (const Case& c : cases) {
        const ssize_t n = ReadAt(fd, c.offset, c.count, out);
        EXPECT_EQ(n, c.result) << "offset " << c.offset << " count " << c.count;
        if (n > 0) {
            EXPECT_EQ(0, std::memcmp(out.data(), bytes.data() + c.offset, static_cast<size_t>(n))) << c.offset;
        }
    }
    // Sectors are added and healed while mounted; a wrong command is refused.
    EXPECT_TRUE(fs.Command("bad 3"));
    EXPECT_EQ(ReadAt(fd, 3 * 512, 512, out), -EIO);
    EXPECT_TRUE(fs.Command("heal"));
    EXPECT_EQ(ReadAt(fd, 9 * 512, 512, out), 512);
    EXPECT_FALSE(fs.Command("bad x"));
    EXPECT_FALSE(fs.Command("explode"));
    // Writing the medium is refused.
    EXPECT_LT(open(fs.ImagePath().c_str(), O_RDWR), 0);
    close(fd);
}

TEST_F(FaultFsTest, APulledOrShrunkMediumAndItsReturn)
{
    FaultFs fs(image);
    if (!fs.Mounted())
        GTEST_SKIP() << fs.Why();
    const int fd = open(fs.ImagePath().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto length = [&] {
        struct stat st {};
        EXPECT_EQ(fstat(fd, &st), 0);
        return st.st_size;
    };
    std::vector<uint8_t> out;
    EXPECT_EQ(length(), static_cast<off_t>(Sectors * 512));

    ASSERT_TRUE(fs.Command("shrink 65536"));
    EXPECT_EQ(length(), 65536);
    EXPECT_EQ(ReadAt(fd, 65536 - 512, 1024, out), 512);
    EXPECT_EQ(ReadAt(fd, 65536, 512, out), 0);

    ASSERT_TRUE(fs.Command("back\ngone-at 200"));
    EXPECT_EQ(ReadAt(fd, 199 * 512, 512, out), 512);
    EXPECT_EQ(ReadAt(fd, 199 * 512, 1024, out), -ENXIO); // reaches 200: pulled
    EXPECT_EQ(ReadAt(fd, 0, 512, out), -ENXIO);           // and stays pulled
    EXPECT_EQ(length(), 0);

    ASSERT_TRUE(fs.Command("back\ngone eio"));
    EXPECT_EQ(ReadAt(fd, 0, 512, out), -EIO);
    ASSERT_TRUE(fs.Command("back"));
    EXPECT_EQ(ReadAt(fd, 0, 512, out), 512);
    EXPECT_EQ(length(), static_cast<off_t>(Sectors * 512));
    close(fd);
}

TEST_F(FaultFsTest, DestinationWritesFailOnDemand)
{
    FaultFs fs(image);
    if (!fs.Mounted())
        GTEST_SKIP() << fs.Why();
    ASSERT_EQ(mkdir((fs.DestPath() + "/out").c_str(), 0755), 0);
    const std::string file = fs.DestPath() + "/out/f.bin";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(1000, 'x');
    auto write1 = [&] {
        const ssize_t n = write(fd, block.data(), block.size());
        return n < 0 ? -errno : n;
    };

    // Flaky: the 2nd write call from now fails, the others go through.
    ASSERT_TRUE(fs.Command("flaky 2"));
    EXPECT_EQ(write1(), 1000);
    EXPECT_EQ(write1(), -EIO);
    EXPECT_EQ(write1(), 1000);

    // Full: 2500 more bytes fit, the write that crosses is cut, then ENOSPC.
    ASSERT_TRUE(fs.Command("roomy\nfull 2500"));
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(fs.DestPath().c_str(), &vfs), 0);
    EXPECT_EQ(uint64_t{vfs.f_bavail} * vfs.f_frsize, 2500 / vfs.f_frsize * vfs.f_frsize);
    EXPECT_EQ(write1(), 1000);
    EXPECT_EQ(write1(), 1000);
    EXPECT_EQ(write1(), 500);
    EXPECT_EQ(write1(), -ENOSPC);
    close(fd);

    // What did go through is in the real folder, in order.
    EXPECT_EQ(ReadFileText(fs.RealDestFolder() + "/out/f.bin").size(), 1000u * 4 + 500);
    ASSERT_TRUE(fs.Command("roomy"));
    EXPECT_TRUE(WriteFileText(fs.DestPath() + "/out/g.bin", "after"));
    EXPECT_EQ(ReadFileText(fs.RealDestFolder() + "/out/g.bin"), "after");
}

} // namespace
