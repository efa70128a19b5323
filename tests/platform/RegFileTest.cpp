// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/RegFile.h"

namespace {

// This key path is used by every case; it sits under HKEY_CURRENT_USER.
const std::string Key = "HKEY_CURRENT_USER\\Software\\Tarnwick\\Corvalen\\Recovery";

// Builds a REG_DWORD's data as four little-endian bytes: Dword(9) is 09 00 00 00, and
// Dword(0x01020304) is 04 03 02 01.
std::string Dword(uint32_t n)
{
    return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
}

// Prints eight zero-padded lower-case hex digits, matching the dword: form in the file: Hex8(255)
// gives "000000ff".
std::string Hex8(uint32_t n)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", n);
    return buf;
}

// Only ASCII letters are lowered, without regard to locale, so rewritten paths differ from the
// originals in case alone.
std::string ToLowerForTest(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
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
    // Each case compares the whole text byte for byte; REG_SZ data carries its terminating NUL,
    // and the empty name in the last case is written as "@".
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
    // Besides the exact text, each result is parsed back, which shows that the edited file still
    // yields the value with its type and data.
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
    // The hex(2) line stores the text as UTF-16LE bytes, yet it counts as equal to the
    // expand-string "A" plus its NUL given below.
    const std::string text = "Windows Registry Editor Version 5.00\n\n[" + Key + "]\n\"retries\"=dword:00000003\n"
                             "\"Folder\"=hex(2):41,00,00,00\n";
    TRegDocument doc(text);
    // SetValue returns false, and leaves the text untouched, when the name matches regardless of
    // case and both type and data are equal.
    EXPECT_FALSE(doc.SetValue(Key, {"RETRIES", REG_DWORD, Dword(3)}));
    EXPECT_FALSE(doc.SetValue(Key, {"folder", REG_EXPAND_SZ, std::string("A") + '\0'}));
    // The key already exists, as an ancestor of the section below, so adding it in another case
    // changes nothing.
    EXPECT_FALSE(doc.AddKey("hkey_current_user\\software"));
    EXPECT_EQ(doc.Text(), text);
    // Equal data with a different type counts as a change and rewrites the line.
    EXPECT_TRUE(doc.SetValue(Key, {"retries", REG_SZ, std::string("3") + '\0'})); // same data, other type
    EXPECT_NE(doc.Text(), text);
}

TEST(RegDocumentTest, AUtf16FileStaysUtf16)
{
    // Builds UTF-16LE text: the FF FE mark, then each ASCII byte followed by a zero byte.
    auto utf16 = [](const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii)
            out += std::string{c, '\0'};
        return out;
    };
    const std::string before = "Windows Registry Editor Version 5.00\r\n\r\n[" + Key + "]\r\n\"A\"=dword:00000001\r\n";
    TRegDocument doc(utf16(before));
    // Text() hands back the same encoding it was given, so an untouched document round-trips
    // unchanged.
    EXPECT_EQ(doc.Text(), utf16(before));
    ASSERT_TRUE(doc.SetValue(Key, {"A", REG_DWORD, Dword(2)}));
    EXPECT_EQ(doc.Text(), utf16("Windows Registry Editor Version 5.00\r\n\r\n[" + Key + "]\r\n\"A\"=dword:00000002\r\n"));
}

