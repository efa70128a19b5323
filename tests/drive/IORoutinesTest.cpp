// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "drive/IORoutines.h"
#include "fakes/FakeDriveSystem.h"

namespace {

// Drive numbers start at 1 for A, as the DriveNumbers test below checks, so E is 5 and F is 6.
const uint8_t E = 5; // drive numbers
const uint8_t F = 6;

// A geometry record whose every field shows whether it was written.
TDriveGeometry Sentinel()
{
    // 77 is the same in every field, so any field still holding 77 after a call was not written by
    // that call.
    TDriveGeometry g;
    g.MediaKind = 77;
    g.Removable = 77;
    g.Cylinders = 77;
    g.TracksPerCylinder = 77;
    g.SectorsPerTrack = 77;
    g.BytesPerSector = 77;
    g.TotalSectors = 77;
    return g;
}

bool SameRecord(const TDriveGeometry& a, const TDriveGeometry& b)
{
    // Compares all seven fields of the record.
    return a.MediaKind == b.MediaKind && a.Removable == b.Removable && a.Cylinders == b.Cylinders &&
           a.TracksPerCylinder == b.TracksPerCylinder && a.SectorsPerTrack == b.SectorsPerTrack &&
           a.BytesPerSector == b.BytesPerSector && a.TotalSectors == b.TotalSectors;
}

} // namespace

// ---- Start-up ----

TEST(IORoutinesStartup, ChoosesTheFamilyFromTheVersion)
{
    struct Case {
        uint32_t platform, major, minor;
        const char* csd;
        bool nt, fat32;
    };
    // NT platforms never count as FAT32. On the 9x platform, version 4.0 counts only when the
    // service string, with spaces trimmed, is exactly "B"; 4.10 and 4.90 always count. Version
    // 3.95 and platform 0 count as neither family.
    const Case cases[] = {
        {PlatformWin32NT, 5, 1, "Service Pack 3", true, false},
        {PlatformWin32NT, 4, 10, "", true, false},
        {PlatformWin32Windows, 4, 0, "", false, false},   // Windows 95
        {PlatformWin32Windows, 4, 0, " B ", false, true}, // Windows 95 OSR2
        {PlatformWin32Windows, 4, 0, "B", false, true},
        {PlatformWin32Windows, 4, 0, "C", false, false},
        {PlatformWin32Windows, 4, 0, "BB", false, false},
        {PlatformWin32Windows, 4, 10, "", false, true},   // Windows 98
        {PlatformWin32Windows, 4, 90, "", false, true},   // Windows Me
        {PlatformWin32Windows, 3, 95, "", false, false},
        {0, 4, 10, "", false, false},
    };
    for (const Case& c : cases) {
        // Each case gets a new fake and scope, because the family is detected when the scope
        // starts, and the flags are read right after that.
        FakeDriveSystem fake;
        fake.Version = TOsVersionInfo{c.major, c.minor, 0, c.platform, c.csd};
        ScopedDriveSystem use(fake);
        SCOPED_TRACE(std::to_string(c.platform) + " " + std::to_string(c.major) + "." + std::to_string(c.minor) +
                     " '" + c.csd + "'");
        EXPECT_EQ(IsWindowsNT, c.nt);
        EXPECT_EQ(IsWin9xFat32, c.fat32);
        // VWIN32 is opened exactly on the 9x family.
        EXPECT_EQ(fake.VWin32Opens, c.nt ? 0 : 1);
        EXPECT_EQ(VWin32Handle != InvalidDriveHandle, !c.nt);
    }
}

// A failed version query gives neither flag, yet VWIN32 is still opened, just as on the 9x family.
TEST(IORoutinesStartup, AFailedVersionQueryIsNeitherFamilyAndOpensVWin32)
{
    FakeDriveSystem fake;
    fake.VersionFails = true;
    ScopedDriveSystem use(fake);
    EXPECT_FALSE(IsWindowsNT);
    EXPECT_FALSE(IsWin9xFat32);
    EXPECT_EQ(fake.VWin32Opens, 1);
}

TEST(IORoutinesStartup, MissingVWin32WarnsOnceAndEveryCallFails)
{
    FakeDriveSystem fake;
    fake.Version = TOsVersionInfo{4, 10, 0, PlatformWin32Windows, ""};
    fake.VWin32Present = false;
    fake.AddDisk('E', FakeDriveSystem::PatternBytes(512 * 64));
    ScopedDriveSystem use(fake);
    // The warning is raised when the scope starts, with this text and the caption "Error".
    ASSERT_EQ(fake.Warnings.size(), 1u);
    EXPECT_EQ(fake.Warnings[0].first, "Error loading \"VWIN32.VXD (INT25/26)\"");
    EXPECT_EQ(fake.Warnings[0].second, "Error");

    TDriveGeometry g;
    EXPECT_FALSE(GetDriveGeometry(E, g));
    std::vector<uint8_t> buffer(512);
    EXPECT_FALSE(ReadSectors(E, 0, 1, buffer.data()));
    // Clearing the flag makes the second read go through the other 9x read method, so both methods
    // are checked without VWIN32.
    IsWin9xFat32 = false; // the INT 25h method too
    EXPECT_FALSE(ReadSectors(E, 0, 1, buffer.data()));
    // The warning count is still 1 after the failed calls, so they do not warn again.
    EXPECT_EQ(fake.Warnings.size(), 1u);
}

