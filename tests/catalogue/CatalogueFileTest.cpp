// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "catalogue/CommaText.h"
#include "catalogue/DataStorage.h"
#include "platform/AppPath.h"
#include "platform/IniFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include "support/TempDir.h"

namespace {

// The line end of a catalogue written new: the platform's own.
#ifdef _WIN32
const std::string Eol = "\r\n";
#else
// Every expected text below ends its lines with this, matching what the platform writes to a new
// file.
const std::string Eol = "\n";
#endif

// The storage takes ownership of the format. The returned pointer stays usable for setting fields
// while the format remains in s.Formats.
TFormat* AddFormat(TDataStorage& s, const std::string& title)
{
    auto f = std::make_unique<TFormat>();
    f->Title = title;
    TFormat* raw = f.get();
    s.Formats.Add(std::move(f));
    return raw;
}

std::vector<std::string> Titles(const TDataStorage& s)
{
    std::vector<std::string> t;
    for (int i = 0; i < s.Formats.Count(); ++i)
        t.push_back(s.Formats[i]->Title);
    return t;
}

// Saves the titles and loads them back into a fresh catalogue.
std::vector<std::string> RoundTrip(const std::vector<std::string>& titles, std::string* fileText = nullptr)
{
    // Each call uses a new folder. Modified is set because an unmodified catalogue is not written
    // at all (see UnmodifiedCatalogueIsNotWritten).
    TempDir dir;
    TDataStorage out;
    for (const auto& t : titles)
        AddFormat(out, t);
    out.Modified = true;
    EXPECT_TRUE(out.SaveToIni(dir.File("c.ini")));
    if (fileText)
        *fileText = ReadFileText(dir.File("c.ini"));
    TDataStorage in;
    in.LoadFromIni(dir.File("c.ini"));
    return Titles(in);
}

} // namespace

// Loading must give back each field as saved, and the file text must show how the values are
// encoded.
TEST(CatalogueFile, EveryFieldRoundTrips)
{
    TempDir dir;
    TDataStorage out;
    TFormat* f = AddFormat(out, "Canon MOV");
    f->Category = "Video";
    f->Order = -7;
    f->FileExtension = "mov";
    // Quotes, a comma, a semicolon and a percent sign must come back unchanged.
    f->TypeDescription = "QuickTime, \"Canon\" cameras; 100%";
    f->FilePrefix = "mvi_";
    f->Search = true;
    // In the file each "\r\n" is written as "%$" (see the expected text below), so an empty line
    // becomes "%$%$". Loading turns them back into "\r\n".
    f->ScanBytes = "4=#$66,5=#$74\r\n4=#$6D\r\n\r\n8=#1";
    f->Structure = "isobmff";
    f->SecondChance = "4=#$6D,5=#$64\r\n\r\n4=#$66";
    f->SecondChanceStructure = "isobmff-atoms";
    TFormat* g = AddFormat(out, "Second");
    g->ScanBytes = std::string(5000, 'x'); // longer than a Windows profile value may be
    g->SecondChance = std::string(5000, 'y');
    out.Modified = true;
    ASSERT_TRUE(out.SaveToIni(dir.File("c.ini")));

    TDataStorage in;
    in.LoadFromIni(dir.File("c.ini"));
    ASSERT_EQ(in.Formats.Count(), 2);
    const TFormat* r = in.Formats[0];
    EXPECT_EQ(r->Title, f->Title);
    EXPECT_EQ(r->Category, f->Category);
    EXPECT_EQ(r->Order, f->Order);
    EXPECT_EQ(r->FileExtension, f->FileExtension);
    EXPECT_EQ(r->TypeDescription, f->TypeDescription);
    EXPECT_EQ(r->FilePrefix, f->FilePrefix);
    EXPECT_EQ(r->Search, f->Search);
    EXPECT_EQ(r->ScanBytes, f->ScanBytes);
    EXPECT_EQ(r->Structure, f->Structure);
    EXPECT_EQ(r->SecondChance, f->SecondChance);
    EXPECT_EQ(r->SecondChanceStructure, f->SecondChanceStructure);
    EXPECT_EQ(in.Formats[1]->ScanBytes, g->ScanBytes);
    EXPECT_EQ(in.Formats[1]->SecondChance, g->SecondChance);
    // A key never set comes back as an empty string.
    EXPECT_EQ(in.Formats[1]->SecondChanceStructure, "");
    // A fresh load leaves Modified false, so the catalogue is not written again unless something
    // changes.
    EXPECT_FALSE(in.Modified);

    const std::string text = ReadFileText(dir.File("c.ini"));
    // Only the title holding a space is quoted in formats_list.
    EXPECT_NE(text.find("formats_list=\"Canon MOV\",Second" + Eol), std::string::npos) << text;
    EXPECT_NE(text.find("ScanBytes=4=#$66,5=#$74%$4=#$6D%$%$8=#1" + Eol), std::string::npos) << text;
    EXPECT_NE(text.find("Order=-7" + Eol), std::string::npos);
    EXPECT_NE(text.find("Search=1" + Eol), std::string::npos);
    EXPECT_NE(text.find("SecondChance=4=#$6D,5=#$64%$%$4=#$66" + Eol), std::string::npos) << text;
    EXPECT_NE(text.find("SecondChanceStructure=isobmff-atoms" + Eol), std::string::npos) << text;
    // The second format has no walker names: its section has no such keys.
    const std::string second = text.substr(text.find("[Second]"));
    // The search covers the file from "[Second]" to its end. "Structure=" is also part of
    // "SecondChanceStructure=", so one search rules out both.
    EXPECT_EQ(second.find("Structure="), std::string::npos) << second;
}

