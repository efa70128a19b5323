// SPDX-License-Identifier: GPL-3.0-or-later
// The repair pass of a run over rows and files made here: which rows it
// looks at, the names of the copies, the rows it adds and the notes it
// leaves, and that a run without a cut recording costs it nothing. The
// repairs themselves are the repair layer's (tests/repair/); real recordings
// on a whole card are RepairCardTest's. These run on every system.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/OutputFile.h"
#include "recovery/RepairPass.h"
#include "recovery/RunRequest.h"
#include "repair/Bytes.h"
#include "settings/Settings.h"
#include "support/TempDir.h"

namespace {

std::string Le(uint32_t v)
{
    std::string s;
    repair::AppendLe32(s, v);
    return s;
}

std::string Be(uint32_t v)
{
    std::string s;
    repair::AppendBe32(s, v);
    return s;
}

std::string Chunk(const char* id, const std::string& payload)
{
    return id + Le(static_cast<uint32_t>(payload.size())) + payload + (payload.size() & 1 ? std::string(1, '\0') : "");
}

std::string List(const char* type, const std::string& payload)
{
    return "LIST" + Le(static_cast<uint32_t>(payload.size() + 4)) + type + payload;
}

// An AVI of `pictures` video chunks as a recorder leaves it when it is cut
// off: its first sizes (RIFF 1430, 'movi' 4), no frame count, no index.
std::string UnfinishedAvi(int pictures, uint32_t seed)
{
    std::mt19937 random(seed);
    const std::string avih = Le(40000) + Le(0) + Le(0) + Le(0x10) + Le(0) + Le(0) + Le(1) + Le(0) + Le(320) + Le(240) +
                             std::string(16, '\0');
    const std::string strh = std::string("vidsMJPG") + Le(0) + Le(0) + Le(0) + Le(1) + Le(25) + Le(0) + Le(0) + Le(0) +
                             Le(0xFFFFFFFF) + Le(0) + std::string(8, '\0');
    const std::string strf = Le(40) + Le(320) + Le(240) + std::string("\x01\x00\x18\x00", 4) + "MJPG" +
                             Le(320 * 240 * 3) + std::string(16, '\0');
    const std::string hdrl = List("hdrl", Chunk("avih", avih) + List("strl", Chunk("strh", strh) + Chunk("strf", strf)));
    std::string chunks;
    for (int k = 0; k < pictures; ++k) {
        std::string picture(200 + random() % 300, '\0');
        for (char& c : picture)
            c = static_cast<char>(random());
        chunks += Chunk("00dc", picture);
    }
    std::string bytes = "RIFF" + Le(1430) + "AVI " + hdrl + "LIST" + Le(4) + "movi" + chunks;
    return bytes;
}

// An MOV whose movie box was never written: its file-type box and its media
// data (JPEG-like pictures), nothing else.
std::string MovWithoutMovie()
{
    std::string media;
    for (int k = 0; k < 10; ++k)
        media += std::string("\xFF\xD8\xFF\xE0", 4) + std::string(400, char(k + 1)) + "\xFF\xD9";
    const std::string ftyp = "ftyp" + std::string("qt  ") + Be(0x200) + "qt  ";
    return Be(static_cast<uint32_t>(ftyp.size() + 4)) + ftyp + Be(static_cast<uint32_t>(media.size() + 8)) + "mdat" +
           media;
}

TRecoveredFile Row(const std::string& name, const std::string& structure, TFileVerdict verdict, uint32_t flags,
                   uint64_t bytes, uint64_t firstSector = 0)
{
    TRecoveredFile f;
    f.Name = name;
    f.Title = structure.empty() ? "" : "Some " + structure;
    f.Structure = structure;
    f.Verdict = verdict;
    f.Flags = flags;
    f.BytesWritten = bytes;
    f.FirstSector = firstSector;
    f.SectorCount = (bytes + 511) / 512;
    return f;
}

// Remembers what the pass tells.
struct TRecordingObserver : TRecoveryObserver {
    std::vector<std::string> Lines, Passes;
    int Messages = 0;
    void LogLine(const std::string& Line) override { Lines.push_back(Line); }
    void ShowPass(const std::string& Pass) override { Passes.push_back(Pass); }
    void ProcessMessages() override { ++Messages; }
};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(RepairPass, LooksAtRecordingsWithAnIndexThatDidNotComeBackWhole)
{
    struct TCase {
        const char* Structure;
        TFileVerdict Verdict;
        uint32_t Flags;
        uint64_t Bytes;
        bool Looked;
    };
    const TCase cases[] = {
        {"isobmff", TFileVerdict::Damaged, 0, 1000, true},
        {"isobmff", TFileVerdict::MediumEnd, 0, 1000, true},
        {"riff", TFileVerdict::EndUnconfirmed, 0, 1000, true},
        {"ebml", TFileVerdict::NextStart, 0, 1000, true},
        {"isobmff", TFileVerdict::Unidentified, 0, 1000, true}, // found by a second-chance signature
        {"isobmff", TFileVerdict::Rebuilt, 0, 1000, true},
        {"riff", TFileVerdict::Complete, FlagUnfinishedHeader, 1000, true},
        {"isobmff", TFileVerdict::Complete, 0, 1000, false},
        {"isobmff", TFileVerdict::Complete, FlagUnreadableSectors, 1000, false},
        {"isobmff", TFileVerdict::Damaged, 0, 0, false},              // nothing was written
        {"isobmff", TFileVerdict::Stopped, 0, 1000, false},
        {"isobmff", TFileVerdict::NotSaved, 0, 0, false},
        {"isobmff", TFileVerdict::WriteFailed, 0, 1000, false},
        {"isobmff", TFileVerdict::Repaired, 0, 1000, false},          // a copy made before
        {"mpeg-ts", TFileVerdict::Damaged, 0, 1000, false},           // no index to write
        {"jpeg", TFileVerdict::Damaged, FlagUnfinishedHeader, 1000, false},
        {"", TFileVerdict::Unidentified, 0, 1000, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Structure) + " " + VerdictName(c.Verdict) + " " + FlagNames(c.Flags) + " " +
                     std::to_string(c.Bytes));
        EXPECT_EQ(MayNeedRepair(Row("x.mp4", c.Structure, c.Verdict, c.Flags, c.Bytes)), c.Looked);
    }
}

