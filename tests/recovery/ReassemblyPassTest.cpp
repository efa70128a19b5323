// SPDX-License-Identifier: GPL-3.0-or-later
// The run's reassembly pass: what it writes, what it says in the report,
// and what it does to the files the passes before it wrote.
#include <gtest/gtest.h>

#include "catalogue/DataStorage.h"
#include "recovery/RecoveryRun.h"
#include "recovery/RunFakes.h"
#include "recovery/RunReport.h"
#include "settings/Settings.h"
#include "support/TempDir.h"

using namespace runfakes;

namespace {

std::string Le16(uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
std::string Le32(uint32_t v)
{
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}

// A RIFF AVI whose movie list holds chunks of the sizes given, each filled
// with a letter of its own.
std::string Avi(const std::vector<uint32_t>& chunks)
{
    std::string movi = "movi";
    char fill = 'a';
    for (uint32_t size : chunks) {
        movi += "00dc" + Le32(size) + std::string(size, fill++);
        if (size & 1)
            movi += '\0';
    }
    const std::string list = "LIST" + Le32(uint32_t(movi.size())) + movi;
    return "RIFF" + Le32(uint32_t(4 + list.size())) + "AVI " + list;
}

// A FAT16 boot sector: clusters of 4 sectors, cluster 2 at sector 4.
std::string BootSector(uint32_t TotalSectors)
{
    std::string b(512, '\0');
    b.replace(0, 3, "\xEB\x3C\x90");
    b.replace(3, 8, "MSWIN4.1");
    b.replace(11, 2, Le16(512));
    b[13] = 4;                    // sectors per cluster
    b.replace(14, 2, Le16(1));    // reserved sectors
    b[16] = 2;                    // FATs
    b.replace(17, 2, Le16(16));   // root entries: one sector
    b.replace(19, 2, Le16(uint16_t(TotalSectors)));
    b[21] = char(0xF8);
    b.replace(22, 2, Le16(1));    // sectors per FAT
    b[510] = 0x55;
    b[511] = char(0xAA);
    return b;
}

class ReassemblyPassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DataStorage = std::make_unique<TDataStorage>();
        runfakes::AddFormat("AVI", "video", "avi", "0=#$52,1=#$49,2=#$46,3=#$46,8=#$41,9=#$56,10=#$49,11=#$20", "riff");
        RecoveryTargetFolder = dir.Path();
        RecoverySectorsToRead = 16;
        RecoveryRetryCount = 0;
        RecoveryReassemblyGap = DefaultReassemblyGap;
        drive.total = 40;
        drive.heads[0] = BootSector(40);
    }
    void TearDown() override
    {
        DataStorage.reset();
        RecoveryReassemblyGap = DefaultReassemblyGap;
    }
    void Lay(uint64_t Sector, const std::string& Bytes)
    {
        for (size_t at = 0; at < Bytes.size(); at += 512)
            drive.heads[Sector + at / 512] = Bytes.substr(at, 512);
    }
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
    std::string Out(const std::string& name) const { return ReadFileText(dir.File(name)); }

    TempDir dir;
    FakeDrive drive;
    Recorder seen;
    TRecoveryRun run{seen};
};

