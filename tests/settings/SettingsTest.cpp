// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

#include "platform/Registry.h"
#include "settings/Settings.h"
#include "support/TempDir.h"

namespace {

// The program's two settings keys; the tests open them through TRegistry to check each value's
// stored type and raw bytes, apart from what the loaded globals show.
const std::string GlobalKey = "\\Software\\Tarnwick\\Corvalen\\Global";
const std::string RecoveryKey = "\\Software\\Tarnwick\\Corvalen\\Recovery";

// Points HOME and XDG_CONFIG_HOME at a fresh folder for each test.
class SettingsTest : public ::testing::Test {
protected:
    // Each variable's earlier value, or its absence, is recorded before it is overridden, so
    // TearDown can set it back or unset it. With XDG_DOCUMENTS_DIR removed, a value from the
    // environment running the tests cannot change the default destination the tests expect.
    void SetUp() override
    {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        // Each test gets a fresh TempDir as HOME, so no store file exists when a test starts; the
        // store lands under home/config/Corvalen.
        setenv("HOME", home.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home.Path() + "/config").c_str(), 1);
        unsetenv("XDG_DOCUMENTS_DIR");
    }
    // A variable that was absent before the test is unset, not set to an empty text.
    void TearDown() override
    {
        for (auto& [name, v] : saved_)
            v ? setenv(name.c_str(), v->c_str(), 1) : unsetenv(name.c_str());
    }

    // Writes one raw value with the given type, creating the key if needed (OpenKey's second
    // argument). A failing ASSERT here returns only from this helper, not from the calling test.
    static void Put(const std::string& key, const std::string& name, uint32_t type, const std::string& data)
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(key, true));
        ASSERT_TRUE(reg.SetValue(name, type, data));
    }
    // Returns the stored type and bytes, or REG_NONE with a marker text when the key or value is
    // missing. A failed pair comparison then prints readably, and .first == REG_NONE tests for
    // absence.
    static std::pair<uint32_t, std::string> Get(const std::string& key, const std::string& name)
    {
        TRegistry reg;
        uint32_t type = 0;
        std::string data;
        if (!reg.OpenKey(key, false) || !reg.GetValue(name, type, data))
            return {REG_NONE, "<missing>"};
        return {type, data};
    }
    // Four bytes, low byte first. For example, 5000 = 0x1388 gives the bytes 0x88, 0x13, 0, 0.
    static std::string Dword(uint32_t n)
    {
        return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
    }

    TempDir home;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SettingsTest, FirstStartTakesDefaultsCreatesKeysAndSavesEveryOneTyped)
{
    LoadSettings();
    // Loading only reads: a fresh account gets no file (nor folder) from it.
    EXPECT_FALSE(std::filesystem::exists(home.Path() + "/config/Corvalen"));
    // An empty text means the keys were created; a non-empty one gives the reason they were not,
    // as the read-only test shows.
    EXPECT_EQ(CreateSettingsKeys(), "");
    EXPECT_EQ(GlobalLastTip, 0);
    EXPECT_TRUE(GlobalFirstStart);
    EXPECT_EQ(GlobalLanguage, "");
    // Built from HOME because XDG_DOCUMENTS_DIR is unset and no user-dirs file exists yet.
    EXPECT_EQ(RecoveryTargetFolder, home.Path() + "/Documents/Recovered Video Files");
    EXPECT_EQ(RecoveryFilenamePrefix, "file");
    EXPECT_EQ(RecoveryRetryCount, 1);
    EXPECT_EQ(RecoverySectorsToRead, 5000);
    EXPECT_FALSE(RecoveryAdvancedMode);
    EXPECT_FALSE(RecoveryOriginalNames);
    EXPECT_TRUE(RecoveryDecodeCheck); // on unless switched off

    // After CreateSettingsKeys both keys exist but hold no values; the values appear only with
    // SaveSettings.
    TRegistry reg;
    EXPECT_TRUE(reg.OpenKey(GlobalKey, false));
    EXPECT_TRUE(reg.OpenKey(RecoveryKey, false));
    EXPECT_FALSE(reg.ValueExists("RecoveryRetryCount"));

    // Integers and booleans are saved as REG_DWORD and texts as REG_SZ with a trailing NUL, so an
    // empty text is stored as one NUL byte.
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(Get(GlobalKey, "GlobalLastTip"), std::make_pair(uint32_t(REG_DWORD), Dword(0)));
    EXPECT_EQ(Get(GlobalKey, "GlobalFirstStart"), std::make_pair(uint32_t(REG_DWORD), Dword(1)));
    EXPECT_EQ(Get(GlobalKey, "GlobalLanguage"), std::make_pair(uint32_t(REG_SZ), std::string(1, '\0')));
    EXPECT_EQ(Get(RecoveryKey, "RecoveryTargetFolder"),
              std::make_pair(uint32_t(REG_SZ), home.Path() + "/Documents/Recovered Video Files" + '\0'));
    EXPECT_EQ(Get(RecoveryKey, "RecoveryFilenamePrefix"), std::make_pair(uint32_t(REG_SZ), std::string("file") + '\0'));
    EXPECT_EQ(Get(RecoveryKey, "RecoveryRetryCount"), std::make_pair(uint32_t(REG_DWORD), Dword(1)));
    EXPECT_EQ(Get(RecoveryKey, "RecoverySectorsToRead"), std::make_pair(uint32_t(REG_DWORD), Dword(5000)));
    EXPECT_EQ(Get(RecoveryKey, "RecoveryAdvancedMode"), std::make_pair(uint32_t(REG_DWORD), Dword(0)));
    EXPECT_EQ(Get(RecoveryKey, "RecoveryOriginalNames"), std::make_pair(uint32_t(REG_DWORD), Dword(0)));
    EXPECT_EQ(Get(RecoveryKey, "RecoveryDecodeCheck"), std::make_pair(uint32_t(REG_DWORD), Dword(1)));
    // Recovery values never land under Global.
    EXPECT_EQ(Get(GlobalKey, "RecoveryRetryCount").first, uint32_t(REG_NONE));

    // The store is a text file in the .reg export format; dword:00001388 is the default 5000
    // written in hex.
    const std::string text = ReadFileText(home.Path() + "/config/Corvalen/Registry.reg");
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Tarnwick\\Corvalen\\Recovery]\n"), std::string::npos);
    EXPECT_NE(text.find("\"RecoverySectorsToRead\"=dword:00001388\n"), std::string::npos);
}