// The copy is named after the recording; a name that is taken in any way (a
// file, a folder) is passed over, and nothing is ever replaced.
TEST(RepairPass, CopiesTakeTheFirstFreeNameAfterTheRecordingsOwn)
{
    TempDir dir;
    const std::string video = dir.File("video12.mp4");
    EXPECT_EQ(FreeRepairedName(video), dir.File("video12.repaired.mp4"));
    ASSERT_TRUE(WriteFileText(dir.File("video12.repaired.mp4"), "someone's"));
    EXPECT_EQ(FreeRepairedName(video), dir.File("video12.repaired-2.mp4"));
    std::filesystem::create_directory(PathOf(dir.File("video12.repaired-2.mp4")));
    EXPECT_EQ(FreeRepairedName(video), dir.File("video12.repaired-3.mp4"));
    // Without an extension the number ends the name.
    ASSERT_TRUE(WriteFileText(dir.File("file7.repaired"), ""));
    EXPECT_EQ(FreeRepairedName(dir.File("file7")), dir.File("file7.repaired-2"));
    EXPECT_EQ(ReadFileText(dir.File("video12.repaired.mp4")), "someone's");
}

TEST(RepairPass, OnlyAHealthyMp4MovOr3gpServesAsReference)
{
    TempDir dir;
    ASSERT_TRUE(WriteFileText(dir.File("cut.mov"), MovWithoutMovie()));
    ASSERT_TRUE(WriteFileText(dir.File("cut.avi"), UnfinishedAvi(4, 1)));
    ASSERT_TRUE(WriteFileText(dir.File("notes.txt"), "not a recording at all"));
    struct TCase {
        std::string Path;
        const char* Says;
    };
    const TCase cases[] = {
        {dir.File("missing.mp4"), "cannot be read"},
        {dir.File("notes.txt"), "no ISO, AVI or Matroska file"},
        {dir.File("cut.avi"), "only an MP4, MOV or 3GP recording can serve"},
        {dir.File("cut.mov"), "no usable movie box (its movie box is missing)"},
    };
    for (const TCase& c : cases)
        EXPECT_TRUE(Contains(ReferenceProblem(c.Path), c.Says)) << c.Path << ": " << ReferenceProblem(c.Path);
}

