// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/RegFile.h"

namespace {

const std::string Key = "HKEY_CURRENT_USER\\Software\\Tarnwick\\Corvalen\\Recovery";

std::string Dword(uint32_t n)
{
    return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
}

// Setting a value rewrites only the line that set it, or adds one line where
// the key's section ends; every other byte of the file stays.
TEST(RegDocumentTest, SettingAValueEditsOnlyItsOwnLine)
{
    struct Case {
        const char* what;
        std::string before;
        TRegValue value;
        std::string after;
    };
    const std::string head = "Windows Registry Editor Version 5.00\n\n";
    const std::string section = "[" + Key + "]\n";
    const std::vector<Case> cases = {
        {"changed value, comment, foreign key and broken line kept",
         head + "; my note\n[HKEY_CURRENT_USER\\Software\\Other]\n\"Theirs\"=\"x\"\n\n" + section +
             "\"RecoveryRetryCount\"=dword:00000001\nthis line does not parse\n\"Unknown\"=hex(5):01\n",
         {"RecoveryRetryCount", REG_DWORD, Dword(9)},
         head + "; my note\n[HKEY_CURRENT_USER\\Software\\Other]\n\"Theirs\"=\"x\"\n\n" + section +
             "\"RecoveryRetryCount\"=dword:00000009\nthis line does not parse\n\"Unknown\"=hex(5):01\n"},
        {"CRLF line breaks stay CRLF",
         "Windows Registry Editor Version 5.00\r\n\r\n[" + Key + "]\r\n\"A\"=\"1\"\r\n\r\n[HKEY_CURRENT_USER\\X]\r\n",
         {"B", REG_SZ, std::string("2") + '\0'},
         "Windows Registry Editor Version 5.00\r\n\r\n[" + Key + "]\r\n\"A\"=\"1\"\r\n\"B\"=\"2\"\r\n\r\n[HKEY_CURRENT_USER\\X]\r\n"},
        {"a value continued over lines is replaced whole",
         head + section + "\"A\"=hex:01,\\\n  02\n\"Z\"=dword:00000000\n",
         {"A", REG_BINARY, "\x03"},
         head + section + "\"A\"=hex:03\n\"Z\"=dword:00000000\n"},
        {"value deleted later in the section: the new line goes after the deletion",
         head + section + "\"A\"=\"1\"\n\"A\"=-\n",
         {"A", REG_SZ, std::string("2") + '\0'},
         head + section + "\"A\"=\"1\"\n\"A\"=-\n\"A\"=\"2\"\n"},
        {"key deleted later: a new section at the end",
         head + section + "\"A\"=\"1\"\n[-HKEY_CURRENT_USER\\Software\\Tarnwick]\n",
         {"A", REG_SZ, std::string("1") + '\0'},
         head + section + "\"A\"=\"1\"\n[-HKEY_CURRENT_USER\\Software\\Tarnwick]\n\n" + section + "\"A\"=\"1\"\n"},
        {"missing final line break and a continued last line",
         head + "; ends continued \\",
         {"A", REG_DWORD, Dword(1)},
         head + "; ends continued \\\n\n\n" + section + "\"A\"=dword:00000001\n"},
        {"a name spelt in another case keeps the file's spelling",
         head + section + "\"Retries\"=dword:00000001\n",
         {"RETRIES", REG_DWORD, Dword(2)},
         head + section + "\"Retries\"=dword:00000002\n"},
        {"empty file gets the header line",
         "",
         {"", REG_SZ, std::string("d") + '\0'},
         "Windows Registry Editor Version 5.00\n\n" + section + "@=\"d\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRegDocument doc(c.before);
        EXPECT_TRUE(doc.SetValue(Key, c.value));
        EXPECT_EQ(doc.Text(), c.after);
        const TRegHive hive = ParseRegFile(doc.Text());
        const TRegKey* key = hive.FindKey(Key);
        ASSERT_NE(key, nullptr);
        ASSERT_NE(key->FindValue(c.value.Name), nullptr);
        EXPECT_EQ(key->FindValue(c.value.Name)->Type, c.value.Type);
        EXPECT_EQ(key->FindValue(c.value.Name)->Data, c.value.Data);
    }
}

TEST(RegDocumentTest, SettingTheSameValueOrAddingAnExistingKeyChangesNothing)
{
    const std::string text = "Windows Registry Editor Version 5.00\n\n[" + Key + "]\n\"retries\"=dword:00000003\n"
                             "\"Folder\"=hex(2):41,00,00,00\n";
    TRegDocument doc(text);
    EXPECT_FALSE(doc.SetValue(Key, {"RETRIES", REG_DWORD, Dword(3)}));
    EXPECT_FALSE(doc.SetValue(Key, {"folder", REG_EXPAND_SZ, std::string("A") + '\0'}));
    EXPECT_FALSE(doc.AddKey("hkey_current_user\\software"));
    EXPECT_EQ(doc.Text(), text);
    EXPECT_TRUE(doc.SetValue(Key, {"retries", REG_SZ, std::string("3") + '\0'})); // same data, other type
    EXPECT_NE(doc.Text(), text);
}

TEST(RegDocumentTest, AUtf16FileStaysUtf16)
{
    auto utf16 = [](const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii)
            out += std::string{c, '\0'};
        return out;
    };
    const std::string before = "Windows Registry Editor Version 5.00\r\n\r\n[" + Key + "]\r\n\"A\"=dword:00000001\r\n";
    TRegDocument doc(utf16(before));
    EXPECT_EQ(doc.Text(), utf16(before));
    ASSERT_TRUE(doc.SetValue(Key, {"A", REG_DWORD, Dword(2)}));
    EXPECT_EQ(doc.Text(), utf16("Windows Registry Editor Version 5.00\r\n\r\n[" + Key + "]\r\n\"A\"=dword:00000002\r\n"));
}

// Every text value reads back as written, whether or not it is valid UTF-8
// and whatever form (quoted or hex) the writer chose for it.
TEST(RegFileTest, TextValuesOfAnyBytesReadBackUnchanged)
{
    const std::vector<TRegValue> values = {
        {"plain", REG_SZ, std::string("C:\\a \"b\"") + '\0'},
        {"tab", REG_SZ, std::string("a\tb") + '\0'},
        {"latin-1 byte", REG_SZ, std::string("caf\xE9\t") + '\0'},
        {"stray continuation byte", REG_EXPAND_SZ, std::string("\x80x") + '\0'},
        {"overlong NUL", REG_SZ, std::string("\xC0\x80\n") + '\0'},
        {"encoded surrogate", REG_MULTI_SZ, std::string("\xED\xB2\x80") + '\0' + '\0'},
        {"four-byte character", REG_SZ, std::string("\xF0\x9F\x8E\xA5\r") + '\0'},
        {"odd length without NUL", REG_SZ, "abc"},
        {"binary", REG_BINARY, std::string("\x00\xFF", 2)},
    };
    TRegHive hive;
    hive.Keys.push_back({Key, values});
    const TRegHive again = ParseRegFile(FormatRegFile(hive));
    ASSERT_EQ(again.Keys.size(), 1u);
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i].Name);
        ASSERT_LT(i, again.Keys[0].Values.size());
        EXPECT_EQ(again.Keys[0].Values[i], values[i]);
    }
}

} // namespace