TEST_F(SettingsTest, StoredValuesOfEveryKindLoadAndAreWrittenBackWithTheRightType)
{
    // Values of mixed and wrong types. The loads below show that a REG_SZ number, a two-byte DWORD
    // and a REG_BINARY text each fall back to their defaults.
    Put(RecoveryKey, "RecoveryTargetFolder", REG_EXPAND_SZ, std::string("%HOME%\\out") + '\0');
    Put(RecoveryKey, "RecoveryRetryCount", REG_SZ, std::string("3") + '\0');
    Put(RecoveryKey, "RecoverySectorsToRead", REG_DWORD, Dword(20000));
    Put(RecoveryKey, "RecoveryFilenamePrefix", REG_SZ, std::string("ab\0cd\0", 6));
    Put(RecoveryKey, "RecoveryAdvancedMode", REG_DWORD, std::string("\x01\x00", 2)); // a DWORD of the wrong size
    Put(RecoveryKey, "RecoveryDecodeCheck", REG_DWORD, Dword(0)); // switched off
    // Any nonzero DWORD loads as true and is saved back as 1.
    Put(GlobalKey, "GlobalFirstStart", REG_DWORD, Dword(5));
    // Read as a signed 32-bit integer, 0xFFFFFFFF gives -1.
    Put(GlobalKey, "GlobalLastTip", REG_DWORD, Dword(0xFFFFFFFF));
    Put(GlobalKey, "GlobalLanguage", REG_BINARY, "xx");
    Put(RecoveryKey, "RecoveryOriginalNames", REG_DWORD, Dword(1));

    LoadSettings();
    EXPECT_EQ(RecoveryTargetFolder, "%HOME%\\out"); // taken literally
    EXPECT_EQ(RecoveryRetryCount, 1);                // a string is not an integer
    EXPECT_EQ(RecoverySectorsToRead, 20000);         // no range check
    EXPECT_EQ(RecoveryFilenamePrefix, "ab");         // up to the first NUL
    EXPECT_FALSE(RecoveryAdvancedMode);
    EXPECT_TRUE(RecoveryOriginalNames);
    EXPECT_FALSE(RecoveryDecodeCheck);
    EXPECT_TRUE(GlobalFirstStart);
    EXPECT_EQ(GlobalLastTip, -1);
    EXPECT_EQ(GlobalLanguage, "");

    // Saving rewrites each value with its own type: the REG_EXPAND_SZ folder comes back as REG_SZ,
    // and unreadable values come back as their defaults.
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(Get(RecoveryKey, "RecoveryTargetFolder"), std::make_pair(uint32_t(REG_SZ), std::string("%HOME%\\out") + '\0'));
    EXPECT_EQ(Get(RecoveryKey, "RecoveryDecodeCheck"), std::make_pair(uint32_t(REG_DWORD), Dword(0)));
    EXPECT_EQ(Get(RecoveryKey, "RecoveryRetryCount"), std::make_pair(uint32_t(REG_DWORD), Dword(1)));
    EXPECT_EQ(Get(GlobalKey, "GlobalFirstStart"), std::make_pair(uint32_t(REG_DWORD), Dword(1)));
    EXPECT_EQ(Get(GlobalKey, "GlobalLanguage"), std::make_pair(uint32_t(REG_SZ), std::string(1, '\0')));

    // An empty folder stays empty: it is a value, not a missing one.
    Put(RecoveryKey, "RecoveryTargetFolder", REG_SZ, std::string(1, '\0'));
    // A REG_SZ holding only a NUL loads as an empty text, not as the HOME-based default.
    LoadSettings();
    EXPECT_EQ(RecoveryTargetFolder, "");
}

