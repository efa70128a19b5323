// SPDX-License-Identifier: GPL-3.0-or-later
// The second look at what the scan left: nothing with data is dropped.
#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/DataStorage.h"
#include "platform/AppPath.h"
#include "recovery/RecoveryRun.h"
#include "recovery/RunFakes.h"
#include "recovery/RunReport.h"
#include "settings/Settings.h"
#include "support/TempDir.h"

using namespace runfakes;

namespace {

std::string Le32(uint32_t v)
{
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}

// A RIFF AVI whose movi list holds chunks of the sizes given, each filled
// with its own letter.
std::string Avi(const std::vector<uint32_t>& chunks, uint32_t riffSize = 0)
{
    std::string movi = "movi";
    char fill = 'a';
    for (uint32_t size : chunks) {
        movi += "00dc" + Le32(size) + std::string(size, fill++);
        if (size & 1)
            movi += '\0';
    }
    const std::string list = "LIST" + Le32(uint32_t(movi.size())) + movi;
    return "RIFF" + Le32(riffSize ? riffSize : uint32_t(4 + list.size())) + "AVI " + list;
}

class SecondLookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DataStorage = std::make_unique<TDataStorage>();
        Add("Test", "file", "UNKNOWN", "0=#$54,1=#$53", "");
        Add("AVI", "video", "avi", "0=#$52,1=#$49,2=#$46,3=#$46,8=#$41,9=#$56,10=#$49,11=#$20", "riff");
        RecoveryTargetFolder = dir.Path();
        RecoverySectorsToRead = 16;
        RecoveryRetryCount = 0;
        drive.total = 60;
    }
    void TearDown() override { DataStorage.reset(); }

    TFormat& Add(const std::string& title, const std::string& prefix, const std::string& ext, const std::string& script,
                 const std::string& structure)
    {
        return AddFormat(title, prefix, ext, script, structure);
    }
    // Lays Bytes on the drive from Sector on; the rest of the last sector
    // keeps the drive's own pattern.
    void Lay(uint64_t Sector, const std::string& Bytes)
    {
        for (size_t at = 0; at < Bytes.size(); at += 512)
            drive.heads[Sector + at / 512] = Bytes.substr(at, 512);
    }
    void Blank(uint64_t From, uint64_t To, char Value = '\0')
    {
        for (uint64_t s = From; s < To; ++s)
            drive.heads[s] = std::string(512, Value);
    }
    TRecoveryOutcome Run(bool secondLook = true)
    {
        TRunRequest request = Request(drive);
        request.SecondLook = secondLook;
        return run.StartRecovery(request);
    }
    std::string Out(const std::string& name) const { return ReadFileText(dir.File(name)); }
    std::string Bytes(uint64_t From, uint64_t To) const
    {
        std::string out;
        std::vector<uint8_t> s(512);
        for (uint64_t k = From; k < To; ++k) {
            drive.Fill(k, s.data());
            out.append(reinterpret_cast<const char*>(s.data()), s.size());
        }
        return out;
    }

    TempDir dir;
    FakeDrive drive;
    Recorder seen;
    TRecoveryRun run{seen};
};