// Every text value reads back as written, whether or not it is valid UTF-8
// and whatever form (quoted or hex) the writer chose for it.
TEST(RegFileTest, TextValuesOfAnyBytesReadBackUnchanged)
{
    // Every text value ends in NUL except the odd-length one; the round trip below has to keep
    // both the order and every byte.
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

// A large file reads back whole: every key in the order it first appears,
// every value with its last setting, keys and values matched without regard
// to case, deletions of keys (with the keys below them) and of values taking
// effect, also when the same key or value comes back afterwards.
TEST(RegFileTest, ALargeFileReadsBackEveryKeyAndValue)
{
    // 20000 keys over 50 vendors (k % 50) gives 400 App keys per vendor, each followed by its Sub
    // key.
    constexpr int Keys = 20000;
    constexpr int Values = 5000;
    auto path = [](int k) { return "HKEY_CURRENT_USER\\Software\\Vendor" + std::to_string(k % 50) + "\\App" + std::to_string(k); };
    std::string text = "Windows Registry Editor Version 5.00\n";
    for (int k = 0; k < Keys; ++k) {
        text += "\n[" + path(k) + "]\n\"Name\"=\"value " + std::to_string(k) + "\"\n\"Count\"=dword:00000001\n";
        text += "[" + path(k) + "\\Sub]\n\"Deep\"=hex:01,02\n";
    }
    // Vendor7 and everything below it goes, and one of its keys comes back.
    text += "[-HKEY_CURRENT_USER\\Software\\VENDOR7]\n[" + path(7) + "]\n\"Back\"=dword:00000002\n";
    // Every key's Count is set again, spelt in another case, in a second section.
    for (int k = 0; k < Keys; ++k)
        if (k % 50 != 7 || k == 7)
            text += "[" + ToLowerForTest(path(k)) + "]\n\"COUNT\"=dword:" + Hex8(static_cast<uint32_t>(k)) + "\n";
    // One key with many values, some deleted and one set again.
    text += "[" + Key + "]\n";
    for (int v = 0; v < Values; ++v)
        text += "\"V" + std::to_string(v) + "\"=dword:" + Hex8(static_cast<uint32_t>(v)) + "\n";
    for (int v = 0; v < Values; v += 10)
        text += "\"v" + std::to_string(v) + "\"=-\n";
    text += "\"V0\"=\"again\"\n";

    const TRegHive hive = ParseRegFile(text);
    // Vendor7's keys are gone (each with its Sub), except App7 which came back.
    const size_t vendor7 = Keys / 50;
    // Vendor7 loses 400 App keys and 400 Sub keys, so 40000 − 800 = 39200; App7 coming back and
    // the many-valued key each add one, giving 39202.
    ASSERT_EQ(hive.Keys.size(), 2 * Keys - 2 * vendor7 + 1 + 1);
    size_t at = 0;
    // Surviving keys stay where they first appeared, each App followed by its Sub, and keep their
    // original spelling even though the later sections are lower case.
    for (int k = 0; k < Keys; ++k) {
        if (k % 50 == 7)
            continue;
        SCOPED_TRACE(path(k));
        const TRegKey& key = hive.Keys[at++];
        ASSERT_EQ(key.Path, path(k));
        ASSERT_EQ(key.Values.size(), 2u);
        EXPECT_EQ(key.Values[0], (TRegValue{"Name", REG_SZ, "value " + std::to_string(k) + '\0'}));
        // The lower-case "COUNT" updates the existing second value in place instead of adding a
        // third, and its data becomes k.
        ASSERT_EQ(key.FindValue("count"), &key.Values[1]);
        EXPECT_EQ(key.Values[1].Type, REG_DWORD);
        EXPECT_EQ(key.Values[1].Data, Dword(static_cast<uint32_t>(k)));
        const TRegKey& sub = hive.Keys[at++];
        ASSERT_EQ(sub.Path, path(k) + "\\Sub");
        ASSERT_EQ(sub.Values.size(), 1u);
    }
    // App7's old place was removed with the deletion, so it sits where it reappeared, after every
    // surviving key; its COUNT came after its re-creation, so it is a new value.
    const TRegKey& back = hive.Keys[at++];
    EXPECT_EQ(back.Path, path(7));
    EXPECT_EQ(back.Values, (std::vector<TRegValue>{{"Back", REG_DWORD, Dword(2)}, {"COUNT", REG_DWORD, Dword(7)}}));
    // App57 was deleted along with Vendor7 and was never set again, so it stays absent.
    EXPECT_EQ(hive.FindKey(path(57)), nullptr);

    const TRegKey& many = hive.Keys[at++];
    ASSERT_EQ(many.Path, Key);
    // Deleting every tenth value takes 500 of the 5000; V0, set again, returns as one more: 4501.
    ASSERT_EQ(many.Values.size(), static_cast<size_t>(Values - Values / 10 + 1));
    size_t i = 0;
    for (int v = 0; v < Values; ++v) {
        if (v % 10 == 0)
            continue;
        ASSERT_EQ(many.Values[i++], (TRegValue{"V" + std::to_string(v), REG_DWORD, Dword(static_cast<uint32_t>(v))}));
    }
    // V0 was deleted before being set again, so it is added last, as a string, and not back in its
    // old place.
    EXPECT_EQ(many.Values[i], (TRegValue{"V0", REG_SZ, std::string("again") + '\0'}));
}

} // namespace