TEST_F(SettingsTest, AwkwardTextsSurviveSaveAndLoadAndForeignKeysAreKept)
{
    // A value under another program's key must come through every save with its type and bytes
    // unchanged.
    Put("\\Software\\Other\\App", "Keep", REG_BINARY, std::string("\x00\xFF\x10", 3));
    // Each text mixes characters that the .reg format quotes, escapes or uses as syntax, or is
    // empty. The appended '!' keeps the two saved values different, so in the empty case one of
    // them is still non-empty.
    const std::vector<std::string> texts = {"C:\\a \"quoted\" path\\", "line\nbreak\ttab", "Vidéo ünïcode", "=[x]=;", ""};
    for (const std::string& t : texts) {
        LoadSettings();
        RecoveryTargetFolder = t;
        GlobalLanguage = t + "!";
        ASSERT_TRUE(SaveSettings());
        // Clearing before the load shows that the values come from the file and were not left in
        // memory.
        RecoveryTargetFolder.clear();
        GlobalLanguage.clear();
        LoadSettings();
        EXPECT_EQ(RecoveryTargetFolder, t);
        EXPECT_EQ(GlobalLanguage, t + "!");
    }
    EXPECT_EQ(Get("\\Software\\Other\\App", "Keep"), std::make_pair(uint32_t(REG_BINARY), std::string("\x00\xFF\x10", 3)));
}