// Structure, SecondChance and SecondChanceStructure are written only where a
// format has them (or had them: a key cleared is written empty), so a
// catalogue without them is saved as the program always saved it, and a
// catalogue read and saved again is the same file to the byte.
TEST(CatalogueFile, WalkerAndSecondChanceKeysAreWrittenOnlyWhereSet)
{
    TempDir dir;
    // plain has no walker or second-chance keys; keyed has them on both formats, with a two-line
    // SecondChance.
    const std::string plain = "[options]" + Eol + "formats_list=AVI,JPEG" + Eol + Eol + "[AVI]" + Eol + "Category=Video" +
        Eol + "Order=100" + Eol + "FileExtension=avi" + Eol + "TypeDescription=AVI" + Eol + "FilePrefix=video" + Eol +
        "Search=1" + Eol + "ScanBytes=0=#$52,1=#$49" + Eol + Eol + "[JPEG]" + Eol + "Category=Photo" + Eol +
        "Order=500" + Eol + "FileExtension=jpg" + Eol + "TypeDescription=JPEG" + Eol + "FilePrefix=photo" + Eol +
        "Search=0" + Eol + "ScanBytes=0=#$FF,1=#$D8" + Eol;
    const std::string keyed = "[options]" + Eol + "formats_list=AVI,TS" + Eol + Eol + "[AVI]" + Eol +
        "Category=Video" + Eol + "Order=100" + Eol + "FileExtension=avi" + Eol + "TypeDescription=AVI" + Eol +
        "FilePrefix=video" + Eol + "Search=1" + Eol + "ScanBytes=0=#$52,1=#$49" + Eol + "Structure=riff" + Eol +
        "SecondChance=0=#$30,1=#$30,2=#$64,3=#$63%$0=#$30,1=#$31,2=#$77,3=#$62" + Eol +
        "SecondChanceStructure=riff-chunks" + Eol + Eol + "[TS]" + Eol + "Category=Video" + Eol + "Order=240" + Eol +
        "FileExtension=ts" + Eol + "TypeDescription=TS" + Eol + "FilePrefix=video" + Eol + "Search=1" + Eol +
        "ScanBytes=0=#$47,1=#$40" + Eol + "Structure=mpeg-ts" + Eol + "SecondChance=0=#$47,188=#$47,376=#$47" + Eol;
    // Each text is loaded, then saved both over its own file and into a new one, and both results
    // must match byte for byte. This fixes the key order, the blank line between sections and the
    // line ends.
    for (const std::string& text : {plain, keyed}) {
        ASSERT_TRUE(WriteFileText(dir.File("c.ini"), text));
        TDataStorage s;
        s.LoadFromIni(dir.File("c.ini"));
        s.Modified = true;
        ASSERT_TRUE(s.SaveToIni(dir.File("c.ini")));
        EXPECT_EQ(ReadFileText(dir.File("c.ini")), text);
        // Written new into an empty file, the same text.
        ASSERT_TRUE(s.SaveToIni(dir.File("new.ini")));
        EXPECT_EQ(ReadFileText(dir.File("new.ini")), text);
        // The file is removed so that the next pass really writes new.ini from nothing.
        std::remove(dir.File("new.ini").c_str());
    }

    // After the loop c.ini holds the keyed text.
    TDataStorage s;
    s.LoadFromIni(dir.File("c.ini"));
    ASSERT_EQ(s.Formats.Count(), 2);
    // The "%$" in the file is back to "\r\n" in memory.
    EXPECT_EQ(s.Formats[0]->SecondChance, "0=#$30,1=#$30,2=#$64,3=#$63\r\n0=#$30,1=#$31,2=#$77,3=#$62");
    EXPECT_EQ(s.Formats[0]->SecondChanceStructure, "riff-chunks");
    EXPECT_EQ(s.Formats[1]->SecondChance, "0=#$47,188=#$47,376=#$47");
    EXPECT_EQ(s.Formats[1]->SecondChanceStructure, "");
    // Cleared keys are written empty and read back empty.
    s.Formats[0]->SecondChance.clear();
    s.Formats[0]->SecondChanceStructure.clear();
    s.Formats[1]->Structure.clear();
    s.Modified = true;
    ASSERT_TRUE(s.SaveToIni(dir.File("c.ini")));
    const std::string text = ReadFileText(dir.File("c.ini"));
    // Cleared keys are kept as empty "Key=" lines rather than dropped. A format that once had a
    // key therefore still writes it.
    EXPECT_NE(text.find("SecondChance=" + Eol + "SecondChanceStructure=" + Eol), std::string::npos) << text;
    TDataStorage again;
    again.LoadFromIni(dir.File("c.ini"));
    EXPECT_EQ(again.Formats[0]->SecondChance, "");
    EXPECT_EQ(again.Formats[0]->SecondChanceStructure, "");
    // Clearing other keys leaves [AVI]'s Structure as it was.
    EXPECT_EQ(again.Formats[0]->Structure, "riff");
    EXPECT_EQ(again.Formats[1]->Structure, "");
    EXPECT_EQ(again.Formats[1]->SecondChance, "0=#$47,188=#$47,376=#$47");
}

