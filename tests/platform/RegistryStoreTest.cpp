// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Registry.h"
#include "support/TempDir.h"

namespace {

const std::string OurKey = "\\Software\\Tarnwick\\Corvalen\\Recovery";

// Points XDG_CONFIG_HOME at a fresh folder for each test.
class RegistryStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* v = std::getenv("XDG_CONFIG_HOME"))
            saved_ = v;
        setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
        std::filesystem::create_directories(dir.Path() + "/Corvalen");
    }
    void TearDown() override { saved_ ? setenv("XDG_CONFIG_HOME", saved_->c_str(), 1) : unsetenv("XDG_CONFIG_HOME"); }

    std::string StoreFile() const { return dir.Path() + "/Corvalen/Registry.reg"; }

    TempDir dir;
    std::optional<std::string> saved_;
};

const std::string Foreign = "Windows Registry Editor Version 5.00\n"
                            "; written by hand: keep this\n\n"
                            "[HKEY_CURRENT_USER\\Software\\Someone\\Else]\n"
                            "\"Theirs\"=hex(b):01,02,03,04,05,06,07,08\n\n"
                            "[HKEY_CURRENT_USER\\Software\\Tarnwick\\Corvalen\\Recovery]\n"
                            "\"RecoveryRetryCount\"=dword:00000001\n"
                            "\"NotOurs\"=\"from a newer version\"\n"
                            "garbage = that does not parse\n";

TEST_F(RegistryStoreTest, ASaveKeepsCommentsForeignKeysValuesAndBrokenLines)
{
    ASSERT_TRUE(WriteFileText(StoreFile(), Foreign));
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(OurKey, true));
    ASSERT_TRUE(reg.WriteInteger("RecoveryRetryCount", 4));

    std::string expected = Foreign;
    expected.replace(expected.find("dword:00000001"), 14, "dword:00000004");
    EXPECT_EQ(ReadFileText(StoreFile()), expected);
    int32_t retries = 0;
    ASSERT_TRUE(reg.ReadInteger("RecoveryRetryCount", retries));
    EXPECT_EQ(retries, 4);
}

TEST_F(RegistryStoreTest, ASaveThatChangesNothingLeavesTheFileAlone)
{
    ASSERT_TRUE(WriteFileText(StoreFile(), Foreign));
    struct stat before {};
    ASSERT_EQ(::stat(StoreFile().c_str(), &before), 0);
    ::usleep(20000); // a rewrite would show in the modification time, too

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(OurKey, true));
    EXPECT_TRUE(reg.WriteInteger("RecoveryRetryCount", 1));
    EXPECT_TRUE(reg.WriteString("NotOurs", "from a newer version"));
    ASSERT_TRUE(reg.OpenKey("\\Software\\Someone", false)); // exists as the parent of a listed key

    struct stat after {};
    ASSERT_EQ(::stat(StoreFile().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(ReadFileText(StoreFile()), Foreign);
}

TEST_F(RegistryStoreTest, AStoreThatIsALinkStaysALinkAndItsTargetGetsTheNewText)
{
    struct Case {
        const char* what;
        std::string link; // what the link holds
        std::string target;
    };
    std::filesystem::create_directories(dir.Path() + "/elsewhere");
    const std::vector<Case> cases = {
        {"relative link", "../elsewhere/real.reg", dir.Path() + "/elsewhere/real.reg"},
        {"absolute link", dir.Path() + "/elsewhere/abs.reg", dir.Path() + "/elsewhere/abs.reg"},
        {"link to a link", "chained.reg", dir.Path() + "/elsewhere/real.reg"},
        {"link to a file not made yet", "../elsewhere/new.reg", dir.Path() + "/elsewhere/new.reg"},
    };
    std::filesystem::create_symlink("../elsewhere/real.reg", dir.Path() + "/Corvalen/chained.reg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(StoreFile());
        if (std::string(c.what) != "link to a file not made yet") {
            ASSERT_TRUE(WriteFileText(c.target, Foreign));
        }
        std::filesystem::create_symlink(c.link, StoreFile());

        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(OurKey, true));
        ASSERT_TRUE(reg.WriteString("RecoveryTargetFolder", "/media/out"));

        ASSERT_TRUE(std::filesystem::is_symlink(StoreFile()));
        EXPECT_EQ(std::filesystem::read_symlink(StoreFile()), c.link);
        const std::string text = ReadFileText(c.target);
        EXPECT_NE(text.find("\"RecoveryTargetFolder\"=\"/media/out\"\n"), std::string::npos) << text;
        std::string value;
        ASSERT_TRUE(reg.ReadString("RecoveryTargetFolder", value));
        EXPECT_EQ(value, "/media/out");
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path() + "/elsewhere"))
            EXPECT_EQ(entry.path().filename().string().find(".reg."), std::string::npos); // no temporary left
    }
}

