// SPDX-License-Identifier: GPL-3.0-or-later
// The destination folder as the run prepares it: ForceFolders, then
// FolderUsable, whose reason for a folder that cannot be used is the
// system's own (not "No such file or directory" for a folder that could not
// be made).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/OutputFile.h"
#include "support/TempDir.h"

namespace {

// What the run does with its destination: the reason it gives, or "usable".
std::string Prepare(const std::string& folder)
{
    ForceFolders(folder);
    std::string why;
    return FolderUsable(folder, why) ? std::string("usable") : why;
}

// Runs `body` in a child process as the unprivileged user "nobody" when
// this process is root (permissions bind root not at all); true when the
// body returned true.
bool AsUser(const std::function<bool()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(OutputFolderTest, AFolderThatCannotBeMadeOrWrittenGivesTheSystemsReason)
{
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0777); // the test's user makes folders in it
    ASSERT_TRUE(WriteFileText(dir.File("file"), "x"));
    ASSERT_EQ(::mkdir(dir.File("locked").c_str(), 0555), 0);
    ::chmod(dir.File("locked").c_str(), 0555);
    struct Case {
        const char* what;
        std::string folder;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"new folder with its parents", dir.File("a/b/c"), "usable"},
        {"a file in the way", dir.File("file"), std::strerror(ENOTDIR)},
        {"a file as a parent", dir.File("file/sub/deeper"), std::strerror(ENOTDIR)},
        {"existing folder without write permission", dir.File("locked"), std::strerror(EACCES)},
        {"new folder in a folder without write permission", dir.File("locked/new"), std::strerror(EACCES)},
        {"new folders under a folder without write permission", dir.File("locked/new/deeper"), std::strerror(EACCES)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = c.reason;
        EXPECT_TRUE(AsUser([&] {
            const std::string got = Prepare(c.folder);
            if (got != expected)
                std::fprintf(stderr, "got \"%s\", expected \"%s\"\n", got.c_str(), expected.c_str());
            return got == expected;
        }));
    }
    // A failure is told only for the folder it concerns.
    ForceFolders(dir.File("file/sub"));
    std::string why;
    EXPECT_FALSE(FolderUsable(dir.File("elsewhere"), why));
    EXPECT_EQ(why, std::strerror(ENOENT));
}

TEST(OutputFolderTest, AFolderOnAReadOnlyFileSystemSaysSo)
{
    TempDir dir;
    const std::string mountPoint = dir.File("ro");
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a read-only file system here: " << std::strerror(errno);
    EXPECT_EQ(Prepare(mountPoint + "/Recovered"), std::strerror(EROFS));
    EXPECT_EQ(Prepare(mountPoint + "/Recovered/deeper"), std::strerror(EROFS));
    EXPECT_EQ(Prepare(mountPoint), std::strerror(EROFS));
    EXPECT_EQ(::umount(mountPoint.c_str()), 0);
}

} // namespace
