// SPDX-License-Identifier: GPL-3.0-or-later
// Which catalogue file is read and written: the found one when the user may
// replace it, else the user's own copy in the configuration folder. The
// read-only cases run in a child process under an unprivileged user when the
// tests run as root, since root may replace any file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "catalogue/CatalogueFiles.h"
#include "support/TempDir.h"

namespace {

const char* const Name = "CorvalenUserCopyTest.ini";

const char* const Shipped = "; delivered file types\n"
                            "[options]\n"
                            "formats_list=AVI,JPEG\n"
                            "\n"
                            "[AVI]\n"
                            "Order=100\n"
                            "Search=1\n"
                            "ScanBytes=0=#$52,1=#$49\n"
                            "Structure=riff\n"
                            "LaterKey=kept\n"
                            "\n"
                            "[JPEG]\n"
                            "Order=200\n"
                            "Search=0\n"
                            "ScanBytes=0=#$FF,1=#$D8\n";

// Runs `body` in a child process, as the unprivileged user "nobody" when
// this process is root; its return value is the child's exit status.
int RunAsUser(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// A program installed read-only: the catalogue in $XDG_DATA_DIRS/corvalen,
// neither file nor folder writable, and a configuration folder of the user's.
class UserCatalogue : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(dir_.Path().c_str(), 0755);
        data_ = dir_.File("share");
        ::mkdir(data_.c_str(), 0755);
        ::mkdir((data_ + "/corvalen").c_str(), 0755);
        found_ = data_ + "/corvalen/" + Name;
        ASSERT_TRUE(WriteFileText(found_, Shipped));
        ::chmod(found_.c_str(), 0444);
        ::chmod((data_ + "/corvalen").c_str(), 0555);
        config_ = dir_.File("config");
        ::mkdir(config_.c_str(), 0777);
        ::chmod(config_.c_str(), 0777);
        userCopy_ = config_ + "/Corvalen/" + Name;
        ::setenv("XDG_DATA_DIRS", data_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    }
    void TearDown() override
    {
        ::chmod((data_ + "/corvalen").c_str(), 0755);
        ::unsetenv("XDG_DATA_DIRS");
        ::unsetenv("XDG_CONFIG_HOME");
    }

    // One start of the wizard: load, tick JPEG when asked, save. Exit status
    // 0 when every expectation held, else the number of the one that failed.
    static int Session(const std::string& expectLoaded, bool expectWarning, bool expectJpegTicked, bool tick)
    {
        TDataStorage storage;
        TCatalogueFiles files;
        std::string warning;
        const TCatalogueLoad load = LoadCatalogue(storage, Name, files, warning);
        if (!load.Ok() || storage.Formats.Count() != 2)
            return 1;
        if (files.Loaded != expectLoaded)
            return 2;
        if (warning.empty() == expectWarning)
            return 3;
        if (storage.Formats[1]->Search != expectJpegTicked)
            return 4;
        if (tick) {
            storage.Formats[1]->Search = true;
            storage.Modified = true;
        }
        return SaveCatalogue(storage, files) ? 0 : 5;
    }

    TempDir dir_;
    std::string data_, found_, config_, userCopy_;
};

TEST_F(UserCatalogue, ATickSurvivesARestartThroughTheUserCopyAndTheInstalledFileIsUntouched)
{
    ASSERT_EQ(RunAsUser([&] { return Session(found_, false, false, true); }), 0);
    const std::string copy = ReadFileText(userCopy_);
    EXPECT_NE(copy.find("[JPEG]"), std::string::npos);
    // The copy started from the delivered text: what this program does not
    // read is still there.
    EXPECT_NE(copy.find("LaterKey=kept"), std::string::npos);
    EXPECT_EQ(ReadFileText(found_), Shipped);

    EXPECT_EQ(RunAsUser([&] { return Session(userCopy_, false, true, false); }), 0);
    struct stat st {};
    ASSERT_EQ(::stat(userCopy_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the user's copy is the user's alone";
}

TEST_F(UserCatalogue, ABrokenUserCopyIsPassedOverAndKeptAsideBeforeANewOneIsWritten)
{
    struct Case {
        const char* what;
        std::string text;
        unsigned mode;
    };
    const Case cases[] = {
        {"not a catalogue", "garbage without sections\n", 0644},
        {"cut short before the list", "; delivered file types\n[options]\n", 0644},
        {"unreadable", "[options]\nformats_list=AVI\n", 0000},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::mkdir((config_ + "/Corvalen").c_str(), 0777);
        ::chmod((config_ + "/Corvalen").c_str(), 0777);
        ASSERT_TRUE(WriteFileText(userCopy_, c.text));
        ::chmod(userCopy_.c_str(), c.mode);

        ASSERT_EQ(RunAsUser([&] { return Session(found_, true, false, true); }), 0);
        // Each broken copy is kept under a name of its own, none written over.
        const std::string kept = userCopy_ + (round == 0 ? ".broken" : ".broken-" + std::to_string(round + 1));
        ::chmod(kept.c_str(), 0644);
        EXPECT_EQ(ReadFileText(kept), c.text);
        EXPECT_NE(ReadFileText(userCopy_).find("formats_list="), std::string::npos);
        EXPECT_EQ(RunAsUser([&] { return Session(userCopy_, false, true, false); }), 0);
        ++round;
    }
    EXPECT_EQ(ReadFileText(found_), Shipped);
}

TEST_F(UserCatalogue, AnUntickedSessionWritesNoCopy)
{
    ASSERT_EQ(RunAsUser([&] { return Session(found_, false, false, false); }), 0);
    EXPECT_NE(::access(userCopy_.c_str(), F_OK), 0);
}

TEST(WritableCatalogue, AWritableFoundCatalogueKeepsItsEditsInItselfAndAUserCopyIsIgnored)
{
    TempDir dir;
    const std::string data = dir.File("share");
    ::mkdir(data.c_str(), 0755);
    ::mkdir((data + "/corvalen").c_str(), 0755);
    const std::string found = data + "/corvalen/" + Name;
    ASSERT_TRUE(WriteFileText(found, Shipped));
    const std::string config = dir.File("config");
    ::mkdir(config.c_str(), 0700);
    ::mkdir((config + "/Corvalen").c_str(), 0700);
    const std::string userCopy = config + "/Corvalen/" + Name;
    ASSERT_TRUE(WriteFileText(userCopy, "[options]\nformats_list=Other\n"));
    ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    TDataStorage storage;
    TCatalogueFiles files;
    std::string warning;
    ASSERT_TRUE(LoadCatalogue(storage, Name, files, warning).Ok());
    EXPECT_EQ(files.Loaded, found);
    EXPECT_EQ(files.SaveTo, found);
    EXPECT_TRUE(warning.empty());
    ASSERT_EQ(storage.Formats.Count(), 2);
    storage.Formats[1]->Search = true;
    storage.Modified = true;
    ASSERT_TRUE(SaveCatalogue(storage, files));

    TDataStorage again;
    ASSERT_TRUE(again.LoadFromIni(found).Ok());
    EXPECT_TRUE(again.Formats[1]->Search);
    EXPECT_EQ(ReadFileText(userCopy), "[options]\nformats_list=Other\n");
    ::unsetenv("XDG_DATA_DIRS");
    ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