TEST(CatalogueFile, TitleListsReadBackWhateverTheTitles)
{
    // Quotes, commas, empty titles and padding must all survive the comma-text list in
    // formats_list.
    const std::vector<std::vector<std::string>> lists = {
        {"AVI", "Canon MOV", "JPEG"},
        {"Canon MOV"},
        {"Canon MOV", "AVI", "Sony MP4"},
        {"say \"hi\"", "a,b"},
        {"\"quoted\""},
        {""},
        {"", "x"},
        {"  padded  "},
    };
    for (const auto& titles : lists)
        EXPECT_EQ(RoundTrip(titles), titles);

    std::string text;
    RoundTrip({"AVI", "Canon MOV", "JPEG"}, &text);
    // Of three titles only the one holding a space needs quotes.
    EXPECT_NE(text.find("formats_list=AVI,\"Canon MOV\",JPEG" + Eol), std::string::npos) << text;
}

TEST(CatalogueFile, LoadsHandEditedValues)
{
    TempDir dir;
    // The hand edits include an upper-case [OPTIONS] section and a list holding "a b", "options",
    // "  ;  ", "Options", a repeated "A" and a title with no section.
    WriteFileText(dir.File("c.ini"),
                  "[OPTIONS]\n"
                  "formats_list=a b,options,  ;  ,Options,n1,n2,n3,n4,n5,n6,n7,n8,A,missing\n"
                  "Order=3\n"
                  "[a]\nOrder=12\nSearch=1\nFilePrefix=  pre  \nScanBytes=0=#1%$1=#2%%$x\n"
                  "[b]\nOrder=-3\nSearch=7\n"
                  "[n1]\nOrder=$10\nSearch=0\n"
                  "[n2]\nOrder=0x10\nSearch=yes\n"
                  "[n3]\nOrder=0X1F\nSearch=-1\n"
                  "[n4]\nOrder=12a\nSearch=\n"
                  "[n5]\nOrder=\n"
                  "[n6]\nOrder= 99999999999\n"
                  "[n7]\nOrder=$FFFFFFFF\nSearch=true\n"
                  "[n8]\nOrder=- 1\n");
    TDataStorage s;
    s.LoadFromIni(dir.File("c.ini"));
    // The expected list shows several rules. "a b" splits into two titles. The lower-case
    // "options" and the "  ;  " entry are skipped, while "Options" stays. "A" is dropped as a
    // repeat of "a" in another case. "missing" stays even without a section.
    EXPECT_EQ(Titles(s), (std::vector<std::string>{"a", "b", "Options", "n1", "n2", "n3", "n4", "n5", "n6", "n7",
                                                   "n8", "missing"}));
    struct Case {
        int index;
        int32_t order;
        bool search;
    };
    // Order accepts "$10" and "0x10" (16) and "0X1F" (31), and "$FFFFFFFF" wraps to −1. "12a",
    // empty, out-of-range and "- 1" give 0. Search is true for 7 and −1, false for "yes", "true"
    // and empty. "Options" takes Order 3 from the [OPTIONS] section.
    const Case cases[] = {{0, 12, true}, {1, -3, true}, {2, 3, false},  {3, 16, false},
                          {4, 16, false}, {5, 31, true}, {6, 0, false},  {7, 0, false},
                          {8, 0, false},  {9, -1, false}, {10, 0, false}, {11, 0, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(s.Formats[c.index]->Order, c.order) << s.Formats[c.index]->Title;
        EXPECT_EQ(s.Formats[c.index]->Search, c.search) << s.Formats[c.index]->Title;
    }
    // The spaces around the prefix are dropped.
    EXPECT_EQ(s.Formats[0]->FilePrefix, "pre");
    // Only the pair "%$" becomes "\r\n", so "%%$x" reads as "%", a line break, then "x".
    EXPECT_EQ(s.Formats[0]->ScanBytes, "0=#1\r\n1=#2%\r\nx");
    const TFormat* missing = s.Formats[11];
    // A listed title with no section gets these default values, spelled as the loader writes them.
    EXPECT_EQ(missing->Category, "Miscelaneous");
    EXPECT_EQ(missing->FileExtension, "UNKNOWN");
    EXPECT_EQ(missing->FilePrefix, "file");
    EXPECT_FALSE(s.Modified);
}

// Saving rewrites formats_list and the sections of the current formats. Sections no longer listed
// stay in the file but are not loaded again.
TEST(CatalogueFile, SaveKeepsOldSectionsAndDropsSkippedItems)
{
    TempDir dir;
    const std::string name = dir.File("c.ini");
    WriteFileText(name, "[options]\nformats_list=options,;,Keep,Gone\n[Keep]\nOrder=1\n[Gone]\nOrder=2\n");
    TDataStorage s;
    s.LoadFromIni(name);
    ASSERT_EQ(Titles(s), (std::vector<std::string>{"Keep", "Gone"}));
    auto gone = s.Formats.Remove(s.Formats[1]);
    s.Formats[0]->Title = "Renamed";
    s.Modified = true;
    ASSERT_TRUE(s.SaveToIni(name));

    const std::string text = ReadFileText(name);
    // Saving into an existing file keeps its "\n" line ends, whatever the platform writes to a new
    // file.
    EXPECT_NE(text.find("formats_list=Renamed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Gone]\nOrder=2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Keep]\nOrder=1\n"), std::string::npos) << text;
    TDataStorage again;
    again.LoadFromIni(name);
    EXPECT_EQ(Titles(again), std::vector<std::string>{"Renamed"});
    EXPECT_EQ(again.Formats[0]->Order, 1);
}

TEST(CatalogueFile, UnmodifiedCatalogueIsNotWritten)
{
    TempDir dir;
    TDataStorage s;
    AddFormat(s, "x");
    s.Formats.SortByOrder();
    // Modified was never set, so SaveToIni reports success without creating the file. POSIX access
    // with F_OK then returns −1.
    EXPECT_TRUE(s.SaveToIni(dir.File("c.ini")));
    EXPECT_EQ(access(dir.File("c.ini").c_str(), F_OK), -1);
}

TEST(CatalogueFile, NoFormatIsLostToClashingTitles)
{
    TempDir dir;
    const std::string name = dir.File("c.ini");
    // A hand-edited list naming one section twice loads it once.
    WriteFileText(name, "[options]\nformats_list=AVI,avi, AVI\n[AVI]\nOrder=4\n");
    TDataStorage s;
    s.LoadFromIni(name);
    // The three entries all name one section, so only one format loads.
    EXPECT_EQ(Titles(s), std::vector<std::string>{"AVI"});

    // Formats whose titles would share a section, or cannot name one, are
    // saved under titles of their own.
    TDataStorage t;
    // These titles clash without regard to case, use the reserved "options", hold a line break, or
    // are padded.
    const char* titles[] = {"MOV", "mov", "options", "Two\r\nLines", " MOV "};
    int32_t order = 0;
    for (const char* title : titles)
        AddFormat(t, title)->Order = ++order;
    t.Modified = true;
    ASSERT_TRUE(t.SaveToIni(name));
    // SaveToIni renames formats in memory. The second MOV becomes "mov (2)" and "options" becomes
    // "options (2)". CR and LF each become a space, and " MOV " gains " (2)" after its trailing
    // space. Each format keeps its Order 1–5 through the reload.
    EXPECT_EQ(Titles(t), (std::vector<std::string>{"MOV", "mov (2)", "options (2)", "Two  Lines", " MOV  (2)"}));
    TDataStorage u;
    u.LoadFromIni(name);
    ASSERT_EQ(Titles(u), Titles(t));
    for (int i = 0; i < u.Formats.Count(); ++i)
        EXPECT_EQ(u.Formats[i]->Order, i + 1);
}

TEST(CatalogueFile, CheckTitleExplainsWhatIsWrong)
{
    TDataStorage s;
    TFormat* avi = AddFormat(s, "AVI");
    // An empty result means the title is acceptable. The second argument is the format being
    // renamed, so "avi" does not clash with the AVI format itself.
    EXPECT_EQ(s.CheckTitle("MOV", nullptr), "");
    EXPECT_EQ(s.CheckTitle("avi", avi), "");
    // Leading spaces, empty or blank titles, ']' , a tab, the reserved name in any case, and ";"
    // each give a message.
    EXPECT_NE(s.CheckTitle(" avi", nullptr), "");
    EXPECT_NE(s.CheckTitle("", nullptr), "");
    EXPECT_NE(s.CheckTitle("  ", nullptr), "");
    EXPECT_NE(s.CheckTitle("a]b", nullptr), "");
    EXPECT_NE(s.CheckTitle("a\tb", nullptr), "");
    EXPECT_NE(s.CheckTitle("Options", nullptr), "");
    EXPECT_NE(s.CheckTitle(";", nullptr), "");
}

TEST(CatalogueFile, BrokenFilesLoadWithoutHarm)
{
    TempDir dir;
    // The explicit lengths keep the embedded NUL bytes, which would otherwise end the string
    // literal.
    const std::string cases[] = {
        "",
        "[options]\n",
        "[options]\nformats_list=\n",
        "[options\nformats_list=x\n",
        std::string("[options]\nformats_list=\"unclosed, a\0b\n[unclosed, a]\nOrder=zz\xff\n", 48),
        std::string("\xff\xfe\0\0[\n=\n]]]]\n[[[\n", 16),
    };
    for (const std::string& text : cases) {
        WriteFileText(dir.File("c.ini"), text);
        TDataStorage s;
        s.LoadFromIni(dir.File("c.ini"));
        // Whatever the damage, a load gives at most one format, and any format it gives has Order
        // 0.
        EXPECT_LE(s.Formats.Count(), 1);
        for (int i = 0; i < s.Formats.Count(); ++i)
            EXPECT_EQ(s.Formats[i]->Order, 0);
    }
    TDataStorage none;
    none.LoadFromIni(dir.File("does-not-exist.ini"));
    EXPECT_EQ(none.Formats.Count(), 0);
}

TEST(CatalogueFile, LivesBesideTheProgramWhateverTheCaseOfItsName)
{
    // The catalogue sits in the program's folder, under this file name in the test build.
    EXPECT_EQ(CatalogueFileName(), GetAppPath() + "catalogue_tests.ini");
    TempDir dir;
    const std::string folder = dir.Path() + "/";
    // With no file present the requested name comes back. A file in another case is found instead,
    // and where the file system allows both names, the exact match wins.
    EXPECT_EQ(FileInFolder(folder, "corvalen.ini"), folder + "corvalen.ini");
    WriteFileText(folder + "Corvalen.ini", "");
    EXPECT_EQ(FileInFolder(folder, "corvalen.ini"), folder + "Corvalen.ini");
    WriteFileText(folder + "corvalen.ini", "");
#ifdef _WIN32
    // One file whatever the case: it keeps the name it was made with.
    EXPECT_EQ(FileInFolder(folder, "corvalen.ini"), folder + "Corvalen.ini");
#else
    EXPECT_EQ(FileInFolder(folder, "corvalen.ini"), folder + "corvalen.ini");
#endif
}

// A file that cannot be loaded says why, so that "no format" is never all the
// user hears; a file that loads, even one listing nothing, says nothing.
TEST(CatalogueFile, ALoadThatReadsNothingSaysWhy)
{
    TempDir dir;
    const std::string good = "[options]\nformats_list=A\n[A]\nScanBytes=0=#1\n";
    ASSERT_TRUE(WriteFileText(dir.File("good.ini"), good));
    ASSERT_TRUE(WriteFileText(dir.File("empty.ini"), ""));
    ASSERT_TRUE(WriteFileText(dir.File("blank.ini"), " \r\n\n\t\n"));
    ASSERT_TRUE(WriteFileText(dir.File("nothing-listed.ini"), "[options]\nformats_list=\n"));
    ASSERT_TRUE(WriteFileText(dir.File("no-list.ini"), "; file types\n[options]\nversion=2\n[A]\nOrder=1\n"));
    ASSERT_TRUE(WriteFileText(dir.File("utf8-bom.ini"), "\xEF\xBB\xBF" + good));
    // Widens each ASCII byte to two bytes, with the zero byte after it (little-endian) or before
    // it (big-endian). A byte order mark is added only when mark is set.
    auto utf16 = [](const std::string& ascii, bool bigEndian, bool mark) {
        std::string out = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
        for (char c : ascii)
            out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    ASSERT_TRUE(WriteFileText(dir.File("utf16le.ini"), utf16(good, false, true)));
    ASSERT_TRUE(WriteFileText(dir.File("utf16be.ini"), utf16(good, true, true)));
    ASSERT_TRUE(WriteFileText(dir.File("utf16-unmarked.ini"), utf16(good, false, false)));
    ASSERT_TRUE(WriteFileText(dir.File("random.ini"), RandomBytes(4096, 7)));
    std::string noNul = RandomBytes(4096, 8);
    // NUL bytes become 0x01, so the binary check must reject this file on some ground other than a
    // NUL.
    std::replace(noNul.begin(), noNul.end(), '\0', '\x01');
    ASSERT_TRUE(WriteFileText(dir.File("random-without-nul.ini"), noNul));
    // Just over the limit: a valid catalogue at its start, the rest a hole.
    ASSERT_TRUE(WriteFileText(dir.File("large.ini"), good));
    // resize_file pads with zero bytes. One byte over MaxFileSize is rejected, while exactly
    // MaxFileSize still loads, so the limit is inclusive.
    std::filesystem::resize_file(dir.File("large.ini"), TIniFile::MaxFileSize + 1);
    ASSERT_TRUE(WriteFileText(dir.File("limit.ini"), good));
    std::filesystem::resize_file(dir.File("limit.ini"), TIniFile::MaxFileSize);
    // A folder with a catalogue's name is reported as unreadable, not as missing.
    std::filesystem::create_directory(dir.File("folder.ini"));

    struct Case {
        std::string file;
        TCatalogueLoad::TStatus status;
        int formats;
        std::string inMessage;
    };
    // Only Loaded cases carry an empty message. Every failure message must name the reason and
    // also hold the full path of the file.
    const std::vector<Case> cases = {
        {"good.ini", TCatalogueLoad::Loaded, 1, ""},
        {"nothing-listed.ini", TCatalogueLoad::Loaded, 0, ""},
        {"utf8-bom.ini", TCatalogueLoad::Loaded, 1, ""},
        {"limit.ini", TCatalogueLoad::Loaded, 1, ""},
        {"empty.ini", TCatalogueLoad::NotACatalogue, 0, "is empty"},
        {"blank.ini", TCatalogueLoad::NotACatalogue, 0, "is empty"},
        {"no-list.ini", TCatalogueLoad::NotACatalogue, 0, "has no list of file types (formats_list in the [options]"},
        {"utf16le.ini", TCatalogueLoad::NotACatalogue, 0, "is UTF-16 text"},
        {"utf16be.ini", TCatalogueLoad::NotACatalogue, 0, "is UTF-16 text"},
        {"utf16-unmarked.ini", TCatalogueLoad::NotACatalogue, 0, "is UTF-16 text"},
        {"random.ini", TCatalogueLoad::NotACatalogue, 0, "holds binary data (a NUL byte at byte"},
        {"random-without-nul.ini", TCatalogueLoad::NotACatalogue, 0, "holds binary data"},
        {"large.ini", TCatalogueLoad::TooLarge, 0, "is larger than 64 MiB"},
        {"missing.ini", TCatalogueLoad::Missing, 0, "does not exist"},
        {"folder.ini", TCatalogueLoad::Unreadable, 0, "cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TDataStorage storage;
        const TCatalogueLoad result = storage.LoadFromIni(dir.File(c.file));
        EXPECT_EQ(result.Status, c.status);
        // Ok() is true for Loaded and for no other status.
        EXPECT_EQ(result.Ok(), c.status == TCatalogueLoad::Loaded);
        EXPECT_EQ(storage.Formats.Count(), c.formats);
        if (c.inMessage.empty()) {
            EXPECT_EQ(result.Message, "");
        } else {
            EXPECT_NE(result.Message.find(c.inMessage), std::string::npos) << result.Message;
            EXPECT_NE(result.Message.find(dir.File(c.file)), std::string::npos) << result.Message;
        }
    }
}

// A catalogue damaged inside says what is wrong and loses no title: a NUL
// byte in the list reads as a blank (the titles after it still load), one
// in a value ends the value, and titles listed without a section are named.
TEST(CatalogueFile, ADamagedCatalogueSaysWhatIsWrongAndLosesNoTitle)
{
    TempDir dir;
    std::vector<std::string> titles;
    std::string sections;
    // Builds 39 titles, each with its own section, so a title lost from the list would show in the
    // count.
    for (int i = 1; i <= 39; ++i) {
        titles.push_back("F" + std::to_string(i));
        sections += "[F" + std::to_string(i) + "]\nFileExtension=e" + std::to_string(i) + "\nSearch=1\n";
    }
    std::string list = MakeCommaText(titles);
    // find(",F4,") points at the comma before F4, the one after the third title, which becomes a
    // NUL byte.
    list[list.find(",F4,")] = '\0'; // the comma after the third title
    WriteFileText(dir.File("nul-list.ini"), "[options]\nformats_list=" + list + "\n" + sections);

    TDataStorage s;
    TCatalogueLoad load = s.LoadFromIni(dir.File("nul-list.ini"));
    EXPECT_TRUE(load.Ok());
    EXPECT_EQ(Titles(s), titles);
    EXPECT_EQ(s.Formats[38]->FileExtension, "e39");
    // The load still succeeds, but the message warns that the file is damaged.
    EXPECT_NE(load.Message.find(dir.File("nul-list.ini") + " is damaged"), std::string::npos) << load.Message;
    EXPECT_NE(load.Message.find("list of file types holds a NUL byte"), std::string::npos) << load.Message;

    using namespace std::string_literals;
    // The s suffix makes a std::string that keeps the embedded NUL bytes. "riff\0junk" must read
    // as "riff", the following key must still load, and "Lost" has no section.
    WriteFileText(dir.File("nul-values.ini"), "[options]\nformats_list=A,B,Lost\n"
                                              "[A]\nStructure=riff\0junk\nFileExtension=avi\n"
                                              "[B]\nFilePrefix=\0\nScanBytes=0=#1\n"s);
    TDataStorage t;
    load = t.LoadFromIni(dir.File("nul-values.ini"));
    EXPECT_TRUE(load.Ok());
    ASSERT_EQ(Titles(t), (std::vector<std::string>{"A", "B", "Lost"}));
    EXPECT_EQ(t.Formats[0]->Structure, "riff");
    EXPECT_EQ(t.Formats[0]->FileExtension, "avi");
    EXPECT_EQ(t.Formats[1]->FilePrefix, "");
    EXPECT_EQ(t.Formats[1]->ScanBytes, "0=#1");
    // The message never copies a NUL byte from the file.
    EXPECT_EQ(load.Message.find('\0'), std::string::npos);
    for (const char* part : {"NUL byte stands in Structure= in [A], FilePrefix= in [B]",
                             "without a section of their own, loaded with default values: \"Lost\"."})
        EXPECT_NE(load.Message.find(part), std::string::npos) << part << "\n" << load.Message;

    // A sound catalogue says nothing, and a damaged one saved again is sound.
    t.Modified = true;
    // Saving writes the values without their NUL bytes, so the reload reports nothing.
    ASSERT_TRUE(t.SaveToIni(dir.File("nul-values.ini")));
    TDataStorage again;
    EXPECT_EQ(again.LoadFromIni(dir.File("nul-values.ini")).Message, "");
}
