// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a medium with bad sectors through the system's own drive access:
// an image file served by the FUSE fault injector, and a read-only loop device
// over that file. A buffered read of a block device fails a whole page for one
// bad sector; the drive layer must still deliver every good sector, alone and
// in runs that avoid the bad ones, and fail exactly the bad ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "drive/IORoutines.h"
#include "fakes/FakeDriveSystem.h"
#include "support/FaultFs.h"
#include "support/TempDir.h"

namespace {

constexpr uint64_t Sectors = 2048;
// 9 and 15 share a page with good sectors 8 and 10..14; 100 and 101 are
// neighbours; 2046 leaves one good sector at the end.
const std::set<uint64_t> Bad = {9, 15, 100, 101, 777, 2046};

enum class Source { ImageFile, LoopDevice };

class FailingMedium : public ::testing::TestWithParam<Source> {
protected:
    TempDir dir;
    std::string image = dir.File("card.img");
    std::vector<uint8_t> bytes = FakeDriveSystem::PatternBytes(Sectors * 512, 11);
    std::unique_ptr<FaultFs> fs;
    std::string loop;
    uint8_t drive = 0;

    void SetUp() override
    {
        ASSERT_TRUE(WriteFileText(image, std::string(bytes.begin(), bytes.end())));
        fs = std::make_unique<FaultFs>(image, std::vector<uint64_t>(Bad.begin(), Bad.end()));
        if (!fs->Mounted())
            GTEST_SKIP() << fs->Why();
        std::string path = fs->ImagePath();
        if (GetParam() == Source::LoopDevice) {
            int status = 0;
            const std::string out =
                RunShell("losetup --find --show --read-only --direct-io=off " + ShellQuote(path), status);
            if (status != 0 || out.rfind("/dev/loop", 0) != 0)
                GTEST_SKIP() << "cannot attach a loop device over the FUSE file (needs root): " << out;
            loop = path = out;
            const std::string name = loop.substr(5);
            ASSERT_EQ(ReadFileText("/sys/block/" + name + "/ro"), "1\n") << "the loop device is not read-only";
            ASSERT_EQ(ReadFileText("/sys/block/" + name + "/loop/dio"), "0\n")
                << "the loop device reads its file with direct I/O";
        }
        SetDriveSystem(nullptr);
        InitializeIORoutines();
        drive = AttachDrivePath(path);
        ASSERT_NE(drive, 0) << "no drive letter for " << path;
    }

    void TearDown() override
    {
        FinalizeIORoutines(); // closes the volume, so that the mount can go
        if (!loop.empty()) {
            int status = 0;
            const std::string out = RunShell("losetup -d " + ShellQuote(loop), status);
            EXPECT_EQ(status, 0) << "could not detach " << loop << ": " << out;
        }
        fs.reset();
        EXPECT_TRUE(ReadFileText(image) == std::string(bytes.begin(), bytes.end())) << "the image changed";
    }

