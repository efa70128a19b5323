// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 stand-ins on the system's own calls: whole text files, folders,
// output files, the same-volume test and image files attached as drives.
// Paths are UTF-8 in the interfaces: folders named in Greek and CJK letters
// and paths beyond MAX_PATH must work everywhere. Our headers come before
// the system's here (IncludeOrderTest.cpp has the other order).
#include <gtest/gtest.h>

#include "drive/IORoutines.h"
#include "platform/DriveSystem.h"
#include "platform/DriveTable.h"
#include "platform/Folders.h"
#include "platform/OutputFile.h"
#include "platform/Registry.h"
#include "platform/SameDevice.h"
#include "platform/SpecialFolder.h"
#include "platform/TextFile.h"
#include "support/TempDir.h"

#include <windows.h>

#include "win32/WinTestSupport.h"

namespace {

// Goes through LongW, so the "\\?\" prefix lets the check reach folders past MAX_PATH and with
// Greek or CJK names. A path whose attributes cannot be read counts as no folder.
bool IsFolder(const std::string& path)
{
    const DWORD a = GetFileAttributesW(LongW(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Counts the names directly inside the folder, without recursing. A folder that cannot be listed,
// or does not exist, gives 0.
size_t EntriesIn(const std::string& folder)
{
    WIN32_FIND_DATAW found{};
    const HANDLE find = FindFirstFileW((LongW(folder) + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    size_t n = 0;
    do {
        // FindFirstFileW also returns the "." and ".." entries, which are no content of the
        // folder.
        if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
            ++n;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return n;
}

// The folders where each test writes: a plain one, one with a non-ANSI name,
// and one past MAX_PATH.
struct TFolderCase {
    // The label given to SCOPED_TRACE, so that a failure names its case.
    const char* what;
    // Builds the test's folder below the TempDir path. The lambdas capture nothing, so they
    // convert to this plain function pointer.
    std::string (*below)(const std::string& base);
};
// The third case nests the long path under the non-ANSI folder, so a long path and a Unicode name
// are tested together.
const TFolderCase FolderCases[] = {
    {"plain", [](const std::string& base) { return base + "\\plain"; }},
    {"non-ANSI name", [](const std::string& base) { return base + "\\" + NonAnsiName; }},
    {"beyond MAX_PATH", [](const std::string& base) { return LongFolderBelow(base + "\\" + NonAnsiName); }},
};

TEST(WinFiles, FoldersAreMadeWithTheirParentsAndFilesReplacedWhole)
{
    TempDir dir;
    for (const TFolderCase& c : FolderCases) {
        SCOPED_TRACE(c.what);
        const std::string folder = c.below(dir.Path());
        // A trailing separator is accepted. All missing levels are made: the third case has
        // several levels below folders that do not exist yet.
        ASSERT_TRUE(CreateFolders(folder + "\\", 0700));
        ASSERT_TRUE(IsFolder(folder));
        EXPECT_TRUE(CreateFolders(folder, 0700)) << "an existing folder is fine";
        std::string why;
        EXPECT_TRUE(FolderUsable(folder, why)) << why;
        // FolderUsable's writability probe must leave the folder empty; the later count of exactly
        // 1 entry relies on this.
        EXPECT_EQ(EntriesIn(folder), 0u) << "the writability probe leaves nothing";

        const std::string file = folder + "\\settings.ini";
        std::string text;
        bool exists = true;
        // A missing file is no failure: the call succeeds and reports exists as false.
        EXPECT_TRUE(ReadTextFile(file, text, exists, 1024));
        EXPECT_FALSE(exists);
        ASSERT_TRUE(ReplaceFileAtomically(file, "first\r\n", 0644));
        // The explicit length of 12 keeps the embedded NUL, where the char* constructor would
        // stop. This shows the replacement carries every byte.
        ASSERT_TRUE(ReplaceFileAtomically(file, std::string("second\0line\n", 12), 0644));
        ASSERT_TRUE(ReadTextFile(file, text, exists, 1024));
        EXPECT_TRUE(exists);
        EXPECT_EQ(text, std::string("second\0line\n", 12)) << "bytes pass unchanged, no line-end translation";
        EXPECT_EQ(EntriesIn(folder), 1u) << "no temporary file is left beside it";

        bool tooLarge = false;
        // The limit of 4 is below the file's 12 bytes, so the read fails and sets tooLarge.
        EXPECT_FALSE(ReadTextFile(file, text, exists, 4, &tooLarge));
        EXPECT_TRUE(tooLarge);
        // tooLarge was left true by the previous call and must come back false, so a caller can
        // tell "too large" from other failures.
        EXPECT_FALSE(ReadTextFile(folder, text, exists, 1024, &tooLarge)) << "a folder is no text file";
        EXPECT_FALSE(tooLarge);
        // A file standing where a folder level must go blocks creation, and FolderUsable on a file
        // gives a reason in why.
        EXPECT_FALSE(CreateFolders(file + "\\below", 0700)) << "a file is in the way";
        EXPECT_FALSE(FolderUsable(file, why));
        EXPECT_FALSE(why.empty());
    }
}

TEST(WinFiles, ReadOnlyFileIsNotReplaced)
{
    TempDir dir;
    const std::string file = dir.Path() + "\\" + NonAnsiName + ".reg";
    ASSERT_TRUE(ReplaceFileAtomically(file, "old", 0644));
    // A read-only file must make the replacement fail while keeping its old bytes, and no
    // temporary file may remain beside it.
    ASSERT_TRUE(SetFileAttributesW(LongW(file).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(ReplaceFileAtomically(file, "new", 0644));
    std::string text;
    bool exists = false;
    ASSERT_TRUE(ReadTextFile(file, text, exists, 1024));
    EXPECT_EQ(text, "old");
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
    // Clears the read-only attribute so the file can be deleted afterwards.
    SetFileAttributesW(LongW(file).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WinFiles, OutputFilesAreNewOrEmptiedAndWrittenAtTheirEnd)
{
    TempDir dir;
    for (const TFolderCase& c : FolderCases) {
        SCOPED_TRACE(c.what);
        const std::string folder = c.below(dir.Path());
        ASSERT_TRUE(ForceFolders(folder));
        const std::string name = folder + "\\file1.avi";
        EXPECT_FALSE(OutputFileExists(name));
        {
            TOutputFile out;
            ASSERT_TRUE(out.CreateNew(name)) << out.LastError();
            // 10 bytes are written, the file is cut to 4 ("0123"), then "ab" follows. The expected
            // "0123ab" shows that writes go at the new end, not at the old offset 10.
            EXPECT_EQ(out.Write("0123456789", 10), 10u);
            ASSERT_TRUE(out.Truncate(4));
            EXPECT_EQ(out.Write("ab", 2), 2u);
        }
        EXPECT_TRUE(OutputFileExists(name));
        EXPECT_EQ(ReadFileText(name), "0123ab");
        TOutputFile again;
        // CreateNew refuses an existing name, leaves the object closed and sets an error text.
        EXPECT_FALSE(again.CreateNew(name)) << "an existing name is never taken";
        EXPECT_FALSE(again.LastError().empty());
        EXPECT_FALSE(again.IsOpen());
        // The same object can still open with Create after the failed CreateNew, and Create
        // truncates.
        ASSERT_TRUE(again.Create(name)) << again.LastError();
        EXPECT_EQ(again.Write("z", 1), 1u);
        again.Close();
        EXPECT_EQ(ReadFileText(name), "z") << "Create empties an existing file";
        TOutputFile onFolder;
        EXPECT_FALSE(onFolder.Create(folder)) << "a folder is never opened as an output file";
    }
}

TEST(WinFiles, OutputFileNeverFollowsALinkOutOfTheDestination)
{
    TempDir dir;
    const std::string outside = dir.File("outside.txt");
    ASSERT_TRUE(WriteFileText(outside, "keep"));
    ASSERT_TRUE(CreateFolders(dir.Path() + "\\out", 0777));
    const std::string planted = dir.Path() + "\\out\\file1.avi";
    // First tries the unprivileged flag, then the plain call. The test is skipped when neither can
    // make a link.
    if (!CreateSymbolicLinkW(W(planted).c_str(), W(outside).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        !CreateSymbolicLinkW(W(planted).c_str(), W(outside).c_str(), 0))
        GTEST_SKIP() << "no symbolic links here (error " << GetLastError() << ")";
    const DWORD attributes = GetFileAttributesW(W(planted).c_str());
    // The test only means something when the link is a real reparse point.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "the link made here is no reparse point (Wine makes a Unix link)";
    // The link counts as an existing output name, yet both ways of opening it are refused and the
    // target keeps "keep".
    EXPECT_TRUE(OutputFileExists(planted));
    TOutputFile out;
    EXPECT_FALSE(out.Create(planted));
    EXPECT_FALSE(out.CreateNew(planted));
    EXPECT_EQ(ReadFileText(outside), "keep");
}

TEST(WinVolumes, DestinationIsOnTheSourceOnlyForTheSameVolume)
{
    TempDir dir;
    // The system folder lies on the system drive. (Under Wine the documents
    // folder is a link to the Unix home folder, so it lies on Z:.)
    wchar_t system[MAX_PATH] = {};
    // More than 2 characters guarantees that the first two are the drive, such as "C:".
    ASSERT_GT(GetWindowsDirectoryW(system, MAX_PATH), 2u);
    // Copies each wchar_t into a char, which keeps the text only for ASCII.
    const std::string windows(system, system + wcslen(system)); // ASCII

    // The device path of the system drive, such as "\\.\C:".
    const std::string c = std::string("\\\\.\\") + windows.substr(0, 2);
    struct Case {
        std::string folder, source;
        bool onSource;
    };
    // A folder that is not made yet is judged by its existing ancestor. A missing drive, an image
    // file or an empty source is never "on the source".
    const Case cases[] = {
        {windows + "\\not\\made\\yet", c, true},
        {windows, c, true},
        {windows, "\\\\.\\Q:", false},           // no such drive
        {windows, windows + "\\card.img", false}, // an image file is no volume
        {dir.Path(), "", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.folder + " / " + k.source);
        EXPECT_EQ(FolderOnSourceDevice(k.folder, k.source), k.onSource);
    }
    // Walks up to the nearest existing ancestor. A drive root comes back with its separator, and
    // the long path made below the Windows folder falls back to that folder.
    EXPECT_EQ(NearestExistingFolder(windows + "\\not\\made\\yet"), windows);
    EXPECT_EQ(NearestExistingFolder(windows.substr(0, 2) + "\\"), windows.substr(0, 2) + "\\");
    EXPECT_EQ(NearestExistingFolder(LongFolderBelow(windows + "\\" + NonAnsiName)), windows);
}

TEST(WinVolumes, ImageFileAttachedAsADriveReadsItsBytes)
{
    TempDir dir;
    const std::string image = dir.Path() + "\\" + NonAnsiName + ".img";
    // 37 sectors of 512 bytes each, with sector-sized content that can be compared after reading.
    const std::string bytes = RandomBytes(512 * 37, 5);
    ASSERT_TRUE(WriteFileText(image, bytes));

    const uint32_t systemDrives = GetLogicalDrives();
    // Returns a drive number, 0 on failure. Number n maps to bit n-1 of the logical-drive mask,
    // where bit 0 is A:.
    const uint8_t drive = AttachDrivePath(image);
    ASSERT_NE(drive, 0) << DriveSystem().LastFailure().Text;
    EXPECT_FALSE(systemDrives & (1u << (drive - 1))) << "the letter is one the system does not use";
    // Attaching the same image again returns the same number and does not take a new letter.
    EXPECT_EQ(AttachDrivePath(image), drive) << "the same image keeps its letter";
    EXPECT_TRUE(DriveSystem().LogicalDrives() & (1u << (drive - 1)));

    bool listed = false, systemListed = false;
    // The table has to list the attached letter as a fixed drive, and the system's C: with its
    // device path.
    for (const TDriveEntry& e : CurrentDriveTable()) {
        if (e.Letter == DriveLetterOf(drive)) {
            listed = true;
            EXPECT_EQ(e.Origin, TDriveOrigin::Attached);
            EXPECT_EQ(e.DriveType, static_cast<uint32_t>(DriveTypeFixed));
        }
        if (e.Origin == TDriveOrigin::System && e.Letter == 'C') {
            systemListed = true;
            EXPECT_EQ(e.Path, "\\\\.\\C:");
        }
    }
    EXPECT_TRUE(listed);
    EXPECT_TRUE(systemListed);

    TDriveGeometry geometry;
    ASSERT_TRUE(GetDriveGeometry(drive, geometry)) << DriveSystem().LastFailure().Text;
    EXPECT_EQ(geometry.BytesPerSector, 512u);
    // 512 × 37 bytes gives 37 sectors of 512 bytes.
    EXPECT_EQ(geometry.TotalSectors, 37u);
    std::string read(512 * 3, '\0');
    // Reads sectors 34 to 36, the last three, which start at byte 512 × 34 of the image.
    ASSERT_TRUE(ReadSectors(drive, 34, 3, read.data()));
    EXPECT_EQ(read, bytes.substr(512 * 34, 512 * 3));
    ASSERT_TRUE(ReadSectors(drive, 0, 1, read.data()));
    // Only one sector was read, so only the first 512 bytes of the buffer are compared.
    EXPECT_EQ(read.substr(0, 512), bytes.substr(0, 512));
    FinalizeIORoutines();
}

TEST(WinVolumes, WhatCannotBeAttachedSaysWhy)
{
    TempDir dir;
    // A missing file gives NotFound and a text that names the file. A folder is refused with a
    // text that mentions "folder".
    EXPECT_EQ(AttachDrivePath(dir.File("missing.img")), 0);
    EXPECT_EQ(DriveSystem().LastFailure().Kind, TDriveFailureKind::NotFound);
    EXPECT_NE(DriveSystem().LastFailure().Text.find("missing.img"), std::string::npos);
    EXPECT_EQ(AttachDrivePath(dir.Path()), 0);
    EXPECT_NE(DriveSystem().LastFailure().Text.find("folder"), std::string::npos);
}

} // namespace
