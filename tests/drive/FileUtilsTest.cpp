// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <stdexcept>

#include "drive/FileUtils.h"
#include "fakes/FakeDriveSystem.h"

// The table maps 2 to 6 to their own names, and every other value it tries, from 0 and 1 through 7
// up to the largest 32-bit number, to "Unknown".
TEST(GetDriveTypeName, NamesEachDriveType)
{
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "Unknown"}, {1, "Unknown"}, {2, "Removable"}, {3, "Fixed"}, {4, "Network"},
        {5, "CDROM"},   {6, "RAM"},     {7, "Unknown"},   {0xFFFFFFFF, "Unknown"},
    };
    for (const auto& [type, name] : cases)
        EXPECT_EQ(GetDriveTypeName(type), name) << type;
}

// The fixture's fake has one removable disk at E with 4,000,000,000 bytes in total, 1,000,000,000
// free, a label and a serial, which each test then changes to suit its case.
class Inventory : public ::testing::Test {
protected:
    FakeDriveSystem fake;
    void SetUp() override
    {
        // A nonzero starting mode, so the check in Params can tell a restored mode from one left
        // at the value set for the queries, or from one cleared to zero.
        fake.ErrorMode = 0x8000; // whatever the process had before
        FakeVolume& card = fake.AddDisk('E', {}, 512, DriveTypeRemovable);
        card.TotalBytes = 4000000000;
        card.FreeBytes = 1000000000;
        card.Label = "CANON_DC";
        card.Serial = 0x1A2B3C4D;
    }
    // Access and SerialNumber start out holding junk, so a test of a drive that is not ready shows
    // these fields are reset rather than merely left alone.
    TViewDriveParams Params(char letter)
    {
        ScopedDriveSystem use(fake);
        TViewDriveParams p;
        p.Access = "stale";
        p.SerialNumber = 99;
        GetViewDriveParams(letter, p);
        // The mode must come back to its old value after every call, and not only after successful
        // ones.
        EXPECT_EQ(fake.ErrorMode, 0x8000u) << "error mode restored";
        return p;
    }
};

TEST_F(Inventory, ReadyWritableDrive)
{
    const TViewDriveParams p = Params('E');
    EXPECT_EQ(p.Letter, 'E');
    EXPECT_EQ(p.TypeName, "Removable");
    EXPECT_EQ(p.Access, "R/W");
    EXPECT_EQ(p.TotalSize, 4000000000);
    EXPECT_EQ(p.FreeSize, 1000000000);
    EXPECT_EQ(p.SerialNumber, 0x1A2B3C4Du);
    EXPECT_EQ(p.VolumeLabel, "CANON_DC");
    EXPECT_TRUE(p.Ready);
    // Each entry is the mode seen during one size query, so this loop proves the mode was in force
    // for all of them.
    EXPECT_EQ(p.NotReadyReason.Kind, TDriveFailureKind::None);
    // Every size query ran with critical-error boxes off.
    ASSERT_FALSE(fake.ErrorModeDuringSpaceQueries.empty());
    for (uint32_t mode : fake.ErrorModeDuringSpaceQueries)
        EXPECT_EQ(mode, SemFailCriticalErrors);
}

TEST_F(Inventory, WriteProtectedMediumIsReadOnly)
{
    fake.Volume('E').ReadOnly = true;
    const TViewDriveParams p = Params('E');
    EXPECT_TRUE(p.Ready);
    EXPECT_EQ(p.Access, "R/O");
    // A read-only state that cannot be told counts as read-only.
    fake.Volume('E').ReadOnly = false;
    fake.Volume('E').ReadOnlyQueryFails = true;
    EXPECT_EQ(Params('E').Access, "R/O");
}

TEST_F(Inventory, DriveWithoutMediumIsNotReady)
{
    fake.Volume('E').HasMedium = false;
    const TViewDriveParams p = Params('E');
    EXPECT_EQ(p.Letter, 'E');
    EXPECT_EQ(p.TypeName, "Removable");
    EXPECT_EQ(p.Access, "");
    EXPECT_EQ(p.TotalSize, 0);
    EXPECT_EQ(p.FreeSize, 0);
    EXPECT_EQ(p.SerialNumber, 0u);
    EXPECT_EQ(p.VolumeLabel, "");
    EXPECT_FALSE(p.Ready);
    EXPECT_EQ(p.NotReadyReason.Kind, TDriveFailureKind::NoMedium);
    // Zero queries show that a drive with no medium is never asked whether it is read-only.
    EXPECT_EQ(fake.ReadOnlyQueries, 0);
}

