// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/IniFile.h"
#include "support/TempDir.h"

// Sections and keys match regardless of case; whitespace is trimmed around keys, values and
// bracketed names; a value keeps everything after the first '='; quotes stay; a line without '='
// is skipped; the first of two equal keys wins.
TEST(IniFile, ReadsWithProfileFileRules)
{
    TempDir dir;
    const std::string name = dir.File("a.ini");
    WriteFileText(name,
                  "top=level\r\n"
                  "[Alpha]\r\n"
                  "  Key = value with = sign  \r\n"
                  "empty=\r\n"
                  "quoted=\"kept\"\r\n"
                  "noequals\r\n"
                  "dup=first\r\n"
                  "dup=second\r\n"
                  " [ Beta ] \r\n"
                  "k=b\r\n"
                  "[a]b]\r\n"
                  "k=bracket\r\n"
                  "[alpha]\r\n"
                  "later=ignored\r\n");
    // The file is read once, on construction; every later ReadString works from what was read
    // then.
    const TIniFile ini(name);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    // "later" gives the default because the second, lower-case [alpha] header is not merged into
    // the first; "top" lies before any section, so it is not found under an empty name; "[a]b]"
    // names the section "a]b".
    const Case cases[] = {
        {"ALPHA", "key", "value with = sign"},
        {"alpha", "EMPTY", ""},
        {"alpha", "quoted", "\"kept\""},
        {"alpha", "dup", "first"},
        {"alpha", "missing", "DEF"},
        {"alpha", "later", "DEF"},
        {"beta", "k", "b"},
        {"a]b", "k", "bracket"},
        {"", "top", "DEF"},
        {"gamma", "k", "DEF"},
    };
    // The default "DEF" is distinct from every stored value, so any failed lookup shows up as
    // "DEF".
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "DEF"), c.expected) << c.section << "/" << c.key;

    // A file that does not exist behaves as an empty one: reads return the default and raise no
    // error.
    const TIniFile missing(dir.File("none.ini"));
    EXPECT_EQ(missing.ReadString("a", "b", "DEF"), "DEF");
}

TEST(IniFile, WritesInPlaceAppendsAndLeavesTheRestAlone)
{
    TempDir dir;
    const std::string name = dir.File("a.ini");
    WriteFileText(name,
                  "; a comment the user wrote\r\n"
                  "[One]\r\n"
                  "a=1\r\n"
                  "b=2\r\n"
                  "\r\n"
                  "[Two]\r\n"
                  "c=3\r\n");
    // The writes below edit the text held in memory; nothing reaches disk until UpdateFile.
    TIniFile ini(name);
    // An existing key is matched without regard to case, yet the line is rewritten with the new
    // spelling, so "b=2" becomes "B=20".
    EXPECT_TRUE(ini.WriteString("one", "B", "20"));
    // A new key goes at the end of its section, ahead of the blank line that separates it from the
    // next one.
    EXPECT_TRUE(ini.WriteString("ONE", "new", "x"));
    // A new section is appended after a blank line, and a line break inside the value is stored as
    // a space.
    EXPECT_TRUE(ini.WriteString("Three", "d", "line\nbreak"));
    // A section name with a line break, or a key containing '=', would corrupt the file, so
    // WriteString refuses it and returns false.
    EXPECT_FALSE(ini.WriteString("Bad\nSection", "k", "v"));
    EXPECT_FALSE(ini.WriteString("One", "k=ey", "v"));
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(ReadFileText(name),
              "; a comment the user wrote\r\n"
              "[One]\r\n"
              "a=1\r\n"
              "B=20\r\n"
              "new=x\r\n"
              "\r\n"
              "[Two]\r\n"
              "c=3\r\n"
              "\r\n"
              "[Three]\r\n"
              "d=line break\r\n");

    const std::string created = dir.File("sub.ini");
    // A file that does not exist yet is written with LF line breaks and no leading blank line.
    TIniFile fresh(created);
    EXPECT_TRUE(fresh.WriteString("s", "k", "v"));
    ASSERT_TRUE(fresh.UpdateFile());
    EXPECT_EQ(ReadFileText(created), "[s]\nk=v\n");
}

TEST(IniFile, FailedWriteLeavesTheFileAsItWas)
{
    // A file in a folder where nothing can be created, whoever runs the test.
    const std::string name = "/proc/version";
    // /proc/version cannot be replaced even by root, so UpdateFile has to fail and the content
    // read afterwards has to match.
    const std::string before = ReadFileText(name);
    ASSERT_FALSE(before.empty());
    TIniFile ini(name);
    ini.WriteString("s", "k", "new");
    EXPECT_FALSE(ini.UpdateFile());
    EXPECT_EQ(ReadFileText(name), before);

    // A file that exists but cannot be read is never replaced.
    TempDir dir;
    const std::string folder = dir.File("not-a-file.ini");
    // A directory at the ini path exists but cannot be read as a file, so UpdateFile refuses to
    // replace it.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    TIniFile unreadable(folder);
    unreadable.WriteString("s", "k", "v");
    EXPECT_FALSE(unreadable.UpdateFile());
}

TEST(IniFile, ReplacedFileKeepsItsPermissions)
{
    TempDir dir;
    const std::string name = dir.File("a.ini");
    WriteFileText(name, "[s]\nk=old\n");
    // Mode 0600 differs from the default that a freshly made file would get, so a rewrite that
    // dropped the original mode would show.
    ASSERT_EQ(chmod(name.c_str(), 0600), 0);
    TIniFile ini(name);
    ini.WriteString("s", "k", "new");
    ASSERT_TRUE(ini.UpdateFile());
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFileText(name), "[s]\nk=new\n");
}

// A file saved by an editor that puts a UTF-8 byte-order mark first reads
// its first section like any other, and keeps the mark when written.
TEST(IniFile, AByteOrderMarkIsNotPartOfTheFirstLineAndStays)
{
    TempDir dir;
    const std::string name = dir.File("a.ini");
    WriteFileText(name, "\xEF\xBB\xBF[options]\nformats_list=A\n");
    TIniFile ini(name);
    // The mark is skipped before the first line is parsed, so "[options]" is found, ignoring case,
    // as "Options".
    EXPECT_TRUE(ini.SectionExists("Options"));
    EXPECT_FALSE(ini.SectionExists("A"));
    EXPECT_EQ(ini.ReadString("options", "formats_list", "DEF"), "A");
    ASSERT_TRUE(ini.WriteString("options", "formats_list", "B"));
    ASSERT_TRUE(ini.UpdateFile());
    // The three mark bytes are written back ahead of the first section, with the rest of the text
    // kept as it was.
    EXPECT_EQ(ReadFileText(name), "\xEF\xBB\xBF[options]\nformats_list=B\n");
}
