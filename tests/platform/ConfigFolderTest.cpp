// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <unistd.h>

#include "platform/ConfigFolder.h"
#include "platform/DriveTable.h"
#include "platform/Registry.h"
#include "platform/SpecialFolder.h"
#include "support/TempDir.h"

namespace {

// Sets or unsets HOME, XDG_CONFIG_HOME and XDG_DOCUMENTS_DIR for one test and
// puts them back afterwards.
class ConfigFolderTest : public ::testing::Test {
protected:
    // Saves each value, or nullopt when the variable is unset, so TearDown can tell unset from
    // empty; XDG_DOCUMENTS_DIR stays unset during the test and is put back afterwards.
    void SetUp() override
    {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        unsetenv("XDG_DOCUMENTS_DIR");
    }
    void TearDown() override
    {
        // Restores every saved variable, unsetting those that had no value.
        for (auto& [name, v] : saved_)
            v ? setenv(name.c_str(), v->c_str(), 1) : unsetenv(name.c_str());
    }
    // nullopt unsets the variable while an empty string sets it empty; the cases need both.
    static void Put(const char* name, const std::optional<std::string>& value)
    {
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }

    TempDir dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The current user's home from the password database, or empty when there is no entry.
std::string PasswordHome()
{
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

// The settings store, the drive map and the documents folder (read from
// user-dirs.dirs in the configuration base) all follow the same rules.
TEST_F(ConfigFolderTest, StoreDriveMapAndDocumentsFolderAgreeWhateverHomeAndXdgConfigHomeSay)
{
    const std::string home = dir.Path() + "/home";
    const std::string xdg = dir.Path() + "/xdg";
    const std::string pwHome = PasswordHome();
    ASSERT_FALSE(pwHome.empty());
    using Var = std::optional<std::string>;
    struct Case {
        const char* what;
        Var homeVar, xdgVar;
        std::string base;     // the configuration base expected
        std::string homeUsed; // the home folder expected
    };
    // Only absolute values count: trailing slashes are dropped, an empty or relative
    // XDG_CONFIG_HOME falls back to home + "/.config", and an unset, empty or relative HOME falls
    // back to the password database's home.
    const std::vector<Case> cases = {
        {"both set", home, xdg, xdg, home},
        {"both set with trailing slashes", home + "/", xdg + "//", xdg, home},
        {"XDG_CONFIG_HOME unset", home, std::nullopt, home + "/.config", home},
        {"XDG_CONFIG_HOME empty", home, "", home + "/.config", home},
        {"XDG_CONFIG_HOME relative", home, "cfg", home + "/.config", home},
        {"HOME unset", std::nullopt, xdg, xdg, pwHome},
        {"HOME empty", "", xdg, xdg, pwHome},
        {"HOME relative", "me", xdg, xdg, pwHome},
        {"both unset", std::nullopt, std::nullopt, pwHome + "/.config", pwHome},
        {"both empty", "", "", pwHome + "/.config", pwHome},
    };
    for (const Case& c : cases) {
        // Names the case in any failure reported inside this iteration.
        SCOPED_TRACE(c.what);
        Put("HOME", c.homeVar);
        Put("XDG_CONFIG_HOME", c.xdgVar);
        EXPECT_EQ(HomeFolder(), c.homeUsed);
        EXPECT_EQ(UserConfigFolder(), c.base);
        EXPECT_EQ(ConfigFolder(), c.base + "/Corvalen");
        EXPECT_EQ(RegistryFileName(), c.base + "/Corvalen/Registry.reg");
        EXPECT_EQ(DriveMapFilePath(), c.base + "/Corvalen/drives.map");

        // The documents folder comes from the same base, relative to the same
        // home. The password database's home is only read, never written.
        if (c.base.rfind(dir.Path(), 0) == 0) {
            // Reached only when the base lies under the temporary folder, by a prefix test; the
            // file written makes "$HOME/Papers" the documents folder, resolved against the home
            // the case expects.
            std::filesystem::create_directories(c.base);
            ASSERT_TRUE(WriteFileText(c.base + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"));
            EXPECT_EQ(SpecialFolderPath(CSIDL_PERSONAL), c.homeUsed + "/Papers");
            TRegistry reg;
            // Opening a key with creation on is expected to leave Registry.reg on disk under the
            // same base.
            EXPECT_TRUE(reg.OpenKey("\\Software\\Test", true));
            EXPECT_TRUE(std::filesystem::is_regular_file(c.base + "/Corvalen/Registry.reg"));
            // Emptied so the next case finds no user-dirs.dirs left from this one.
            std::filesystem::remove_all(c.base);
        } else if (!std::filesystem::exists(c.base + "/user-dirs.dirs")) {
            // Under the real home nothing is written, and the Documents default is checked only
            // when no user-dirs.dirs is there.
            EXPECT_EQ(SpecialFolderPath(CSIDL_PERSONAL), c.homeUsed + "/Documents");
        }
    }
}

} // namespace