TEST(IORoutinesStartup, FinalizeClosesTheHandlesOfTheFamily)
{
    {
        FakeDriveSystem fake;
        fake.AddDisk('E', FakeDriveSystem::PatternBytes(512 * 8));
        ScopedDriveSystem use(fake);
        std::vector<uint8_t> buffer(512);
        ASSERT_TRUE(ReadSectors(E, 0, 1, buffer.data()));
        // The read leaves only its cached volume handle open; the geometry query's own handle is
        // already closed.
        EXPECT_EQ(fake.OpenHandles(), 1u); // the cached volume handle
        FinalizeIORoutines();
        EXPECT_EQ(fake.OpenHandles(), 0u);
        // After finalizing, the cached handle variable is set back to InvalidDriveHandle, not just
        // closed.
        EXPECT_EQ(VolumeHandle, InvalidDriveHandle);
    }
    {
        FakeDriveSystem fake;
        fake.Version = TOsVersionInfo{4, 10, 0, PlatformWin32Windows, ""};
        ScopedDriveSystem use(fake);
        // On the 9x family, the VWIN32 handle is the only one open before any read.
        EXPECT_EQ(fake.OpenHandles(), 1u); // VWIN32
        FinalizeIORoutines();
        EXPECT_EQ(fake.OpenHandles(), 0u);
        EXPECT_EQ(VWin32Handle, InvalidDriveHandle);
    }
}

// ---- Geometry, NT family ----

class NTGeometry : public ::testing::Test {
protected:
    FakeDriveSystem fake;
    // 20000 sectors is not a whole number of 255 × 63 cylinders, which the first test relies on.
    void SetUp() override { fake.AddDisk('E', FakeDriveSystem::PatternBytes(512 * 20000)); }
};

TEST_F(NTGeometry, FixedDiskGivesItsExactSectorCount)
{
    ScopedDriveSystem use(fake);
    TDriveGeometry g = Sentinel();
    ASSERT_TRUE(GetDriveGeometry(E, g));
    EXPECT_EQ(g.MediaKind, mkFixed);
    EXPECT_EQ(g.Removable, 0);
    // 20000 / 16065 = 1 whole cylinder, with 3935 sectors left over.
    EXPECT_EQ(g.Cylinders, 1u); // 20000 / (255 * 63)
    EXPECT_EQ(g.TracksPerCylinder, 255u);
    EXPECT_EQ(g.SectorsPerTrack, 63u);
    EXPECT_EQ(g.BytesPerSector, 512u);
    // The cylinder product (16065) would drop the last 3935 sectors.
    EXPECT_EQ(g.TotalSectors, 20000u);
    // A short-lived handle without data access, closed again.
    ASSERT_EQ(fake.Opens.size(), 1u);
    // One open without data access shows that the geometry query opens its own handle and closes
    // it again.
    EXPECT_EQ(fake.Opens[0].Access, TVolumeAccess::QueryOnly);
    EXPECT_EQ(fake.OpenHandles(), 0u);
}

TEST_F(NTGeometry, SectorCountsPastThirtyTwoBitsAreKept)
{
    // A 4 TB disk: 7,814,037,168 sectors of 512 bytes. Its length is reported
    // by the geometry request only (the fake has no data for it).
    FakeVolume& disk = fake.AddDisk('F', {});
    // With the length query failing, the count must come from the cylinder product: 486401 × 16065
    // = 7,814,032,065. That is above UINT32_MAX, so it only survives if kept in 64 bits.
    disk.LengthFails = true;
    disk.Geometry.Cylinders = 486401;
    disk.Geometry.TracksPerCylinder = 255;
    disk.Geometry.SectorsPerTrack = 63;
    ScopedDriveSystem use(fake);
    TDriveGeometry g;
    ASSERT_TRUE(GetDriveGeometry(F, g));
    EXPECT_EQ(g.TotalSectors, uint64_t{486401} * 255 * 63);
    EXPECT_GT(g.TotalSectors, uint64_t{UINT32_MAX});
}