// Data after a file's exact end is written as a file of its own; a stretch
// of only zeros is listed, not written; a short run of 0xFF inside data
// stays in it; the medium's own area before the first start stays
// unassigned. Without the second look the stretches only go to the report.
TEST_F(SecondLookTest, DataNoFileClaimedIsWrittenAndBlankStretchesListed)
{
    const std::string avi = Avi({600, 300});
    Lay(4, avi); // sectors 4 and 5, its exact end inside sector 5
    Blank(20, 40);
    Blank(45, 48, '\xFF');
    drive.starts = {50};
    ASSERT_EQ(Run(), TRecoveryOutcome::Finished);

    const std::vector<TRecoveredFile> files = run.Result().Files.All();
    ASSERT_EQ(files.size(), 4u) << RunReportText(run.Result());
    EXPECT_EQ(files[0].Verdict, TFileVerdict::Complete);
    EXPECT_EQ(Out("video1.avi"), avi);
    EXPECT_EQ(files[1].FirstSector, 50u);
    EXPECT_EQ(files[2].Verdict, TFileVerdict::Unidentified);
    EXPECT_EQ(files[2].Name, "file3.bin");
    // From the sector the AVI ended in: the rest of it holds data.
    std::string tail = Bytes(5, 20);
    tail.replace(0, avi.size() - 512, avi.substr(512));
    EXPECT_EQ(files[2].FirstSector, 5u);
    EXPECT_EQ(Out("file3.bin"), tail);
    EXPECT_EQ(files[3].FirstSector, 40u);
    EXPECT_EQ(Out("file4.bin"), Bytes(40, 50));
    EXPECT_EQ(run.Result().Unassigned.All(), (std::vector<TSectorRange>{{0, 4}, {20, 20}}));
    EXPECT_EQ(run.Result().Blank.All(), (std::vector<TSectorRange>{{20, 20}}));
    const std::string report = RunReportText(run.Result());
    EXPECT_NE(report.find("unassigned\t\t\t20\t20\t10240\t\t\tblank\t"), std::string::npos) << report;
    EXPECT_NE(report.find("unassigned\t\t\t0\t4\t2048\t\t\t\t"), std::string::npos) << report;
    EXPECT_EQ(run.Result().Count(TFileVerdict::Unidentified), 2);
    EXPECT_EQ(run.Result().UnidentifiedBytes(), (15u + 10u) * 512);
    EXPECT_NE(std::find(seen.log.begin(), seen.log.end(), "2 unidentified file(s), 12800 bytes: data no file claimed."),
              seen.log.end());

    TempDir plain;
    RecoveryTargetFolder = plain.Path();
    TRecoveryRun without(seen);
    TRunRequest request = Request(drive);
    request.SecondLook = false;
    ASSERT_EQ(without.StartRecovery(request), TRecoveryOutcome::Finished);
    EXPECT_EQ(without.Result().Files.Count(), 2u);
    EXPECT_EQ(without.Result().Unassigned.All(), (std::vector<TSectorRange>{{0, 4}, {5, 45}}));
}

// A format's second-chance signature is tried only inside unclaimed data:
// there it starts a file of its format; a catalogue without the key leaves
// the same data unidentified.
TEST_F(SecondLookTest, SecondChanceSignaturesFindFilesOnlyInUnclaimedData)
{
    TFormat& loose = Add("Loose", "clip", "lse", "0=#$51,1=#$51", "");
    loose.SecondChance = "0=#$53,1=#$43";
    const std::string avi = Avi({600, 300});
    Lay(4, avi);
    std::string tail = Bytes(5, 12);
    tail.replace(0, avi.size() - 512, avi.substr(512));
    drive.heads[12] = "SC";
    drive.heads[2] = "SC"; // before the first start: the medium's own area
    drive.starts = {30};
    ASSERT_EQ(Run(), TRecoveryOutcome::Finished);
    std::vector<TRecoveredFile> files = run.Result().Files.All();
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[2].Name, "file3.bin");
    EXPECT_EQ(files[2].FirstSector, 5u);
    EXPECT_EQ(Out("file3.bin"), tail);
    EXPECT_EQ(files[3].Name, "clip4.lse");
    EXPECT_EQ(files[3].Title, "Loose");
    EXPECT_EQ(files[3].Pass, TRunPass::SecondLook);
    EXPECT_EQ(Out("clip4.lse"), Bytes(12, 30));

    loose.SecondChance.clear();
    TempDir plain;
    RecoveryTargetFolder = plain.Path();
    TRecoveryRun without(seen);
    ASSERT_EQ(without.StartRecovery(Request(drive)), TRecoveryOutcome::Finished);
    files = without.Result().Files.All();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[2].FirstSector, 5u);
    EXPECT_EQ(ReadFileText(plain.File(files[2].Name)).substr(512), Bytes(6, 30));
}