TEST_F(SettingsTest, BrokenRegistryFilesLoadWhatTheyCanAndNeverCrash)
{
    const std::string file = home.Path() + "/config/Corvalen/Registry.reg";
    const std::string good = "Windows Registry Editor Version 5.00\n\n"
                             "[HKEY_CURRENT_USER\\Software\\Tarnwick\\Corvalen\\Recovery]\n"
                             "\"RecoverySectorsToRead\"=dword:00000400\n"
                             "\"RecoveryRetryCount\"=dword:00000007\n";
    // A UTF-16LE copy of the good text: the byte order mark FF FE, then each ASCII byte followed
    // by a zero byte. It must load like the good text.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string(good.substr(0, good.size())))
        utf16 += std::string{c, '\0'};
    // 4096 bytes from a fixed formula that are not .reg text; loading them must keep the defaults.
    std::string binary;
    for (int i = 0; i < 4096; ++i)
        binary.push_back(static_cast<char>((i * 131 + 7) & 0xFF));

    struct Case {
        const char* what;
        std::string text;
        int32_t sectors, retries;
    };
    // Only a value whose line survives whole takes effect; otherwise the defaults 5000 and 1 stay.
    // Cutting 12 bytes breaks the last line, so sectors 0x400 = 1024 load but retries stay 1. The
    // first 60 bytes end inside the key line, so nothing loads. hex(4):00,02,00,00 is
    // little-endian 0x200 = 512. The nine-digit dword and the later "=-" deletion both leave
    // retries at 1.
    const std::vector<Case> cases = {
        {"well formed", good, 1024, 7},
        {"truncated inside a value", good.substr(0, good.size() - 12), 1024, 1},
        {"truncated inside a key line", good.substr(0, 60), 5000, 1},
        {"binary", binary, 5000, 1},
        {"exported by Windows as UTF-16", utf16, 1024, 7},
        {"malformed dword", "[HKEY_CURRENT_USER\\Software\\Tarnwick\\Corvalen\\Recovery]\n\"RecoverySectorsToRead\"=dword:zz\n"
                            "\"RecoveryRetryCount\"=dword:123456789\n", 5000, 1},
        {"hex continued over lines", "[HKEY_CURRENT_USER\\Software\\Tarnwick\\Corvalen\\Recovery]\n"
                                     "\"RecoverySectorsToRead\"=hex(4):00,02,\\\n  00,00\n", 512, 1},
        {"value deleted later", good + "\"RecoveryRetryCount\"=-\n", 1024, 1},
    };
    std::filesystem::create_directories(home.Path() + "/config/Corvalen");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileText(file, c.text));
        // Set to true before each load, so the check below shows that loading resets it rather
        // than keeping the value in memory.
        RecoveryOriginalNames = true;
        LoadSettings();
        EXPECT_EQ(RecoverySectorsToRead, c.sectors);
        EXPECT_EQ(RecoveryRetryCount, c.retries);
        EXPECT_EQ(RecoveryFilenamePrefix, "file");
        // A file written before the setting existed names files by number.
        EXPECT_FALSE(RecoveryOriginalNames);
        // Saving must succeed even over a binary or broken file.
        EXPECT_TRUE(SaveSettings());
        LoadSettings();
        EXPECT_EQ(RecoverySectorsToRead, c.sectors); // the rewritten file reads back the same
    }
}

// Loading never writes: not on a fresh account, not to add the keys, not
// to a file of another program's keys; only CreateSettingsKeys (the
// wizard's start-up) adds them.
TEST_F(SettingsTest, LoadingLeavesTheStoreAsItWas)
{
    const std::string folder = home.Path() + "/config/Corvalen";
    const std::string file = folder + "/Registry.reg";
    LoadSettings();
    EXPECT_FALSE(std::filesystem::exists(folder));

    const std::string foreign = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Other]\n\"A\"=\"1\"\n";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(WriteFileText(file, foreign));
    // Replacing the file would give it a new inode. An equal st_ino together with equal bytes
    // shows that loading neither replaced nor altered the file.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    LoadSettings();
    EXPECT_EQ(RecoveryRetryCount, 1);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFileText(file), foreign);

    // The program's two keys are appended after the other program's content, which stays at the
    // start of the file.
    EXPECT_EQ(CreateSettingsKeys(), "");
    const std::string created = ReadFileText(file);
    EXPECT_EQ(created.rfind(foreign, 0), 0u) << created;
    EXPECT_NE(created.find("[HKEY_CURRENT_USER\\Software\\Tarnwick\\Corvalen\\Global]"), std::string::npos);
    EXPECT_NE(created.find("[HKEY_CURRENT_USER\\Software\\Tarnwick\\Corvalen\\Recovery]"), std::string::npos);
}