TEST_F(NTGeometry, WithoutALengthTheCylinderProductIsUsed)
{
    // With no length, the total is one cylinder of the fake geometry: 255 × 63 = 16065.
    fake.Volume('E').LengthFails = true;
    ScopedDriveSystem use(fake);
    TDriveGeometry g;
    ASSERT_TRUE(GetDriveGeometry(E, g));
    EXPECT_EQ(g.TotalSectors, 255u * 63u);
}

TEST_F(NTGeometry, MediaTypesMapToKinds)
{
    struct Case {
        uint32_t mediaType;
        uint16_t kind;
        uint16_t removable;
    };
    // Of the tested values, 1 to 10 and 13 to 22 are floppies, 11 is removable and 12 is fixed.
    // For 23 and 40, Removable is 0 and the kind keeps the sentinel.
    const Case cases[] = {
        {0, mkUnknown, 0},  {1, mkFloppy, 1},  {10, mkFloppy, 1}, {11, mkRemovable, 1},
        {12, mkFixed, 0},   {13, mkFloppy, 1}, {22, mkFloppy, 1},
        {23, 77, 0},        {40, 77, 0}, // later media types leave the kind as it was
    };
    for (const Case& c : cases) {
        fake.Volume('E').Geometry.MediaType = c.mediaType;
        ScopedDriveSystem use(fake);
        TDriveGeometry g = Sentinel();
        ASSERT_TRUE(GetDriveGeometry(E, g));
        EXPECT_EQ(g.MediaKind, c.kind) << c.mediaType;
        EXPECT_EQ(g.Removable, c.removable) << c.mediaType;
    }
}

TEST_F(NTGeometry, CDROMAnswersWithoutAGeometryRequest)
{
    fake.AddCDROM('F');
    ScopedDriveSystem use(fake);
    TDriveGeometry g = Sentinel();
    ASSERT_TRUE(GetDriveGeometry(F, g));
    // The expected record is a default one, except for kind, removable and a 2048-byte sector.
    // Every other field the call wrote must match the default.
    TDriveGeometry expected;
    expected.MediaKind = mkCDROM;
    expected.Removable = 1;
    expected.BytesPerSector = 2048;
    EXPECT_TRUE(SameRecord(g, expected));
    // No geometry request and no handle left open: a CD-ROM is answered without touching the
    // device.
    EXPECT_EQ(fake.GeometryRequests, 0);
    EXPECT_EQ(fake.OpenHandles(), 0u);
}

TEST_F(NTGeometry, FailuresLeaveTheRecordUntouched)
{
    // The three ways to fail are a failed open, a failed geometry request, and a letter with no
    // volume, which is F here. Each must leave the sentinel intact and no handle open.
    for (const char* failure : {"open", "geometry", "absent"}) {
        FakeDriveSystem f;
        FakeVolume& v = f.AddDisk('E', FakeDriveSystem::PatternBytes(512 * 100));
        if (std::string(failure) == "open")
            v.OpenFails = true;
        else if (std::string(failure) == "geometry")
            v.GeometryFails = true;
        ScopedDriveSystem use(f);
        const uint8_t drive = std::string(failure) == "absent" ? F : E;
        TDriveGeometry g = Sentinel();
        EXPECT_FALSE(GetDriveGeometry(drive, g)) << failure;
        EXPECT_TRUE(SameRecord(g, Sentinel())) << failure;
        EXPECT_EQ(f.OpenHandles(), 0u) << failure;
    }
}

TEST_F(NTGeometry, DriveNumbersOutsideAToZFail)
{
    ScopedDriveSystem use(fake);
    TDriveGeometry g;
    // 0 and 27 lie outside 1 to 26, and they are refused before any open is made.
    EXPECT_FALSE(GetDriveGeometry(0, g));
    EXPECT_FALSE(GetDriveGeometry(27, g));
    EXPECT_TRUE(fake.Opens.empty());
}

// ---- Sector reader, NT family ----

class NTReader : public ::testing::Test {
protected:
    FakeDriveSystem fake;
    // Different pattern seeds keep the two disks' contents apart, so a read from the wrong drive
    // shows up in the compare.
    std::vector<uint8_t> diskE = FakeDriveSystem::PatternBytes(512 * 3000, 1);
    std::vector<uint8_t> diskF = FakeDriveSystem::PatternBytes(4096 * 300, 2);
    void SetUp() override
    {
        fake.AddDisk('E', diskE);
        // F uses 4096-byte sectors, so offsets and chunk sizes change with the drive.
        fake.AddDisk('F', diskF, 4096);
    }
};