TEST_F(Inventory, UnreadableDeviceKeepsTheReason)
{
    fake.Volume('E').OpenFails = true;
    // The reason's kind and its text are both handed on unchanged to NotReadyReason.
    fake.Volume('E').OpenFailure = {TDriveFailureKind::AccessDenied, "/dev/sdb1: Permission denied"};
    const TViewDriveParams p = Params('E');
    EXPECT_FALSE(p.Ready);
    EXPECT_EQ(p.NotReadyReason.Kind, TDriveFailureKind::AccessDenied);
    EXPECT_EQ(p.NotReadyReason.Text, "/dev/sdb1: Permission denied");
}

TEST_F(Inventory, LabelsAndSerials)
{
    fake.Volume('E').Label = "";
    EXPECT_EQ(Params('E').VolumeLabel, "");
    // A 9-byte label with a NUL at index 4 is cut at that NUL, so "CARD" remains.
    fake.Volume('E').Label = std::string("CARD\0JUNK", 9);
    EXPECT_EQ(Params('E').VolumeLabel, "CARD");
    // Ready, but no file system the system knows: no serial, no label.
    fake.Volume('E').Label = "CARD";
    // The drive is still ready here, but with the volume query failing, the serial must read 0 and
    // the label must be empty.
    fake.Volume('E').VolumeInformationFails = true;
    const TViewDriveParams p = Params('E');
    EXPECT_TRUE(p.Ready);
    EXPECT_EQ(p.SerialNumber, 0u);
    EXPECT_EQ(p.VolumeLabel, "");
}

TEST_F(Inventory, SizeQueriesThatFailLaterGiveMinusOne)
{
    struct Case {
        int answers;
        int64_t total, free;
    };
    // The readiness test uses the first answer; total and free ask once each.
    const Case cases[] = {{1, -1, -1}, {2, 4000000000, -1}, {3, 4000000000, 1000000000}};
    for (const Case& c : cases) {
        fake.Volume('E').DiskSpaceAnswers = c.answers;
        const TViewDriveParams p = Params('E');
        EXPECT_TRUE(p.Ready) << c.answers;
        EXPECT_EQ(p.TotalSize, c.total) << c.answers;
        EXPECT_EQ(p.FreeSize, c.free) << c.answers;
    }
}

// 'Q' was never added, so the type falls back to "Unknown" and the reason is NotFound.
TEST_F(Inventory, AbsentLetterIsUnknownAndNotReady)
{
    const TViewDriveParams p = Params('Q');
    EXPECT_EQ(p.Letter, 'Q');
    EXPECT_EQ(p.TypeName, "Unknown");
    EXPECT_FALSE(p.Ready);
    EXPECT_EQ(p.NotReadyReason.Kind, TDriveFailureKind::NotFound);
}

TEST_F(Inventory, ReadinessAndReadOnlyTakeEitherCase)
{
    // 'e' and 'E' give the same answer, and the error mode is restored here too.
    ScopedDriveSystem use(fake);
    EXPECT_TRUE(IsDriveReady('e'));
    EXPECT_TRUE(IsDriveReady('E'));
    EXPECT_FALSE(IsDriveReady('F'));
    fake.Volume('E').ReadOnly = true;
    EXPECT_TRUE(IsDriveReadOnly('e'));
    EXPECT_EQ(fake.ErrorMode, 0x8000u);
}

TEST_F(Inventory, InvalidLetterIsAProgrammingError)
{
    ScopedDriveSystem use(fake);
    // '@' and '[' are the characters just before 'A' and just after 'Z'. All four characters must
    // throw std::invalid_argument with this exact message.
    for (const char letter : {'1', '@', '[', ':'}) {
        try {
            IsDriveReadOnly(letter);
            ADD_FAILURE() << "no exception for " << letter;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid drive specification");
        }
        EXPECT_EQ(fake.ErrorMode, 0x8000u) << "error mode restored after the exception";
    }
    // No read-only query was made, so the letter is checked before anything is asked of the drive.
    EXPECT_EQ(fake.ReadOnlyQueries, 0);
}