// A store that cannot be written is still read; creating the keys says,
// naming the file, that changes will not be saved, and nothing touches it.
TEST_F(SettingsTest, AStoreThatCannotBeWrittenIsReadAndLeftAlone)
{
    LoadSettings();
    RecoveryRetryCount = 9;
    RecoveryTargetFolder = "/media/out";
    ASSERT_EQ(CreateSettingsKeys(), "");
    ASSERT_TRUE(SaveSettings());
    const std::string file = home.Path() + "/config/Corvalen/Registry.reg";
    const std::string before = ReadFileText(file);
    // Mode 0444 takes write permission away from the owner as well.
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);

    // Changing the globals in memory and then loading shows that the read-only file is still read.
    RecoveryRetryCount = 0;
    RecoveryTargetFolder.clear();
    LoadSettings();
    EXPECT_EQ(RecoveryRetryCount, 9);
    EXPECT_EQ(RecoveryTargetFolder, "/media/out");
    const std::string why = CreateSettingsKeys();
    EXPECT_NE(why.find(file), std::string::npos) << why;
    EXPECT_NE(why.find("will not be saved"), std::string::npos) << why;

    RecoveryRetryCount = 4;
    // The save fails, the file's bytes stay as before, and a reload gives 9, not the unsaved 4.
    EXPECT_FALSE(SaveSettings());
    EXPECT_EQ(ReadFileText(file), before);
    LoadSettings();
    EXPECT_EQ(RecoveryRetryCount, 9);

    // A read-only store without our keys gives the defaults and stays as it is.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    // A store holding only another program's key, made read-only: loading gives the defaults, and
    // creating the keys reports a reason instead of writing.
    const std::string foreign = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Other]\n";
    ASSERT_TRUE(WriteFileText(file, foreign));
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    LoadSettings();
    EXPECT_EQ(RecoveryRetryCount, 1);
    EXPECT_NE(CreateSettingsKeys(), "");
    EXPECT_EQ(ReadFileText(file), foreign);

    // A store that is a folder cannot be read or replaced either.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    // With a folder in the file's place, loading gives the defaults, creating the keys reports a
    // reason, and saving fails.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    LoadSettings();
    EXPECT_EQ(RecoveryRetryCount, 1);
    EXPECT_NE(CreateSettingsKeys(), "");
    EXPECT_FALSE(SaveSettings());
}

// A file-size limit makes the store's writes fail once the file would pass
// it: the save stops at the long value, keeping what was written before, and
// the file is never left half written.
TEST_F(SettingsTest, AFailedSaveStopsWhereItFailedAndLeavesAWholeFile)
{
    LoadSettings();
    GlobalLastTip = 42;
    // A 6000-byte folder text cannot fit under the 3000-byte limit set below, so the save must
    // fail at that value.
    RecoveryTargetFolder = std::string(6000, 'x');
    RecoveryRetryCount = 3;

    const std::string file = home.Path() + "/config/Corvalen/Registry.reg";
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of the signal
    // ending the test process, as POSIX specifies.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 3000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = SaveSettings();
    // The limit and handler are restored straight after the save, so later file writes in this and
    // other tests are not cut short.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    // These expectations fix the order: the Global values written before the long folder value are
    // in the file, while the folder and RecoveryRetryCount after it are not.
    EXPECT_FALSE(saved);
    EXPECT_EQ(Get(GlobalKey, "GlobalLastTip").second, Dword(42));
    EXPECT_EQ(Get(RecoveryKey, "RecoveryTargetFolder").first, uint32_t(REG_NONE));
    EXPECT_EQ(Get(RecoveryKey, "RecoveryRetryCount").first, uint32_t(REG_NONE));
    EXPECT_NE(ReadFileText(file).find("\"GlobalLanguage\"=\"\"\n"), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(home.Path() + "/config/Corvalen"))
        EXPECT_EQ(entry.path().filename(), "Registry.reg"); // no temporary file left behind

    // GlobalLastTip comes back as 42 from the file; RecoveryRetryCount is the default 1 because
    // its value was never written.
    LoadSettings();
    EXPECT_EQ(GlobalLastTip, 42);
    EXPECT_EQ(RecoveryRetryCount, 1);
}