TEST_F(NTReader, ReadsExactlyTheRequestedSectors)
{
    struct Case {
        uint8_t drive;
        uint64_t first;
        uint16_t count;
    };
    // The counts cover single sectors, the 128-sector chunk limit, runs just past it (129 and 17),
    // the last sector, and each whole disk.
    const Case cases[] = {
        {E, 0, 1}, {E, 0, 128}, {E, 1, 129}, {E, 7, 1000}, {E, 2999, 1}, {E, 0, 3000},
        {F, 0, 1}, {F, 3, 16},  {F, 5, 17},  {F, 299, 1}, {F, 0, 300},
    };
    // With UnalignedReads set, the fake accepts reads straight into the caller's buffer, and the
    // test expects a single read. When it is clear, the reads go through the bounce buffer in
    // chunks.
    for (const bool direct : {true, false}) {
        fake.UnalignedReads = direct;
        ScopedDriveSystem use(fake);
        for (const Case& c : cases) {
            const std::vector<uint8_t>& disk = c.drive == E ? diskE : diskF;
            const size_t bps = c.drive == E ? 512 : 4096;
            const size_t bytes = c.count * bps;
            // The 64 bytes of 0xAB after the sectors must survive, which shows no read wrote past
            // count × sector size.
            std::vector<uint8_t> buffer(bytes + 64, 0xAB); // 64 canary bytes after the sectors
            fake.ReadLengths.clear();
            ASSERT_TRUE(ReadSectors(c.drive, c.first, c.count, buffer.data()))
                << int(c.drive) << " " << c.first << " " << c.count;
            EXPECT_EQ(0, std::memcmp(buffer.data(), disk.data() + c.first * bps, bytes));
            EXPECT_EQ(std::vector<uint8_t>(buffer.end() - 64, buffer.end()), std::vector<uint8_t>(64, 0xAB));
            if (direct) {
                EXPECT_EQ(fake.ReadLengths, std::vector<uint32_t>{static_cast<uint32_t>(bytes)});
            } else {
                // Chunks of at most 128 sectors and at most the bounce buffer.
                const size_t chunk = std::min<size_t>(128 * bps, BounceBufferSize);
                EXPECT_EQ(fake.ReadLengths.size(), (bytes + chunk - 1) / chunk);
                for (uint32_t len : fake.ReadLengths)
                    EXPECT_LE(len, chunk);
            }
        }
    }
}

TEST_F(NTReader, KeepsTheVolumeOpenWhileTheDriveStaysTheSame)
{
    ScopedDriveSystem use(fake);
    std::vector<uint8_t> buffer(4096 * 4);
    ASSERT_TRUE(ReadSectors(E, 0, 4, buffer.data()));
    ASSERT_TRUE(ReadSectors(E, 10, 4, buffer.data()));
    // Two reads of E close only one handle, the geometry query's, so the read handle is reused.
    EXPECT_EQ(fake.Closes, 1); // only the geometry query's own handle
    auto readOpens = [&] {
        return std::count_if(fake.Opens.begin(), fake.Opens.end(),
                             [](const auto& o) { return o.Access == TVolumeAccess::Read; });
    };
    EXPECT_EQ(readOpens(), 1);

    ASSERT_TRUE(ReadSectors(F, 0, 4, buffer.data()));
    ASSERT_TRUE(ReadSectors(E, 0, 4, buffer.data()));
    // Switching to F and back to E opens a read handle each time, making 3 read opens. Only one
    // handle stays open, since the previous one is closed on each switch.
    EXPECT_EQ(readOpens(), 3);
    EXPECT_EQ(fake.OpenHandles(), 1u);
    EXPECT_EQ(VolumeDrive, E);
    // The shift is log2 of the sector size: 9 for 512 bytes, and 12 once F's 4096-byte sectors are
    // read.
    EXPECT_EQ(SectorShift, 9);
    ASSERT_TRUE(ReadSectors(F, 0, 1, buffer.data()));
    EXPECT_EQ(SectorShift, 12);
}

TEST_F(NTReader, CountZeroReadsNothingAndSucceeds)
{
    ScopedDriveSystem use(fake);
    uint8_t canary = 0x5A;
    EXPECT_TRUE(ReadSectors(E, 5, 0, &canary));
    // A zero count still makes one read of zero bytes, and the buffer is left as it was.
    EXPECT_EQ(fake.ReadLengths, std::vector<uint32_t>{0});
    EXPECT_EQ(canary, 0x5A);
}

