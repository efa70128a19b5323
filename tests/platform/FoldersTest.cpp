// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "platform/Folders.h"
#include "support/TempDir.h"

namespace {

TEST(FoldersTest, CreatesMissingParentsWithTheGivenMode)
{
    // The umask is fixed at 022 so each expected mode can be worked out: 0777 gives 0755 and 0700
    // stays 0700; the previous mask is put back once the cases have run.
    const mode_t oldMask = ::umask(022);
    TempDir dir;
    struct Case {
        const char* what;
        std::string folder;
        unsigned mode;
        bool made;
        std::vector<std::string> created; // each with the mode less the umask
    };
    // This plain file drives the two failing cases, one where it sits at the folder's own path and
    // one where it stands as a parent.
    ASSERT_TRUE(WriteFileText(dir.File("file"), "x"));
    const std::vector<Case> cases = {
        {"configuration folder with its parents", dir.Path() + "/home/.config/Corvalen", 0700, true,
         {dir.Path() + "/home", dir.Path() + "/home/.config", dir.Path() + "/home/.config/Corvalen"}},
        {"destination folder, trailing slashes", dir.Path() + "/out/Recovered//", 0777, true,
         {dir.Path() + "/out", dir.Path() + "/out/Recovered"}},
        {"existing folder", dir.Path(), 0700, true, {}},
        {"a file in the way", dir.File("file"), 0777, false, {}},
        {"a file as a parent", dir.File("file") + "/sub", 0777, false, {}},
        {"empty path", "", 0777, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // CreateFolders also succeeds on a folder that already exists, but fails on a file in the
        // way, a file as a parent, or an empty path.
        EXPECT_EQ(CreateFolders(c.folder, c.mode), c.made);
        for (const std::string& folder : c.created) {
            struct stat st {};
            ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            // The 07777 mask keeps the permission bits together with setuid, setgid and sticky, so
            // any stray special bit would show; for example 0700 & ~0022 is 0700.
            EXPECT_EQ(st.st_mode & 07777, c.mode & ~0022u) << folder;
        }
    }
    ::umask(oldMask);
}

} // namespace