// An AVI whose first clusters were written after its media data: the run
// finds it from its header, damaged where the header's clusters end; the
// media data before it went into an unidentified file. The reassembly
// writes the AVI whole as a new file, from both pieces in file order; the
// damaged file stays and names it; the unidentified file is written again
// without the sectors the rebuilt file holds, and says where they went.
TEST_F(ReassemblyPassTest, AFileWhoseHeaderLiesAfterItsMediaIsRebuiltBesideTheDamagedOne)
{
    // 2 clusters of header and chunks, 2 of chunks: 16 sectors, 8 KiB.
    std::vector<uint32_t> chunks;
    for (int i = 0; i < 11; ++i)
        chunks.push_back(700);
    std::string avi = Avi(chunks);
    chunks.push_back(uint32_t(8192 - avi.size() - 8));
    avi = Avi(chunks);
    ASSERT_EQ(avi.size(), 8192u);
    Lay(4, avi.substr(4096));     // clusters 2 and 3 of the file at sectors 4-11
    Lay(16, avi.substr(0, 4096)); // clusters 0 and 1 at sectors 16-23, after a cluster of other data
    ASSERT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::Finished);
    const std::vector<TRecoveredFile> files = run.Result().Files.All();
    const TRecoveredFile* damaged = nullptr;
    const TRecoveredFile* rebuilt = nullptr;
    const TRecoveredFile* before = nullptr;
    for (const TRecoveredFile& f : files) {
        if (f.FirstSector == 16 && f.Verdict == TFileVerdict::Damaged)
            damaged = &f;
        if (f.Verdict == TFileVerdict::Rebuilt)
            rebuilt = &f;
        if (f.Verdict == TFileVerdict::Unidentified && f.Name.find("file") == 0 && f.FirstSector < 16)
            before = &f;
    }
    ASSERT_TRUE(damaged && rebuilt && before) << RunReportText(run.Result());
    EXPECT_EQ(rebuilt->Pass, TRunPass::Reassembly);
    EXPECT_EQ(rebuilt->FirstSector, 16u);
    EXPECT_EQ(rebuilt->Pieces, (std::vector<TSectorRange>{{16, 8}, {4, 8}}));
    EXPECT_EQ(rebuilt->BytesWritten, avi.size());
    EXPECT_EQ(Out(rebuilt->Name), avi);
    EXPECT_EQ(rebuilt->Why, "rebuilt from " + damaged->Name);
    EXPECT_NE(damaged->Why.find("rebuilt whole as " + rebuilt->Name), std::string::npos) << damaged->Why;
    EXPECT_FALSE(Out(damaged->Name).empty());
    // The unidentified data from sector 4 keeps only sectors 12-15.
    EXPECT_EQ(before->FirstSector, 12u);
    EXPECT_EQ(before->SectorCount, 4u);
    EXPECT_EQ(Out(before->Name), Bytes(12, 16));
    EXPECT_NE(before->Why.find("sectors 4+8 went into " + rebuilt->Name), std::string::npos) << before->Why;
    const std::string report = RunReportText(run.Result());
    EXPECT_NE(report.find("\t16\t16\t8192\trebuilt\t\trebuilt from " + damaged->Name + "\t\t16+8;4+8\t"),
              std::string::npos)
        << report;
    EXPECT_NE(seen.log.end(), std::find_if(seen.log.begin(), seen.log.end(), [](const std::string& l) {
                  return l.find("1 file(s) rebuilt whole") != std::string::npos;
              }));
}

// The setting's reach of 0 rebuilds nothing: the run leaves the files of
// the passes before as they were.
TEST_F(ReassemblyPassTest, AReachOfZeroRebuildsNothing)
{
    std::vector<uint32_t> chunks(11, 700);
    std::string avi = Avi(chunks);
    chunks.push_back(uint32_t(8192 - avi.size() - 8));
    avi = Avi(chunks);
    Lay(4, avi.substr(4096));
    Lay(16, avi.substr(0, 4096));
    RecoveryReassemblyGap = 0;
    ASSERT_EQ(run.StartRecovery(Request(drive)), TRecoveryOutcome::Finished);
    const TRecoveredFile* before = nullptr;
    const std::vector<TRecoveredFile> files = run.Result().Files.All();
    for (const TRecoveredFile& f : files) {
        EXPECT_NE(f.Verdict, TFileVerdict::Rebuilt);
        EXPECT_NE(f.Pass, TRunPass::Reassembly);
        if (f.Verdict == TFileVerdict::Unidentified && f.FirstSector == 4)
            before = &f;
    }
    ASSERT_TRUE(before) << RunReportText(run.Result());
    EXPECT_EQ(Out(before->Name), avi.substr(4096) + Bytes(12, 16));
}

} // namespace