TEST_F(NTReader, ShortOrFailedReadsFailWithWhatCameBeforeInPlace)
{
    for (const bool shortRead : {true, false}) {
        for (const bool direct : {true, false}) {
            SCOPED_TRACE(std::string(shortRead ? "short" : "failed") + (direct ? ", direct" : ", bounced"));
            FakeDriveSystem f;
            f.UnalignedReads = direct;
            FakeVolume& v = f.AddDisk('E', diskE);
            // Straight into the caller's buffer the run is one read; through
            // the bounce buffer it is chunks of 128 sectors: fail the second.
            (shortRead ? v.ShortRead : v.FailingRead) = direct ? 0 : 1;
            ScopedDriveSystem use(f);
            std::vector<uint8_t> buffer(512 * 300);
            EXPECT_FALSE(ReadSectors(E, 0, 300, buffer.data()));
            if (direct) {
                EXPECT_EQ(f.ReadLengths, std::vector<uint32_t>{300 * 512});
                if (shortRead) { // the 299 sectors that came are in place
                    // The short read delivers 299 of the 300 sectors, and those arrive in the
                    // caller's buffer even though the call returns false.
                    EXPECT_EQ(0, std::memcmp(buffer.data(), diskE.data(), 299 * 512));
                }
            } else {
                // The failed second chunk stops the run, so only the first chunk's 128 sectors
                // reach the buffer.
                EXPECT_EQ(f.ReadLengths, (std::vector<uint32_t>{128 * 512, 128 * 512}));
                EXPECT_EQ(0, std::memcmp(buffer.data(), diskE.data(), 128 * 512));
            }
            // The handle stays open: the next read does not open again.
            const size_t opens = f.Opens.size();
            EXPECT_TRUE(ReadSectors(E, 0, 300, buffer.data()));
            // An unchanged open count shows the handle survives a failed read.
            EXPECT_EQ(f.Opens.size(), opens);
        }
    }
}

TEST_F(NTReader, ReadingPastTheEndFails)
{
    ScopedDriveSystem use(fake);
    std::vector<uint8_t> buffer(512 * 2);
    // Sectors 2998 and 2999 are the last two of 3000. Starting at 2999, or at 5000, runs past the
    // end and fails.
    EXPECT_TRUE(ReadSectors(E, 2998, 2, buffer.data()));
    EXPECT_FALSE(ReadSectors(E, 2999, 2, buffer.data()));
    EXPECT_FALSE(ReadSectors(E, 5000, 1, buffer.data()));
}

TEST_F(NTReader, FailedSeekFailsAndKeepsTheHandle)
{
    fake.Volume('E').SeekFails = true;
    ScopedDriveSystem use(fake);
    std::vector<uint8_t> buffer(512);
    EXPECT_FALSE(ReadSectors(E, 0, 1, buffer.data()));
    EXPECT_FALSE(ReadSectors(E, 0, 1, buffer.data()));
    EXPECT_TRUE(fake.ReadLengths.empty());
    // Both calls fail at the seek, with no read made, yet only one read handle is ever opened and
    // it stays open.
    EXPECT_EQ(fake.Opens.size(), 2u); // the read handle and one geometry query
    EXPECT_EQ(fake.OpenHandles(), 1u);
}

TEST_F(NTReader, FailedOpenIsTriedAgainOnTheNextCall)
{
    fake.Volume('E').OpenFails = true;
    ScopedDriveSystem use(fake);
    std::vector<uint8_t> buffer(512);
    EXPECT_FALSE(ReadSectors(E, 0, 1, buffer.data()));
    // A failed open leaves the cached handle invalid, so the next call opens again and succeeds.
    EXPECT_EQ(VolumeHandle, InvalidDriveHandle);
    fake.Volume('E').OpenFails = false;
    EXPECT_TRUE(ReadSectors(E, 0, 1, buffer.data()));
    EXPECT_EQ(0, std::memcmp(buffer.data(), diskE.data(), 512));
}

TEST_F(NTReader, FailedGeometryQueryNeverBorrowsASectorSize)
{
    // F's geometry fails after E (512-byte sectors) was read: reading F must
    // fail rather than use E's sector size, and release the handle.
    fake.Volume('F').GeometryFails = true;
    ScopedDriveSystem use(fake);
    std::vector<uint8_t> buffer(4096);
    ASSERT_TRUE(ReadSectors(E, 0, 1, buffer.data()));
    const size_t seeks = fake.SeekOffsets.size();
    EXPECT_FALSE(ReadSectors(F, 1, 1, buffer.data()));
    // No seek is made for F, which shows E's 512-byte shift is not reused after F's geometry
    // fails. The handle is also let go.
    EXPECT_EQ(fake.SeekOffsets.size(), seeks);
    EXPECT_EQ(VolumeHandle, InvalidDriveHandle);
    EXPECT_EQ(fake.OpenHandles(), 0u);
    fake.Volume('F').GeometryFails = false;
    ASSERT_TRUE(ReadSectors(F, 1, 1, buffer.data()));
    // Once the geometry works, sector 1 of F is read at byte 4096, using F's own sector size.
    EXPECT_EQ(0, std::memcmp(buffer.data(), diskF.data() + 4096, 4096));

    // Before any success: no shift from zeros either.
    FakeDriveSystem f;
    f.AddDisk('E', diskE).GeometryFails = true;
    ScopedDriveSystem use2(f);
    EXPECT_FALSE(ReadSectors(E, 1, 1, buffer.data()));
    // On a fresh fake, a failed geometry also means no seek: the reader has no zero shift to fall
    // back on.
    EXPECT_TRUE(f.SeekOffsets.empty());
}

