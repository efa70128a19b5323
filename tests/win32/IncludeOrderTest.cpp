// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows headers first, then ours: the names both define (the REG_*
// value types, CSIDL_PERSONAL) must keep compiling and keep their values.
// WinPlatformTest.cpp includes them the other way round.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "platform/SpecialFolder.h"

static_assert(REG_NONE == 0 && REG_SZ == 1 && REG_EXPAND_SZ == 2 && REG_BINARY == 3 && REG_DWORD == 4 &&
              REG_MULTI_SZ == 7 && REG_QWORD == 11);
static_assert(CSIDL_PERSONAL == 5);

TEST(IncludeOrder, DocumentsFolderIsAnExistingFolderWithoutTrailingSeparator)
{
    const std::string documents = SpecialFolderPath(CSIDL_PERSONAL);
    ASSERT_GT(documents.size(), 3u);
    EXPECT_EQ(documents[1], ':');
    EXPECT_NE(documents.back(), '\\');
    const std::wstring wide(documents.begin(), documents.end()); // ASCII under Wine's default user
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << documents;
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY) << documents;
    // Any other identifier has no folder here.
    EXPECT_EQ(SpecialFolderPath(CSIDL_DESKTOP), "");
}
