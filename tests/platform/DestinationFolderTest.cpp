// SPDX-License-Identifier: GPL-3.0-or-later
// The destination folder held open (TOutputFolder): files are made, opened,
// renamed and removed in it by plain names only; a link under a name is
// never followed; the folder written is the one the handle holds, whatever
// its path leads to later, and it is judged by that handle. Built for Linux
// and, with the Windows stand-in, for Windows.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

#include "platform/OutputFile.h"
#include "platform/SameDevice.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> Names(const std::vector<std::string>& names)
{
    return {names.begin(), names.end()};
}

bool WriteAll(TOutputFile& file, const std::string& text)
{
    return file.Write(text.data(), text.size()) == text.size();
}

TEST(DestinationFolder, OnlyPlainNamesAreNamesInIt)
{
    const struct {
        std::string name;
        bool plain;
    } cases[] = {
        {"video1.avi", true},
        {"Corvalen report.tsv", true},
        {".Corvalen report.tsv.part", true},
        {"βίντεο 视频.mov", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {std::string("a\0b", 3), false},
#ifdef _WIN32
        {"a\\b", false},
        {"file.avi:stream", false},
        {"what?.avi", false},
#endif
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlainOutputName(c.name), c.plain) << c.name;
}

// Made new, never over an entry unless asked; renamed without replacing
// unless asked; listed, removed; a scratch file leaves no entry; the
// folder's entries can be put on the disk.
TEST(DestinationFolder, FilesAreMadeRenamedAndRemovedByNameOnly)
{
    TempDir dir;
    TOutputFolder folder;
    std::string why;
    ASSERT_TRUE(folder.Open(dir.File("βίντεο"), why) == false); // not there yet
    ASSERT_TRUE(folder.Open(dir.Path(), why)) << why;
    EXPECT_TRUE(folder.Usable(why)) << why;

    TOutputFile file;
    ASSERT_TRUE(file.Create(folder, "clip 视频.bin", false)) << file.LastError();
    ASSERT_TRUE(WriteAll(file, "first"));
    ASSERT_TRUE(file.Sync()) << file.LastError();
    ASSERT_TRUE(file.Close()) << file.LastError();
    EXPECT_TRUE(folder.Exists("clip 视频.bin"));
    EXPECT_EQ(ReadFileText(dir.File("clip 视频.bin")), "first");

    TOutputFile again;
    EXPECT_FALSE(again.Create(folder, "clip 视频.bin", false)); // never over it unasked
    EXPECT_EQ(ReadFileText(dir.File("clip 视频.bin")), "first");
    ASSERT_TRUE(again.Create(folder, "clip 视频.bin", true)) << again.LastError();
    ASSERT_TRUE(WriteAll(again, "2nd"));
    again.Close();
    EXPECT_EQ(ReadFileText(dir.File("clip 视频.bin")), "2nd");
    EXPECT_FALSE(again.Create(folder, "../escaped.bin", true));
    EXPECT_FALSE(fs::exists(PathOf(dir.Path() + "/../escaped.bin")));

    ASSERT_TRUE(WriteFileText(dir.File("taken.bin"), "kept"));
    EXPECT_FALSE(folder.Rename("clip 视频.bin", "taken.bin", false, why));
    EXPECT_EQ(ReadFileText(dir.File("taken.bin")), "kept");
    EXPECT_TRUE(folder.Rename("clip 视频.bin", "moved.bin", false, why)) << why;
    EXPECT_TRUE(folder.Rename("moved.bin", "taken.bin", true, why)) << why;
    EXPECT_EQ(ReadFileText(dir.File("taken.bin")), "2nd");

    TOutputFile scratch;
    ASSERT_TRUE(scratch.CreateScratch(folder)) << scratch.LastError();
    ASSERT_TRUE(WriteAll(scratch, "scratch"));
    char back[7] = {};
    EXPECT_EQ(scratch.ReadAt(0, back, sizeof back), sizeof back);
    EXPECT_EQ(std::string(back, sizeof back), "scratch");
    scratch.Close();
    EXPECT_EQ(Names(folder.EntryNames()), std::set<std::string>{"taken.bin"});

    EXPECT_TRUE(folder.Remove("taken.bin"));
    EXPECT_FALSE(folder.Exists("taken.bin"));
    EXPECT_TRUE(folder.EntryNames().empty());
    EXPECT_TRUE(folder.Sync(why)) << why;
    EXPECT_TRUE(folder.StillAtPath());
}

#ifdef _WIN32
// Held by the run, the folder cannot be renamed or removed: its path keeps
// leading to it.
TEST(DestinationFolder, TheFolderHeldCannotBeRenamedOrRemoved)
{
    TempDir dir;
    const std::string held = dir.File("Recovered"), other = dir.File("Elsewhere");
    fs::create_directories(PathOf(held));
    TOutputFolder folder;
    std::string why;
    ASSERT_TRUE(folder.Open(held, why)) << why;
    std::error_code ec;
    fs::rename(PathOf(held), PathOf(other), ec);
    EXPECT_TRUE(ec) << "the folder was renamed while held";
    EXPECT_TRUE(folder.StillAtPath());
    TOutputFile file;
    ASSERT_TRUE(file.Create(folder, "a.bin", false)) << file.LastError();
    file.Close();
    EXPECT_TRUE(fs::exists(PathOf(held + "/a.bin")));
    folder.Close();
    fs::rename(PathOf(held), PathOf(other), ec);
    EXPECT_FALSE(ec) << ec.message();
}
#else
// A link under a name is never followed: not to create, replace or open a
// file, and a dangling one still counts as taken.
TEST(DestinationFolder, ALinkUnderANameIsNeverFollowed)
{
    TempDir dir, outside;
    ASSERT_TRUE(WriteFileText(outside.File("target"), "outside"));
    fs::create_symlink(outside.File("target"), dir.File("link.bin"));
    fs::create_symlink(outside.File("none"), dir.File("dangling.bin"));
    fs::create_directory_symlink(outside.Path(), dir.File("folder-link"));
    TOutputFolder folder;
    std::string why;
    ASSERT_TRUE(folder.Open(dir.Path(), why)) << why;
    TOutputFile file;
    for (const char* name : {"link.bin", "dangling.bin"}) {
        EXPECT_FALSE(file.Create(folder, name, false)) << name;
        EXPECT_FALSE(file.Create(folder, name, true)) << name;
        EXPECT_FALSE(file.OpenExisting(folder, name)) << name;
        EXPECT_TRUE(folder.Exists(name)) << name;
    }
    EXPECT_FALSE(file.Create(folder, "folder-link/x.bin", true));
    EXPECT_EQ(ReadFileText(outside.File("target")), "outside");
    EXPECT_FALSE(fs::exists(outside.File("none")));
    EXPECT_FALSE(fs::exists(outside.File("x.bin")));
}

// The folder renamed and its path swapped for a link to a folder on another
// file system (the scanned one): files still go into the folder held, and
// the same-device test judges the folder held, not where the path leads.
TEST(DestinationFolder, TheFolderHeldIsTheOneWrittenAndJudgedWhateverItsPathLeadsTo)
{
    TempDir dir;
    const std::string out = dir.File("out"), moved = dir.File("moved"), card = dir.File("card");
    fs::create_directories(out);
    fs::create_directories(card);
    if (::mount("tmpfs", card.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{card};
    // Device nodes standing for the scanned medium: the card's file system,
    // and the one the destination lies on.
    struct stat onCard {}, onDisk {};
    ASSERT_EQ(::stat(card.c_str(), &onCard), 0);
    ASSERT_EQ(::stat(out.c_str(), &onDisk), 0);
    const std::string cardNode = dir.File("card-node"), diskNode = dir.File("disk-node");
    if (::mknod(cardNode.c_str(), S_IFBLK | 0600, onCard.st_dev) != 0 ||
        ::mknod(diskNode.c_str(), S_IFBLK | 0600, onDisk.st_dev) != 0)
        GTEST_SKIP() << "cannot create device nodes here";

    TOutputFolder folder;
    std::string why;
    ASSERT_TRUE(folder.Open(out, why)) << why;
    fs::rename(out, moved);
    fs::create_directory_symlink(card, out);
    EXPECT_FALSE(folder.StillAtPath());
    EXPECT_EQ(folder.CurrentPath(), moved);
    EXPECT_TRUE(FolderOnSourceDevice(out, cardNode)); // where the path leads now
    EXPECT_FALSE(folder.OnSourceDevice(cardNode));     // the folder held
    EXPECT_TRUE(folder.OnSourceDevice(diskNode));

    TOutputFile file;
    ASSERT_TRUE(file.Create(folder, "a.bin", false)) << file.LastError();
    ASSERT_TRUE(WriteAll(file, "held"));
    file.Close();
    TOutputFile scratch;
    ASSERT_TRUE(scratch.CreateScratch(folder));
    ASSERT_TRUE(folder.Rename("a.bin", "b.bin", false, why)) << why;
    EXPECT_EQ(ReadFileText(moved + "/b.bin"), "held");
    EXPECT_TRUE(fs::is_empty(card));
}
#endif

} // namespace