// A run without a recording to repair: the pass reads no file, tells
// nothing and changes no row.
TEST(RepairPass, ARunWithoutCutRecordingsIsLeftAsItWas)
{
    TempDir dir;
    TRunResult result;
    result.DestinationFolder = dir.Path() + "/";
    result.Files.Add(Row("video1.mp4", "isobmff", TFileVerdict::Complete, 0, 1000));
    result.Files.Add(Row("photo2.jpg", "jpeg", TFileVerdict::Damaged, 0, 1000));
    result.Files.Add(Row("video3.ts", "mpeg-ts", TFileVerdict::EndUnconfirmed, 0, 1000));
    // None of these files exists: reading one would show in the rows' notes.
    const std::vector<TRecoveredFile> before = result.Files.All();
    TRecordingObserver observer;
    TRepairPass pass(observer, result, dir.File("reference.mp4"));
    pass.Run([] { return false; });
    EXPECT_TRUE(observer.Lines.empty());
    EXPECT_TRUE(observer.Passes.empty());
    EXPECT_EQ(observer.Messages, 0);
    EXPECT_EQ(pass.Looked(), 0);
    const std::vector<TRecoveredFile> after = result.Files.All();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].Why, before[i].Why);
    EXPECT_TRUE(std::filesystem::is_empty(PathOf(dir.Path())));
}

// More cut recordings than the pass reads back at once, among more rows than
// the result keeps in memory: each cut one gets its copy and its row a note
// naming it, whatever batch or spilled block it lies in; a taken name is
// passed over; an MOV with no sibling and no usable reference is left and
// says why; the recovered files are not changed.
TEST(RepairPass, EveryCutRecordingGetsItsCopyAndARowOfItsOwn)
{
    TempDir dir;
    const std::string folder = dir.Path() + "/";
    TRunResult result;
    result.DestinationFolder = folder;
    auto held = std::make_shared<TOutputFolder>();
    std::string why;
    ASSERT_TRUE(held->Open(dir.Path(), why)) << why;
    result.SetSpillFolder(held);
    const int cuts = 260;
    std::vector<std::string> names;
    for (int i = 0; i < cuts; ++i) {
        const std::string name = "video" + std::to_string(i) + ".avi";
        ASSERT_TRUE(WriteFileText(dir.File(name), UnfinishedAvi(3 + i % 5, uint32_t(i))));
        names.push_back(name);
        // Healthy-looking rows between them, enough to spill the rows.
        for (int k = 0; k < 4; ++k)
            result.Files.Add(Row("photo" + std::to_string(i * 4 + k) + ".jpg", "jpeg", TFileVerdict::Complete, 0, 10,
                                 uint64_t(i) * 100 + uint64_t(k)));
        TRecoveredFile row = Row(name, "riff", i % 2 ? TFileVerdict::Damaged : TFileVerdict::Complete,
                                 i % 2 ? 0 : FlagUnfinishedHeader | FlagUnreadableSectors,
                                 ReadFileText(dir.File(name)).size(), uint64_t(i) * 100 + 50);
        row.Why = i % 3 ? "" : "the walker's own note";
        result.Files.Add(row);
    }
    ASSERT_TRUE(WriteFileText(dir.File("video7.repaired.avi"), "not the pass's"));
    ASSERT_TRUE(WriteFileText(dir.File("video999.mov"), MovWithoutMovie()));
    result.Files.Add(Row("video999.mov", "isobmff", TFileVerdict::Damaged, 0, MovWithoutMovie().size(), 99999));
    ASSERT_GT(result.Files.Count(), TFileRows::MemoryBudget);

    TRecordingObserver observer;
    TRepairPass pass(observer, result, dir.File("no such reference.mp4"));
    pass.Run([] { return false; });

    EXPECT_EQ(pass.Looked(), cuts + 1);
    EXPECT_EQ(pass.Repaired(), cuts);
    EXPECT_EQ(observer.Passes, std::vector<std::string>{"Repairing cut recordings"});
    const std::vector<TRecoveredFile> rows = result.Files.All();
    ASSERT_EQ(rows.size(), size_t(cuts) * 5 + 1 + cuts);
    std::map<std::string, TRecoveredFile> byName;
    for (const TRecoveredFile& r : rows)
        byName[r.Name] = r;
    for (int i = 0; i < cuts; ++i) {
        SCOPED_TRACE(names[i]);
        const TRecoveredFile& cut = byName.at(names[i]);
        const std::string copyName =
            i == 7 ? "video7.repaired-2.avi" : "video" + std::to_string(i) + ".repaired.avi";
        ASSERT_TRUE(byName.count(copyName));
        const TRecoveredFile& copy = byName.at(copyName);
        EXPECT_EQ(copy.Verdict, TFileVerdict::Repaired);
        EXPECT_EQ(copy.Pass, TRunPass::Repair);
        EXPECT_EQ(copy.FirstSector, cut.FirstSector);
        EXPECT_EQ(copy.SectorCount, cut.SectorCount);
        EXPECT_EQ(copy.Title, cut.Title);
        EXPECT_EQ(copy.Flags, i % 2 ? 0u : uint32_t(FlagUnreadableSectors));
        EXPECT_EQ(copy.BytesWritten, ReadFileText(dir.File(copyName)).size());
        EXPECT_TRUE(Contains(copy.Why, "copy of " + names[i] + " repaired: " + std::to_string(3 + i % 5) + " video"))
            << copy.Why;
        // The recovered row keeps what it was, with the copy named after its note.
        EXPECT_EQ(cut.Verdict, i % 2 ? TFileVerdict::Damaged : TFileVerdict::Complete);
        EXPECT_EQ(cut.Why, std::string(i % 3 ? "" : "the walker's own note; ") + "repaired copy: " + copyName);
        EXPECT_EQ(ReadFileText(dir.File(names[i])), UnfinishedAvi(3 + i % 5, uint32_t(i)));
    }
    EXPECT_EQ(ReadFileText(dir.File("video7.repaired.avi")), "not the pass's");
    // The rows between stay as they were.
    for (const TRecoveredFile& r : rows)
        if (r.Structure == "jpeg") {
            EXPECT_TRUE(r.Why.empty()) << r.Name;
        }
    // The MOV has no sibling, and the reference named cannot be read.
    const TRecoveredFile& mov = byName.at("video999.mov");
    EXPECT_TRUE(Contains(mov.Why, "not repaired: no reference fits: no such reference.mp4 cannot be read")) << mov.Why;
    EXPECT_FALSE(std::filesystem::exists(PathOf(dir.File("video999.repaired.mov"))));
    std::string log;
    for (const std::string& line : observer.Lines)
        log += line + "\n";
    EXPECT_TRUE(Contains(log, "The reference recording " + dir.File("no such reference.mp4") + " cannot serve")) << log;
    EXPECT_TRUE(Contains(log, "video999.mov: not repaired: no reference fits")) << log;
    EXPECT_TRUE(Contains(log, "video0.avi: repaired copy video0.repaired.avi (repaired: ")) << log;
    EXPECT_TRUE(Contains(log, "Repaired " + std::to_string(cuts) + " of " + std::to_string(cuts + 1) + " recording(s)"))
        << log;
}

