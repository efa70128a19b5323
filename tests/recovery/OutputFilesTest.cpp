// SPDX-License-Identifier: GPL-3.0-or-later
// Output files of a run: the names of their parts, the writer that goes on
// in a next part at the destination's file-size limit and still reads,
// cuts and continues the file as one, the namer that skips partial names
// and tells which an earlier run left, and a file that is not saved staying
// "not saved" whatever its structure says.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "recovery/OpenFile.h"
#include "recovery/OutputFiles.h"
#include "structure/Walker.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::shared_ptr<TOutputFolder> OpenFolder(const std::string& path)
{
    auto folder = std::make_shared<TOutputFolder>();
    std::string why;
    EXPECT_TRUE(folder->Open(path, why)) << why;
    return folder;
}

std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(PathOf(folder)))
        names.insert(PathText(e.path().filename()));
    return names;
}

TEST(OutputFiles, PartNamesGoBeforeTheExtension)
{
    const struct {
        const char* name;
        int number;
        const char* part;
    } cases[] = {
        {"video12.avi", 2, "video12.part2.avi"},
        {"video12.avi", 13, "video12.part13.avi"},
        {"file3", 2, "file3.part2"},
        {"clip7.tar.gz", 2, "clip7.tar.part2.gz"},
        {".hidden", 2, ".hidden.part2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PartName(c.name, c.number), c.part) << c.name;
}

// While a file is written it carries its partial name; closed, it has its
// own. The namer skips a number whose partial name is taken and tells which
// partial files an earlier run left.
TEST(OutputFiles, APartialNameIsTakenWhileWritingAndCountsForTheNamer)
{
    TempDir dir;
    ASSERT_TRUE(WriteFileText(dir.File("file2.bin.partial"), "cut off"));
    ASSERT_TRUE(WriteFileText(dir.File("other.bin.partial"), "not ours"));
    const auto folder = OpenFolder(dir.Path());
    TOutputNamer namer;
    namer.Start(folder, {"file"});
    EXPECT_EQ(namer.LeftPartial(), std::vector<std::string>{"file2.bin.partial"});
    bool exists = true;
    const std::string name = namer.Next(1, "file", "bin", exists);
    EXPECT_FALSE(exists);
    EXPECT_EQ(FilePart(name), "file3.bin"); // after the partial file2

    TFileWriter writer;
    ASSERT_TRUE(writer.Create(folder, "file3.bin"));
    ASSERT_TRUE(writer.Write(reinterpret_cast<const uint8_t*>("abc"), 3));
    EXPECT_EQ(writer.Name(), "file3.bin.partial");
    EXPECT_TRUE(fs::exists(PathOf(dir.File("file3.bin.partial"))));
    EXPECT_FALSE(fs::exists(PathOf(dir.File("file3.bin"))));
    ASSERT_TRUE(writer.Close()) << writer.LastError();
    EXPECT_EQ(writer.Name(), "file3.bin");
    EXPECT_EQ(ReadFileText(dir.File("file3.bin")), "abc");
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"file2.bin.partial", "other.bin.partial", "file3.bin"}));
    bool again = true;
    EXPECT_EQ(FilePart(namer.Next(1, "file", "bin", again)), "file4.bin");
}

// A file that is not saved stays "not saved" when its structure breaks
// after: it is no damaged file of 0 bytes.
TEST(OutputFiles, AFileNotSavedStaysNotSavedWhateverItsStructureSays)
{
    std::vector<uint8_t> sector(512, 0x41);
    const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::memcpy(sector.data(), png, 8);
    std::memcpy(sector.data() + 8, "\0\0\0\x0dIHDR", 8); // its CRC (0x41414141) is wrong
    TOpenFile file;
    TRecoveredFile row;
    row.Name = "photo1.png";
    file.Begin(row, MakeStructureWalker("png"), 512);
    file.MarkNotSaved("not created: No space left on device");
    EXPECT_EQ(file.Take(sector.data(), false, TClusterGeometry{}), TTakeResult::Open);
    EXPECT_EQ(file.Row().Verdict, TFileVerdict::Damaged); // what the structure says...
    const TRecoveredFile closed = file.Close();
    EXPECT_EQ(closed.Verdict, TFileVerdict::NotSaved); // ...does not make it a file
    EXPECT_EQ(closed.Why, "not created: No space left on device");
    EXPECT_EQ(closed.BytesWritten, 0u);
}

#ifndef _WIN32
std::string Bytes(size_t from, size_t to)
{
    std::string out;
    for (size_t i = from; i < to; ++i)
        out += static_cast<char>((i * 13 + i / 251) % 256);
    return out;
}

// Bytes written past the process's file-size limit go on in parts; the file
// is read back, cut and continued as one across them.
TEST(OutputFiles, AFileGoesOnInPartsAndIsReadCutAndContinuedAsOne)
{
    TempDir dir;
    const auto folder = OpenFolder(dir.Path());
    IgnoreFileSizeSignal();
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 3000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    struct Restore {
        rlimit old;
        ~Restore() { setrlimit(RLIMIT_FSIZE, &old); }
    } restore{old};

    const std::string data = Bytes(0, 10000);
    auto at = [&](size_t i) { return reinterpret_cast<const uint8_t*>(data.data()) + i; };
    TFileWriter writer;
    ASSERT_TRUE(writer.Create(folder, "clip1.mov"));
    for (size_t i = 0; i < 10000; i += 1000)
        ASSERT_TRUE(writer.Write(at(i), 1000)) << writer.LastError();
    EXPECT_EQ(writer.Written(), 10000u);
    EXPECT_EQ(writer.Parts(), (std::vector<TFilePart>{{"clip1.part2.mov.partial", 3000},
                                                      {"clip1.part3.mov.partial", 6000},
                                                      {"clip1.part4.mov.partial", 9000}}));
    // Read back across two boundaries at once.
    std::string back(4000, '\0');
    EXPECT_EQ(writer.ReadBack(2500, reinterpret_cast<uint8_t*>(back.data()), back.size()), 4000u);
    EXPECT_EQ(back, data.substr(2500, 4000));
    // Cut back into the second part: the parts after it go, and writing goes
    // on from there.
    ASSERT_TRUE(writer.Truncate(5000)) << writer.LastError();
    EXPECT_EQ(writer.Parts(), (std::vector<TFilePart>{{"clip1.part2.mov.partial", 3000}}));
    ASSERT_TRUE(writer.Write(at(5000), 2500));
    ASSERT_TRUE(writer.Close()) << writer.LastError();
    const std::vector<TFilePart> parts = writer.Parts();
    EXPECT_EQ(parts, (std::vector<TFilePart>{{"clip1.part2.mov", 3000}, {"clip1.part3.mov", 6000}}));
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"clip1.mov", "clip1.part2.mov", "clip1.part3.mov"}));

    // Continued later (the second look does so), under the names it has.
    TFileWriter again;
    ASSERT_TRUE(again.Reopen(folder, "clip1.mov", 7000, parts)) << again.LastError();
    ASSERT_TRUE(again.Write(at(7000), 3000));
    ASSERT_TRUE(again.Close()) << again.LastError();
    EXPECT_EQ(again.Parts(), (std::vector<TFilePart>{{"clip1.part2.mov", 3000},
                                                     {"clip1.part3.mov", 6000},
                                                     {"clip1.part4.mov", 9000}}));
    std::string whole;
    for (const char* name : {"clip1.mov", "clip1.part2.mov", "clip1.part3.mov", "clip1.part4.mov"})
        whole += ReadFileText(dir.File(name));
    EXPECT_EQ(whole, data);
}
#endif

} // namespace