TEST_F(NTReader, UnusableSectorSizesAreRefused)
{
    // A zero size, 520 (not a power of two) and 131072 are all refused before any read.
    for (const uint32_t bps : {0u, 520u, 131072u}) {
        FakeDriveSystem f;
        f.AddDisk('E', diskE).Geometry.BytesPerSector = bps;
        ScopedDriveSystem use(f);
        std::vector<uint8_t> buffer(131072);
        EXPECT_FALSE(ReadSectors(E, 0, 1, buffer.data())) << bps;
        EXPECT_TRUE(f.ReadLengths.empty()) << bps;
    }
}

// Each offset is the sector number times the sector size. For example, 2^23 × 512 = 2^32 on E, and
// 2^32 × 4096 = 2^44 on F. The read then fails past the fake's data, but the seek offset is still
// recorded.
TEST_F(NTReader, HighSectorsSeekPastFourGiB)
{
    ScopedDriveSystem use(fake);
    std::vector<uint8_t> buffer(4096);
    struct Case {
        uint8_t drive;
        uint64_t sector;
        uint64_t offset;
    };
    const Case cases[] = {
        {E, uint64_t{1} << 23, uint64_t{1} << 32},
        {E, (uint64_t{1} << 23) + 3, (uint64_t{1} << 32) + 3 * 512},
        {E, uint64_t{7814037167}, uint64_t{7814037167} * 512}, // last sector of a 4 TB disk
        {F, uint64_t{1} << 32, uint64_t{1} << 44},
    };
    for (const Case& c : cases) {
        fake.SeekOffsets.clear();
        EXPECT_FALSE(ReadSectors(c.drive, c.sector, 1, buffer.data())); // past the fake's data
        ASSERT_EQ(fake.SeekOffsets.size(), 1u);
        EXPECT_EQ(fake.SeekOffsets[0], c.offset) << c.sector;
    }
    // An offset that does not fit in 64 bits is refused before any seek.
    fake.SeekOffsets.clear();
    // (UINT64_MAX / 1024) × 4096 is about four times UINT64_MAX, so it cannot fit in 64 bits, and
    // no seek is made.
    EXPECT_FALSE(ReadSectors(F, UINT64_MAX / 1024, 1, buffer.data()));
    EXPECT_TRUE(fake.SeekOffsets.empty());
}

TEST_F(NTReader, BadSectorsFailOnlyTheReadsThatCoverThem)
{
    // Sectors 200 and 201 are bad. A read fails only if its range covers one of them, and a failed
    // read still leaves the sectors before the first bad one in place.
    fake.Volume('E').BadSectors = {200, 201};
    ScopedDriveSystem use(fake);
    std::vector<uint8_t> buffer(512 * 300);
    EXPECT_FALSE(ReadSectors(E, 0, 300, buffer.data()));
    // What came before the bad sector is in place.
    EXPECT_EQ(0, std::memcmp(buffer.data(), diskE.data(), 200 * 512));
    EXPECT_TRUE(ReadSectors(E, 0, 200, buffer.data()));
    EXPECT_FALSE(ReadSectors(E, 201, 1, buffer.data()));
    EXPECT_TRUE(ReadSectors(E, 202, 98, buffer.data()));
    EXPECT_EQ(0, std::memcmp(buffer.data(), diskE.data() + 202 * 512, 98 * 512));
}

// ---- Windows 9x family ----

namespace {

// This builds device parameters with both the 16-bit and the 32-bit BPB sector counts, so a test
// can choose which one is zero or larger.
TDeviceParams Params(uint8_t deviceType, uint16_t attributes, uint16_t cylinders, uint16_t heads, uint16_t spt,
                     uint16_t bps, uint16_t total16, uint32_t total32)
{
    TDeviceParams p{};
    p.DeviceType = deviceType;
    p.DeviceAttributes = attributes;
    p.Cylinders = cylinders;
    p.Bpb.Heads = heads;
    p.Bpb.SectorsPerTrack = spt;
    p.Bpb.BytesPerSector = bps;
    p.Bpb.TotalSectors16 = total16;
    p.Bpb.TotalSectors32 = total32;
    return p;
}

} // namespace

class Win9x : public ::testing::Test {
protected:
    FakeDriveSystem fake;
    std::vector<uint8_t> disk = FakeDriveSystem::PatternBytes(512 * 400, 3);
    void SetUp() override
    {
        // Version 4.10 on the 9x platform selects the FAT32 read method, as the start-up table
        // shows.
        fake.Version = TOsVersionInfo{4, 10, 1998, PlatformWin32Windows, ""};
        FakeVolume& v = fake.AddDisk('E', disk);
        // Both passes describe a fixed disk of 10 × 4 × 10 = 400 sectors of 512 bytes, which
        // matches the 400-sector image.
        v.DeviceParams[0] = Params(5, 1, 10, 4, 10, 512, 400, 0);
        v.DeviceParams[1] = Params(5, 1, 10, 4, 10, 512, 400, 0);
    }
};