    bool Matches(uint64_t first, uint64_t count, const std::vector<uint8_t>& buffer) const
    {
        return std::memcmp(buffer.data(), bytes.data() + first * 512, count * 512) == 0;
    }
};

TEST_P(FailingMedium, EveryGoodSectorReadsItsBytesAndOnlyBadOnesFail)
{
    TDriveGeometry g;
    ASSERT_TRUE(GetDriveGeometry(drive, g));
    ASSERT_EQ(g.BytesPerSector, 512u);
    ASSERT_EQ(g.TotalSectors, Sectors);

    std::vector<uint8_t> buffer(512);
    for (uint64_t s = 0; s < Sectors; ++s) {
        const bool bad = Bad.count(s) != 0;
        ASSERT_EQ(ReadSectors(drive, s, 1, buffer.data()), !bad) << "sector " << s;
        if (bad) {
            const TReadFailure failure = DriveSystem().LastReadFailure();
            EXPECT_EQ(failure.Kind, TReadFailureKind::BadSector) << "sector " << s << ": " << failure.Text;
            EXPECT_EQ(failure.Offset, s * 512);
        } else {
            ASSERT_TRUE(Matches(s, 1, buffer)) << "sector " << s;
        }
    }
}

TEST_P(FailingMedium, RunsBetweenBadSectorsReadWholeAndInPieces)
{
    std::vector<uint8_t> buffer(Sectors * 512);
    uint64_t runStart = 0;
    std::vector<std::pair<uint64_t, uint64_t>> runs; // first, count
    for (uint64_t s = 0; s <= Sectors; ++s) {
        if (s == Sectors || Bad.count(s)) {
            if (s > runStart)
                runs.emplace_back(runStart, s - runStart);
            runStart = s + 1;
        }
    }
    ASSERT_EQ(runs.size(), 6u);
    for (const auto& [first, count] : runs) {
        ASSERT_TRUE(ReadSectors(drive, first, static_cast<uint16_t>(count), buffer.data())) << first << "+" << count;
        EXPECT_TRUE(Matches(first, count, buffer)) << first << "+" << count;
        for (uint64_t s = first; s < first + count; s += 7) {
            const uint64_t n = std::min<uint64_t>(7, first + count - s);
            ASSERT_TRUE(ReadSectors(drive, s, static_cast<uint16_t>(n), buffer.data())) << s << "+" << n;
            EXPECT_TRUE(Matches(s, n, buffer)) << s << "+" << n;
        }
    }

    // A run that holds bad sectors fails and names the first of them; the
    // good sectors before it are in the buffer.
    struct Case {
        uint64_t first, count, firstBad;
    };
    for (const Case c : {Case{2, 14, 9}, Case{10, 6, 15}, Case{96, 8, 100}, Case{500, 600, 777}}) {
        std::fill(buffer.begin(), buffer.end(), 0);
        EXPECT_FALSE(ReadSectors(drive, c.first, static_cast<uint16_t>(c.count), buffer.data())) << c.first;
        const TReadFailure failure = DriveSystem().LastReadFailure();
        EXPECT_EQ(failure.Kind, TReadFailureKind::BadSector) << c.first << ": " << failure.Text;
        EXPECT_EQ(failure.Offset, c.firstBad * 512) << c.first;
        EXPECT_TRUE(Matches(c.first, c.firstBad - c.first, buffer)) << c.first;
    }

    // The end of the volume is not a bad sector.
    EXPECT_TRUE(ReadSectors(drive, Sectors - 1, 1, buffer.data()));
    EXPECT_FALSE(ReadSectors(drive, Sectors - 1, 2, buffer.data()));
    EXPECT_EQ(DriveSystem().LastReadFailure().Kind, TReadFailureKind::EndOfVolume);
    EXPECT_EQ(DriveSystem().LastReadFailure().Offset, Sectors * 512);
}

INSTANTIATE_TEST_SUITE_P(Sources, FailingMedium, ::testing::Values(Source::ImageFile, Source::LoopDevice),
                         [](const auto& info) {
                             return std::string(info.param == Source::ImageFile ? "ImageFile" : "LoopDevice");
                         });

// A medium that is pulled or shrinks while it is read: the reads tell it
// apart from a bad sector, and the fresh length shows it.
class VanishingMedium : public FailingMedium {};

TEST_P(VanishingMedium, PulledAndShrunkMediaAreToldApartFromBadSectors)
{
    std::vector<uint8_t> buffer(64 * 512);
    uint64_t length = 0;
    ASSERT_TRUE(ReadSectors(drive, 0, 8, buffer.data()));
    ASSERT_TRUE(DriveSystem().QueryDiskLength(VolumeHandle, length));
    EXPECT_EQ(length, Sectors * 512);

    // Shrunk to 1000 sectors: reads past them end early, and the length says so.
    ASSERT_TRUE(fs->Command("shrink 512000"));
    EXPECT_TRUE(ReadSectors(drive, 999, 1, buffer.data()));
    EXPECT_FALSE(ReadSectors(drive, 1500, 1, buffer.data()));
    EXPECT_EQ(DriveSystem().LastReadFailure().Kind, TReadFailureKind::MediumGone);
    ASSERT_TRUE(DriveSystem().QueryDiskLength(VolumeHandle, length));
    EXPECT_EQ(length, 512000u);

    // Pulled when the reader reaches sector 1200.
    ASSERT_TRUE(fs->Command("back\ngone-at 1200"));
    uint64_t s = 1024;
    while (s < Sectors && ReadSectors(drive, s, 64, buffer.data()))
        s += 64;
    EXPECT_EQ(s, 1152u); // the chunk 1152..1215 reaches 1200
    const TReadFailure failure = DriveSystem().LastReadFailure();
    EXPECT_EQ(failure.Kind, TReadFailureKind::MediumGone) << failure.Text;
    EXPECT_EQ(failure.Error, ENXIO);
    EXPECT_FALSE(ReadSectors(drive, 0, 1, buffer.data())); // and stays pulled
    EXPECT_EQ(DriveSystem().LastReadFailure().Kind, TReadFailureKind::MediumGone);
    ASSERT_TRUE(DriveSystem().QueryDiskLength(VolumeHandle, length));
    EXPECT_EQ(length, 0u);

    // Pulled with EIO, as some readers report it: the zero length tells.
    ASSERT_TRUE(fs->Command("back\ngone eio"));
    EXPECT_FALSE(ReadSectors(drive, 0, 1, buffer.data()));
    EXPECT_EQ(DriveSystem().LastReadFailure().Kind, TReadFailureKind::MediumGone);
    EXPECT_EQ(DriveSystem().LastReadFailure().Error, EIO);

    // Back in place, it reads again.
    ASSERT_TRUE(fs->Command("back"));
    ASSERT_TRUE(ReadSectors(drive, 0, 8, buffer.data()));
    EXPECT_TRUE(Matches(0, 8, buffer));
    EXPECT_EQ(DriveSystem().LastReadFailure().Kind, TReadFailureKind::None);
}

// Through a loop device the kernel fixes the length at attach time and turns
// every failure into EIO, so only the image file itself can show a pulled medium.
INSTANTIATE_TEST_SUITE_P(Sources, VanishingMedium, ::testing::Values(Source::ImageFile),
                         [](const auto&) { return std::string("ImageFile"); });

} // namespace