// Without a sibling and without a reference, the row says so.
TEST(RepairPass, AnMp4WithoutSiblingOrReferenceIsLeftAndSaysWhy)
{
    TempDir dir;
    TRunResult result;
    result.DestinationFolder = dir.Path() + "/";
    ASSERT_TRUE(WriteFileText(dir.File("video1.mov"), MovWithoutMovie()));
    result.Files.Add(Row("video1.mov", "isobmff", TFileVerdict::MediumEnd, 0, MovWithoutMovie().size()));
    TRecordingObserver observer;
    TRepairPass pass(observer, result, "");
    pass.Run([] { return false; });
    ASSERT_EQ(result.Files.Count(), 1u);
    EXPECT_EQ(result.Files.Last().Why,
              "not repaired: no healthy recording with the same set-up was found on the card, and no reference was named");
    EXPECT_EQ(result.Files.Last().Verdict, TFileVerdict::MediumEnd);
    EXPECT_EQ(pass.Repaired(), 0);
}

// A file the reassembly continued holds the data of the one it grew from and
// more: the continued one is repaired, the one it grew from is left alone.
TEST(RepairPass, AFileTheReassemblyContinuedIsRepairedInItsPlace)
{
    TempDir dir;
    TRunResult result;
    result.DestinationFolder = dir.Path() + "/";
    const std::string first = UnfinishedAvi(3, 11), continued = UnfinishedAvi(6, 11);
    ASSERT_TRUE(WriteFileText(dir.File("video1.avi"), first));
    ASSERT_TRUE(WriteFileText(dir.File("video2.avi"), first));
    ASSERT_TRUE(WriteFileText(dir.File("video9.avi"), continued));
    result.Files.Add(Row("video1.avi", "riff", TFileVerdict::Damaged, 0, first.size(), 100));
    result.Files.Add(Row("video2.avi", "riff", TFileVerdict::Damaged, 0, first.size(), 300));
    TRecoveredFile rebuilt = Row("video9.avi", "riff", TFileVerdict::Damaged, 0, continued.size(), 100);
    rebuilt.Pass = TRunPass::Reassembly;
    result.Files.Add(rebuilt);
    TRecordingObserver observer;
    TRepairPass pass(observer, result, "");
    pass.Run([] { return false; });
    EXPECT_EQ(pass.Looked(), 2);
    EXPECT_FALSE(std::filesystem::exists(PathOf(dir.File("video1.repaired.avi"))));
    EXPECT_TRUE(std::filesystem::exists(PathOf(dir.File("video2.repaired.avi"))));
    ASSERT_TRUE(std::filesystem::exists(PathOf(dir.File("video9.repaired.avi"))));
    const std::vector<TRecoveredFile> rows = result.Files.All();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].Why, "");
    EXPECT_EQ(rows[2].Why, "repaired copy: video9.repaired.avi");
    EXPECT_TRUE(Contains(rows[4].Why, "copy of video9.avi repaired: 6 video")) << rows[4].Why;
}