TEST_F(Win9x, GeometryMakesTwoPassesAndTakesTheLargestCount)
{
    struct Case {
        const char* name;
        TDeviceParams first, second;
        uint64_t total;
        uint32_t bps;
    };
    // The total is the largest of the 16-bit count, the 32-bit count and the cylinder product,
    // taken over both passes. For example, 1000 × 16 × 63 = 1,008,000 beats 900,000. The sector
    // size comes from the pass that gave that total, while cylinders, heads and sectors per track
    // come from the second pass.
    const Case cases[] = {
        {"16-bit count zero, 32-bit count", Params(5, 1, 1, 1, 1, 512, 0, 70000),
         Params(5, 1, 1, 1, 1, 512, 0, 70000), 70000, 512},
        {"cylinder product wins", Params(5, 1, 1000, 16, 63, 512, 60000, 900000),
         Params(5, 1, 1000, 16, 63, 512, 60000, 900000), 1008000, 512},
        {"first pass larger", Params(6, 0, 1, 1, 1, 2048, 0, 5000), Params(6, 0, 1, 1, 1, 512, 100, 200),
         5000, 2048},
        {"second pass larger", Params(6, 0, 1, 1, 1, 512, 100, 0), Params(6, 0, 1, 1, 1, 1024, 300, 0), 300,
         1024},
    };
    for (const Case& c : cases) {
        fake.Volume('E').DeviceParams[0] = c.first;
        fake.Volume('E').DeviceParams[1] = c.second;
        fake.SpecialFunctionsSeen.clear();
        ScopedDriveSystem use(fake);
        TDriveGeometry g = Sentinel();
        ASSERT_TRUE(GetDriveGeometry(E, g)) << c.name;
        EXPECT_EQ(g.TotalSectors, c.total) << c.name;
        EXPECT_EQ(g.BytesPerSector, c.bps) << c.name;
        EXPECT_EQ(g.Cylinders, uint32_t{c.second.Cylinders}) << c.name;
        EXPECT_EQ(g.TracksPerCylinder, uint32_t{c.second.Bpb.Heads}) << c.name;
        EXPECT_EQ(g.SectorsPerTrack, uint32_t{c.second.Bpb.SectorsPerTrack}) << c.name;
        // The passes are made in order, first with special function 1 and then with 0.
        EXPECT_EQ(fake.SpecialFunctionsSeen, (std::vector<uint8_t>{1, 0})) << c.name;
    }
}

TEST_F(Win9x, DeviceTypesMapToKinds)
{
    struct Case {
        uint8_t type;
        uint16_t attributes;
        uint16_t kind;
        uint16_t removable;
    };
    // Types 0, 4, 7 and 8 are floppies, and 6 and 9 are removable only when the attribute is 0. In
    // these cases Removable is 1 exactly when the attribute is 0, even for type 10, whose kind
    // keeps the sentinel.
    const Case cases[] = {
        {0, 0, mkFloppy, 1}, {4, 0, mkFloppy, 1},    {7, 0, mkFloppy, 1},    {8, 0, mkFloppy, 1},
        {5, 1, mkFixed, 0},  {6, 0, mkRemovable, 1}, {9, 0, mkRemovable, 1}, {6, 1, mkUnknown, 0},
        {9, 1, mkUnknown, 0}, {10, 0, 77, 1},        {10, 1, 77, 0},
    };
    for (const Case& c : cases) {
        fake.Volume('E').DeviceParams[1].DeviceType = c.type;
        fake.Volume('E').DeviceParams[1].DeviceAttributes = c.attributes;
        ScopedDriveSystem use(fake);
        TDriveGeometry g = Sentinel();
        ASSERT_TRUE(GetDriveGeometry(E, g));
        EXPECT_EQ(g.MediaKind, c.kind) << int(c.type) << "/" << c.attributes;
        EXPECT_EQ(g.Removable, c.removable) << int(c.type) << "/" << c.attributes;
    }
}

