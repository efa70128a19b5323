// SPDX-License-Identifier: GPL-3.0-or-later
// Renaming a file never replaces what stands under the new name.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/TextFile.h"
#include "support/TempDir.h"

TEST(RenameFile, MovesToAFreeNameAndNeverReplacesOne)
{
    TempDir dir;
    ASSERT_TRUE(WriteFileText(dir.File("a"), "first"));
    ASSERT_TRUE(RenameFile(dir.File("a"), dir.File("b")));
    EXPECT_EQ(ReadFileText(dir.File("b")), "first");
    EXPECT_FALSE(std::ifstream(dir.File("a")).good());

    ASSERT_TRUE(WriteFileText(dir.File("c"), "second"));
    // b already holds "first", so renaming c onto it must fail, leaving both files as they were,
    // where a plain rename(2) would replace b.
    EXPECT_FALSE(RenameFile(dir.File("c"), dir.File("b")));
    EXPECT_EQ(ReadFileText(dir.File("b")), "first");
    EXPECT_EQ(ReadFileText(dir.File("c")), "second");
    // A source that does not exist also fails.
    EXPECT_FALSE(RenameFile(dir.File("missing"), dir.File("d")));
}
