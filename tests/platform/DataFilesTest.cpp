// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/AppPath.h"
#include "platform/DataFiles.h"
#include "support/TempDir.h"

namespace {

// Restores an environment variable when the test ends.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old, had_ = true;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Data is found beside the program first, then in $XDG_DATA_DIRS/corvalen in
// order (relative entries ignored), and otherwise named beside the program.
TEST(DataFiles, BesideTheProgramThenTheDataFoldersInOrder)
{
    TempDir a, b;
    std::filesystem::create_directories(a.File("corvalen"));
    std::filesystem::create_directories(b.File("corvalen"));
    ASSERT_TRUE(WriteFileText(b.File("corvalen/Only-In-Data.txt"), "b"));
    ASSERT_TRUE(WriteFileText(a.File("corvalen/In-Both.txt"), "a"));
    ASSERT_TRUE(WriteFileText(b.File("corvalen/In-Both.txt"), "b"));
    const std::string dirs = "relative/dir:" + a.Path() + ":" + b.Path() + "/";
    ScopedEnv env("XDG_DATA_DIRS", dirs.c_str());

    EXPECT_EQ(FindDataFile("only-in-data.txt"), b.File("corvalen/Only-In-Data.txt")); // any case
    EXPECT_EQ(FindDataFile("In-Both.txt"), a.File("corvalen/In-Both.txt"));
    EXPECT_EQ(FindDataFile("nowhere.txt"), GetAppPath() + "nowhere.txt");
    // The delivered catalogue lies beside the test programs: that one wins.
    EXPECT_EQ(FindDataFile("corvalen.ini"), GetAppPath() + "Corvalen.ini");
    EXPECT_EQ(DataFolders().find("relative"), std::string::npos);
}

} // namespace