// The repair of cut recordings is on in a store that does not mention it
// (one written before it existed), off only where the store says 0; its
// reference is kept as text.
TEST_F(SettingsTest, RepairIsOnUnlessTheStoreSwitchesItOff)
{
    // Retry count 2 marks this store; it must survive every load and save below.
    Put(RecoveryKey, "RecoveryRetryCount", REG_DWORD, Dword(2)); // a store without the repair's values
    LoadSettings();
    EXPECT_TRUE(RecoveryRepair);
    EXPECT_EQ(RecoveryRepairReference, "");
    ASSERT_TRUE(SaveSettings());
    // Saving adds the repair values that were missing: on as DWORD 1, and the reference as an
    // empty REG_SZ.
    EXPECT_EQ(Get(RecoveryKey, "RecoveryRepair"), std::make_pair(uint32_t(REG_DWORD), Dword(1)));
    EXPECT_EQ(Get(RecoveryKey, "RecoveryRepairReference"), std::make_pair(uint32_t(REG_SZ), std::string(1, '\0')));

    struct Case {
        uint32_t type;
        std::string data;
        bool on;
    };
    // Of these cases, only DWORD 0 switches the repair off. 7 counts as on, and the REG_SZ "0"
    // falls back to the default.
    const Case cases[] = {
        {REG_DWORD, Dword(0), false},
        {REG_DWORD, Dword(1), true},
        {REG_DWORD, Dword(7), true},
        {REG_SZ, std::string("0") + '\0', true}, // not an integer: the default
    };
    for (const Case& c : cases) {
        Put(RecoveryKey, "RecoveryRepair", c.type, c.data);
        LoadSettings();
        // The message prints the type number and the data size, since the data may hold NUL bytes.
        EXPECT_EQ(RecoveryRepair, c.on) << c.type << " " << c.data.size();
    }
    RecoveryRepair = false;
    // A non-ASCII path with a space must come back from the store unchanged as text.
    RecoveryRepairReference = "/media/Ελλάδα/ref clip.MOV";
    ASSERT_TRUE(SaveSettings());
    RecoveryRepair = true;
    RecoveryRepairReference.clear();
    LoadSettings();
    EXPECT_FALSE(RecoveryRepair);
    EXPECT_EQ(RecoveryRepairReference, "/media/Ελλάδα/ref clip.MOV");
    EXPECT_EQ(RecoveryRetryCount, 2);
}

TEST_F(SettingsTest, DefaultDestinationFollowsTheDocumentsFolder)
{
    // The user-dirs file is looked for under XDG_CONFIG_HOME, which SetUp points at home/config.
    const std::string folders = home.Path() + "/config/user-dirs.dirs";
    std::filesystem::create_directories(home.Path() + "/config");
    struct Case {
        const char* what;
        std::string dirs;
        std::string expected;
    };
    // An empty file gives HOME/Documents, and $HOME is replaced by the test's home. The absolute
    // path's trailing slash is not doubled before the folder name. An unquoted value is ignored as
    // malformed.
    const std::vector<Case> cases = {
        {"no user-dirs file", "", home.Path() + "/Documents/Recovered Video Files"},
        {"relative to HOME", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", home.Path() + "/Papers/Recovered Video Files"},
        {"absolute", "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n", "/srv/docs/Recovered Video Files"},
        {"malformed", "XDG_DOCUMENTS_DIR=Papers\n", home.Path() + "/Documents/Recovered Video Files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileText(folders, c.dirs));
        LoadSettings();
        EXPECT_EQ(RecoveryTargetFolder, c.expected);
    }
}

} // namespace