// A key opened read-only reads a store that cannot be written, refuses every
// change and never creates a key or a file.
TEST_F(RegistryStoreTest, AKeyOpenedReadOnlyReadsAReadOnlyStoreAndChangesNothing)
{
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKeyReadOnly(OurKey)); // no file: nothing to read, and none made
    EXPECT_FALSE(std::filesystem::exists(StoreFile()));

    ASSERT_TRUE(WriteFileText(StoreFile(), Foreign));
    ASSERT_EQ(::chmod(StoreFile().c_str(), 0444), 0);
    EXPECT_FALSE(reg.OpenKey(OurKey, false)); // full access is refused
    ASSERT_TRUE(reg.OpenKeyReadOnly(OurKey));
    int32_t retries = 0;
    ASSERT_TRUE(reg.ReadInteger("recoveryretrycount", retries));
    EXPECT_EQ(retries, 1);
    std::string text;
    ASSERT_TRUE(reg.ReadString("NotOurs", text));
    EXPECT_EQ(text, "from a newer version");
    EXPECT_FALSE(reg.WriteInteger("RecoveryRetryCount", 4));
    EXPECT_TRUE(reg.OpenKeyReadOnly("\\Software\\Someone")); // the parent of a listed key
    EXPECT_FALSE(reg.OpenKeyReadOnly("\\Software\\Nobody"));

    // Read-only even where the store could be written.
    ASSERT_EQ(::chmod(StoreFile().c_str(), 0644), 0);
    ASSERT_TRUE(reg.OpenKeyReadOnly(OurKey));
    EXPECT_FALSE(reg.WriteInteger("RecoveryRetryCount", 4));
    EXPECT_EQ(ReadFileText(StoreFile()), Foreign);
    ASSERT_TRUE(reg.OpenKey(OurKey, false)); // and opened again for writing, it writes
    EXPECT_TRUE(reg.WriteInteger("RecoveryRetryCount", 4));
}

// Every call sees the file as it is now: a change made behind the store's
// back, even one that keeps the file's size and comes at once, is read.
TEST_F(RegistryStoreTest, EveryReadSeesTheFileAsItIsNow)
{
    ASSERT_TRUE(WriteFileText(StoreFile(), Foreign));
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(OurKey, false));
    TRegistry other;
    ASSERT_TRUE(other.OpenKeyReadOnly(OurKey));
    int32_t retries = 0;
    for (int32_t n : {2, 3, 9, 1}) {
        std::string edited = Foreign;
        edited.replace(edited.find("dword:00000001"), 14, "dword:0000000" + std::to_string(n));
        {
            // Rewritten in place, as an editor that keeps the file does.
            FILE* f = std::fopen(StoreFile().c_str(), "r+");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(edited.data(), 1, edited.size(), f), edited.size());
            std::fclose(f);
        }
        ASSERT_TRUE(reg.ReadInteger("RecoveryRetryCount", retries));
        EXPECT_EQ(retries, n);
        ASSERT_TRUE(other.ReadInteger("RecoveryRetryCount", retries));
        EXPECT_EQ(retries, n);
    }
    // A change through one object is seen by the other.
    ASSERT_TRUE(reg.WriteInteger("RecoveryRetryCount", 77));
    ASSERT_TRUE(other.ReadInteger("RecoveryRetryCount", retries));
    EXPECT_EQ(retries, 77);
}

} // namespace