// A video in two pieces with a whole file and a little junk between: the
// second piece continues the first one's structure and goes back into it;
// the report lists both pieces; the junk is data of its own.
TEST_F(SecondLookTest, APieceThatContinuesADamagedFileGoesBackIntoIt)
{
    const std::string avi = Avi({1500, 1500, 700}); // 3756 bytes: 8 sectors
    const std::string other = Avi({100});
    Lay(4, avi.substr(0, 3 * 512));
    Lay(7, other);
    Lay(10, avi.substr(3 * 512)); // after two sectors of junk
    drive.starts = {30};
    ASSERT_EQ(Run(), TRecoveryOutcome::Finished);
    const std::vector<TRecoveredFile> files = run.Result().Files.All();
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files[0].Verdict, TFileVerdict::Complete);
    EXPECT_EQ(files[0].Pieces, (std::vector<TSectorRange>{{4, 3}, {10, 5}}));
    EXPECT_EQ(Out("video1.avi"), avi);
    EXPECT_EQ(files[1].Verdict, TFileVerdict::Complete);
    EXPECT_EQ(Out("video2.avi"), other);
    EXPECT_NE(RunReportText(run.Result()).find("\tcomplete\t\t\t\t4+3;10+5\t"), std::string::npos);
    EXPECT_EQ(files[2].FirstSector, 30u);
    // The junk before the second piece, and the rest before the next
    // start, are data of their own; each from the sector the file before
    // it ended in, whose rest holds data too.
    std::string fromSeven = Bytes(7, 10);
    fromSeven.replace(0, other.size(), other);
    EXPECT_EQ(files[3].Verdict, TFileVerdict::Unidentified);
    EXPECT_EQ(files[3].FirstSector, 7u);
    EXPECT_EQ(Out(files[3].Name), fromSeven);
    std::string fromFourteen = Bytes(14, 30);
    fromFourteen.replace(0, avi.size() - 3 * 512 - 4 * 512, avi.substr(7 * 512));
    EXPECT_EQ(files[4].FirstSector, 14u);
    EXPECT_EQ(Out(files[4].Name), fromFourteen);
}

// A damaged file is never kept past what its headers declare, rounded up to
// the cluster: the last file on a medium no longer runs to its end. What
// follows is looked at on its own.
TEST_F(SecondLookTest, ADamagedFileKeepsNoMoreThanItsHeadersDeclare)
{
    drive.total = 400;
    std::string avi = Avi({1000, 1000});
    avi.replace(12 + 12 + 8 + 1000, 4, "\x01\x02\x03\x04"); // the second chunk's header is gone
    Lay(4, avi);
    ASSERT_EQ(Run(), TRecoveryOutcome::Finished);
    const std::vector<TRecoveredFile> files = run.Result().Files.All();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].Verdict, TFileVerdict::Damaged);
    EXPECT_EQ(files[0].DamagedAt, 12u + 12 + 8 + 1000);
    // No size that reaches further is declared: the break, rounded up to a
    // cluster (64 KiB while the medium tells none).
    EXPECT_EQ(files[0].SectorCount, 128u);
    EXPECT_EQ(files[1].Verdict, TFileVerdict::Unidentified);
    EXPECT_EQ(files[1].FirstSector, 4u + 128);
    EXPECT_EQ(Out(files[1].Name), Bytes(132, 400));
}

// An unreadable sector inside a file's payload is not its end: the walker
// passes over it, the file goes on and is whole in structure, and its row
// says it holds unreadable sectors and where.
TEST_F(SecondLookTest, AnUnreadableSectorInsideAFileIsNotItsEnd)
{
    const std::string avi = Avi({3000, 200});
    Lay(4, avi);
    drive.bad = {6};
    drive.starts = {20};
    ASSERT_EQ(Run(), TRecoveryOutcome::Finished);
    const std::vector<TRecoveredFile> files = run.Result().Files.All();
    ASSERT_GE(files.size(), 1u);
    EXPECT_EQ(files[0].Verdict, TFileVerdict::Complete);
    EXPECT_EQ(files[0].Flags, uint32_t(FlagUnreadableSectors));
    EXPECT_EQ(files[0].Why, "1 unreadable sector(s) written as zeros, the first at byte 1024");
    std::string expected = avi;
    std::fill_n(expected.begin() + 1024, 512, '\0');
    EXPECT_EQ(Out("video1.avi"), expected);
}

} // namespace