TEST_F(Win9x, ResultIsTheSecondPass)
{
    // Second pass fails: false, counts from the first pass, nothing else written.
    fake.Volume('E').DeviceParams[0] = Params(5, 1, 1, 1, 1, 512, 0, 12345);
    fake.Volume('E').DeviceParamsFail[1] = true;
    {
        ScopedDriveSystem use(fake);
        TDriveGeometry g = Sentinel();
        EXPECT_FALSE(GetDriveGeometry(E, g));
        EXPECT_EQ(g.TotalSectors, 12345u);
        EXPECT_EQ(g.BytesPerSector, 512u);
        EXPECT_EQ(g.MediaKind, 77);
        EXPECT_EQ(g.Removable, 77);
        EXPECT_EQ(g.Cylinders, 77u);
    }
    // First pass fails, second succeeds: true with the second's values.
    fake.Volume('E').DeviceParamsFail[0] = true;
    fake.Volume('E').DeviceParamsFail[1] = false;
    {
        ScopedDriveSystem use(fake);
        TDriveGeometry g = Sentinel();
        EXPECT_TRUE(GetDriveGeometry(E, g));
        // The second pass alone gives the fixture's 400 sectors.
        EXPECT_EQ(g.TotalSectors, 400u);
    }
    // Both fail: false with zero counts.
    fake.Volume('E').DeviceParamsFail[1] = true;
    {
        ScopedDriveSystem use(fake);
        TDriveGeometry g = Sentinel();
        EXPECT_FALSE(GetDriveGeometry(E, g));
        // When both passes fail, the counts are written as zero rather than left at 77.
        EXPECT_EQ(g.TotalSectors, 0u);
        EXPECT_EQ(g.BytesPerSector, 0u);
    }
}

TEST_F(Win9x, BothReadMethodsDeliverTheSectors)
{
    for (const bool fat32 : {false, true}) {
        // Minor version 0 selects the older read method, and 10 selects FAT32.
        fake.Version.MinorVersion = fat32 ? 10 : 0;
        fake.PacketsSeen.clear();
        ScopedDriveSystem use(fake);
        ASSERT_EQ(IsWin9xFat32, fat32);
        std::vector<uint8_t> buffer(512 * 50 + 16, 0xCD);
        ASSERT_TRUE(ReadSectors(E, 100, 50, buffer.data())) << fat32;
        EXPECT_EQ(0, std::memcmp(buffer.data(), disk.data() + 100 * 512, 512 * 50));
        EXPECT_EQ(std::vector<uint8_t>(buffer.end() - 16, buffer.end()), std::vector<uint8_t>(16, 0xCD));
        ASSERT_EQ(fake.PacketsSeen.size(), 1u);
        // Copies: the packet's fields are packed, gtest would bind references.
        const uint32_t start = fake.PacketsSeen[0].StartSector;
        const uint16_t sectors = fake.PacketsSeen[0].Sectors;
        const std::uintptr_t address = fake.PacketsSeen[0].Buffer;
        EXPECT_EQ(start, 100u);
        EXPECT_EQ(sectors, 50u);
        // The packet carries the caller's buffer address, so the sectors go straight into it
        // without a copy.
        EXPECT_EQ(address, reinterpret_cast<std::uintptr_t>(buffer.data()));

        // A bad sector, the end of the disk, another drive letter.
        fake.Volume('E').BadSectors = {120};
        EXPECT_FALSE(ReadSectors(E, 100, 50, buffer.data())) << fat32;
        EXPECT_TRUE(ReadSectors(E, 121, 10, buffer.data())) << fat32;
        EXPECT_FALSE(ReadSectors(E, 399, 2, buffer.data())) << fat32;
        EXPECT_FALSE(ReadSectors(F, 0, 1, buffer.data())) << fat32;
        fake.Volume('E').BadSectors.clear();
    }
}

TEST_F(Win9x, SectorsBeyondThirtyTwoBitsAreNotAsked)
{
    ScopedDriveSystem use(fake);
    std::vector<uint8_t> buffer(512 * 2);
    // A start of 2^32, or a two-sector run from UINT32_MAX, does not fit the packet's 32-bit
    // sector field. Both are refused before any packet is sent.
    EXPECT_FALSE(ReadSectors(E, uint64_t{1} << 32, 1, buffer.data()));
    EXPECT_FALSE(ReadSectors(E, UINT32_MAX, 2, buffer.data()));
    EXPECT_TRUE(fake.PacketsSeen.empty());
}

TEST(DriveNumbers, LettersAndNumbersCorrespond)
{
    // Lower case maps like upper case. '@' and '[', which sit next to 'A' and 'Z', give 0, and so
    // do the numbers 0 and 27 in reverse.
    EXPECT_EQ(DriveNumberOf('A'), 1);
    EXPECT_EQ(DriveNumberOf('z'), 26);
    EXPECT_EQ(DriveNumberOf('@'), 0);
    EXPECT_EQ(DriveNumberOf('['), 0);
    EXPECT_EQ(DriveLetterOf(1), 'A');
    EXPECT_EQ(DriveLetterOf(26), 'Z');
    EXPECT_EQ(DriveLetterOf(0), 0);
    EXPECT_EQ(DriveLetterOf(27), 0);
}
