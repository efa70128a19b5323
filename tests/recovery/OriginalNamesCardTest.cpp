// SPDX-License-Identifier: GPL-3.0-or-later
// corvalen-cli on a FAT16 card of photos made by ffmpeg, mkfs.fat and mtools,
// formatted over or with its files deleted: the files come back under their
// original names and times, and an entry whose size contradicts its file
// names nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "CardRun.h"

namespace {

struct Photo {
    const char* Name;    // on the card
    const char* Deleted; // as its deleted entry reads
    const char* Size;    // ffmpeg's picture size: each photo of its own length
};

const Photo Photos[] = {
    {"IMG_0001.JPG", "_MG_0001.JPG", "160x120"},
    {"Birthday cake.jpg", "Birthday cake.jpg", "176x144"},
    {"beach.jpg", "_each.jpg", "192x128"},
    {"IMG_0004.JPG", "_MG_0004.JPG", "208x160"}, // its entry gives another size
};

const TRow* RowOf(const std::vector<TRow>& rows, const std::string& firstBytesFile, const std::string& image)
{
    // The photo's first sector: where its bytes lie in the image.
    const std::string photo = ReadFileText(firstBytesFile);
    const size_t at = ReadFileText(image).find(photo);
    EXPECT_NE(at, std::string::npos);
    for (const TRow& r : rows)
        if (r.Kind == "file" && r.FirstSector * 512 == at)
            return &r;
    ADD_FAILURE() << "no row for " << firstBytesFile;
    return nullptr;
}

} // namespace

TEST(OriginalNamesCard, PhotosComeBackUnderTheirNamesAndTimes)
{
    setenv("TZ", "UTC", 1);
    for (bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "files deleted" : "formatted over");
        TempDir dir;
        const std::string image = dir.File("card.img");
        std::string make = "export MTOOLS_SKIP_CHECK=1; truncate -s 40M '" + image + "' && mkfs.fat -F 16 -s 8 '" +
                           image + "' >/dev/null && mmd -i '" + image + "' ::/DCIM ::/DCIM/100MEDIA";
        for (size_t k = 0; k < std::size(Photos); ++k) {
            const std::string jpg = dir.File("p" + std::to_string(k) + ".jpg");
            make += " && ffmpeg -loglevel error -f lavfi -i testsrc=size=" + std::string(Photos[k].Size) +
                    " -frames:v 1 '" + jpg + "' && touch -d '2021-06-15 10:20:30' '" + jpg + "' && mcopy -m -i '" +
                    image + "' '" + jpg + "' '::/DCIM/100MEDIA/" + Photos[k].Name + "'";
        }
        make += deleted ? " && mdel -i '" + image + "' '::/DCIM/100MEDIA/*'"
                        : " && mkfs.fat -F 16 -s 8 '" + image + "' >/dev/null";
        ASSERT_TRUE(Shell(make));
        // The last photo's entry says it is 1000 bytes longer than it is.
        std::string bytes = ReadFileText(image);
        const size_t entry = bytes.find(deleted ? "\xE5MG_0004JPG" : "IMG_0004JPG");
        ASSERT_NE(entry, std::string::npos);
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + entry + 28, 4);
        size += 1000;
        std::memcpy(bytes.data() + entry + 28, &size, 4);
        ASSERT_TRUE(WriteFileText(image, bytes));

        std::string log;
        const std::vector<TRow> rows = Recover(dir, image, log, "--original-names");
        EXPECT_NE(log.find(deleted ? "Folder found: DCIM/100MEDIA (4 file(s), 4 deleted;"
                                   : "/100MEDIA (4 file(s), 0 deleted;"),
                  std::string::npos)
            << log;
        for (size_t k = 0; k < std::size(Photos); ++k) {
            const Photo& p = Photos[k];
            SCOPED_TRACE(p.Name);
            const TRow* r = RowOf(rows, dir.File("p" + std::to_string(k) + ".jpg"), image);
            if (!r)
                continue;
            EXPECT_EQ(r->Verdict, "complete");
            const std::string file = dir.File("out/" + r->Name);
            EXPECT_EQ(ReadFileText(file), ReadFileText(dir.File("p" + std::to_string(k) + ".jpg")));
            if (k == 3) {
                // Its entry's size does not fit the whole photo: no name.
                EXPECT_EQ(r->OriginalPath, "");
                EXPECT_EQ(r->Name.find('/'), std::string::npos) << r->Name;
                EXPECT_NE(r->Flags.find("entry-size-differs"), std::string::npos) << r->Flags;
                continue;
            }
            const std::string folder = deleted ? "DCIM/100MEDIA/" : "";
            const std::string name = deleted ? p.Deleted : p.Name;
            if (deleted) {
                EXPECT_EQ(r->OriginalPath, folder + name);
            } else {
                // The root folder, and with it DCIM's name, went with the format.
                EXPECT_EQ(r->OriginalPath.substr(0, 19), "(folder at cluster ");
                EXPECT_EQ(r->OriginalPath.substr(r->OriginalPath.size() - 10 - name.size()), "/100MEDIA/" + name);
            }
            EXPECT_EQ(r->Name, r->OriginalPath);
            EXPECT_EQ(r->OriginalTime, "2021-06-15T10:20:30");
            EXPECT_NE(r->Note.find("its size agrees"), std::string::npos) << r->Note;
            EXPECT_EQ(r->Note.find("first character lost") != std::string::npos, deleted && name[0] == '_')
                << r->Note;
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_mtime, 1623752430);
        }
    }
}