// A recording written in parts past the destination's size limit is left
// as it is, and says why: its first file holds only its beginning.
TEST(RepairPass, ARecordingWrittenInPartsIsLeftAndSaysWhy)
{
    TempDir dir;
    TRunResult result;
    result.DestinationFolder = dir.Path() + "/";
    const std::string avi = UnfinishedAvi(4, 3);
    ASSERT_TRUE(WriteFileText(dir.File("video1.avi"), avi.substr(0, 1000)));
    ASSERT_TRUE(WriteFileText(dir.File("video1.avi.part2"), avi.substr(1000)));
    TRecoveredFile row = Row("video1.avi", "riff", TFileVerdict::Damaged, 0, avi.size());
    row.OutputParts = {{"video1.avi.part2", 1000}};
    result.Files.Add(row);
    TRecordingObserver observer;
    TRepairPass pass(observer, result, "");
    pass.Run([] { return false; });
    ASSERT_EQ(result.Files.Count(), 1u);
    EXPECT_EQ(result.Files.Last().Why, "not repaired: it was written in parts, past the destination's file size limit");
    EXPECT_EQ(pass.Repaired(), 0);
    EXPECT_FALSE(std::filesystem::exists(PathOf(dir.File("video1.repaired.avi"))));
}

// A stop asked for ends the pass before the next recording.
TEST(RepairPass, AStopEndsThePassBeforeTheNextRecording)
{
    TempDir dir;
    TRunResult result;
    result.DestinationFolder = dir.Path() + "/";
    for (const char* name : {"a.avi", "b.avi", "c.avi"}) {
        ASSERT_TRUE(WriteFileText(dir.File(name), UnfinishedAvi(3, 5)));
        result.Files.Add(Row(name, "riff", TFileVerdict::Damaged, 0, UnfinishedAvi(3, 5).size()));
    }
    TRecordingObserver observer;
    TRepairPass pass(observer, result, "");
    int asked = 0;
    pass.Run([&] { return ++asked > 1; });
    EXPECT_EQ(pass.Repaired(), 1);
    EXPECT_TRUE(std::filesystem::exists(PathOf(dir.File("a.repaired.avi"))));
    EXPECT_FALSE(std::filesystem::exists(PathOf(dir.File("b.repaired.avi"))));
    EXPECT_EQ(result.Files.Count(), 4u);
}

// The settings give the run its repair: on unless switched off, with the
// reference the user named.
TEST(RepairPass, TheRequestTakesTheRepairFromTheSettings)
{
    const bool repair = RecoveryRepair;
    const std::string reference = RecoveryRepairReference;
    RecoveryRepair = false;
    RecoveryRepairReference = "/media/ref.mp4";
    TRunRequest request = RequestFromSettings();
    EXPECT_FALSE(request.Repair);
    EXPECT_EQ(request.RepairReference, "/media/ref.mp4");
    RecoveryRepair = true;
    RecoveryRepairReference.clear();
    request = RequestFromSettings();
    EXPECT_TRUE(request.Repair);
    EXPECT_EQ(request.RepairReference, "");
    EXPECT_TRUE(TRunRequest{}.Repair);
    RecoveryRepair = repair;
    RecoveryRepairReference = reference;
}
