// SPDX-License-Identifier: GPL-3.0-or-later
// The registry store and the settings on the system's registry. Each test
// has a key of its own in place of HKEY_CURRENT_USER (TOwnRegistryKey).
#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "platform/SpecialFolder.h"
#include "settings/Settings.h"
#include "win32/WinTestSupport.h"

namespace {

// Each test runs against a key of its own, which is created before SetUp and deleted after the
// test.
class WinRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the override failed, the test stops before anything is written to the real
        // current-user key.
        ASSERT_TRUE(root.Ok()) << "RegOverridePredefKey refused";
    }

    // A value as the system keeps it, read past the code under test.
    bool Raw(const std::wstring& key, const std::wstring& name, DWORD& type, std::string& bytes)
    {
        DWORD size = 0;
        // The first call, with a null buffer, only yields the size. RRF_RT_ANY accepts every type,
        // and RRF_NOEXPAND keeps REG_EXPAND_SZ text unexpanded.
        if (RegGetValueW(root.Root(), key.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) !=
            ERROR_SUCCESS)
            return false;
        // The second call fills the buffer that was sized by the first.
        bytes.assign(size, '\0');
        return RegGetValueW(root.Root(), key.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, bytes.data(),
                            &size) == ERROR_SUCCESS;
    }

    // Named after the running test; the class adds the process id, so tests and concurrent runs
    // never share a key.
    TOwnRegistryKey root{::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(WinRegistryTest, KeysOpenOnlyWhenPresentOrCreatedWhateverTheSeparators)
{
    TRegistry reg;
    // Without create, a missing key is not opened. With no key open, writes fail.
    EXPECT_FALSE(reg.OpenKey("\\Software\\Tarnwick\\Corvalen\\Global", false));
    EXPECT_FALSE(reg.WriteInteger("x", 1)) << "no key is open";
    // Leading, doubled and trailing backslashes are accepted, and the key is made at the plain
    // path that is checked next.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Tarnwick\\\\Corvalen\\Global\\", true));
    HKEY made = nullptr;
    ASSERT_EQ(RegOpenKeyExW(root.Root(), L"Software\\Tarnwick\\Corvalen\\Global", 0, KEY_READ, &made), ERROR_SUCCESS);
    RegCloseKey(made);
    TRegistry again;
    EXPECT_TRUE(again.OpenKey("software\\TARNWICK\\corvalen\\global", false)) << "names match without regard to case";
    // An empty path is refused even with create.
    EXPECT_FALSE(again.OpenKey("", true));
}

TEST_F(WinRegistryTest, TextIsStoredAsUtf16AndNumbersAsDwords)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Tarnwick\\Corvalen\\Recovery", true));
    const std::string folder = "C:\\Users\\Ελένη\\" + NonAnsiName;
    ASSERT_TRUE(reg.WriteString("RecoveryTargetFolder", folder));
    ASSERT_TRUE(reg.WriteInteger("RecoveryRetryCount", -7));

    DWORD type = 0;
    std::string bytes;
    ASSERT_TRUE(Raw(L"Software\\Tarnwick\\Corvalen\\Recovery", L"RecoveryTargetFolder", type, bytes));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    const std::wstring wide = W(folder) + L'\0';
    // The stored bytes are the UTF-16 text including its terminating NUL.
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t)));
    ASSERT_TRUE(Raw(L"Software\\Tarnwick\\Corvalen\\Recovery", L"RecoveryRetryCount", type, bytes));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    // -7 as a 32-bit two's-complement value is 0xFFFFFFF9, which is stored little-endian as F9 FF
    // FF FF.
    EXPECT_EQ(bytes, std::string("\xF9\xFF\xFF\xFF", 4));

    std::string text;
    int32_t number = 0;
    EXPECT_TRUE(reg.ReadString("RecoveryTargetFolder", text));
    EXPECT_EQ(text, folder);
    EXPECT_TRUE(reg.ReadInteger("RecoveryRetryCount", number));
    EXPECT_EQ(number, -7);
    uint32_t rawType = 0;
    std::string data;
    ASSERT_TRUE(reg.GetValue("RecoveryTargetFolder", rawType, data));
    EXPECT_EQ(rawType, REG_SZ);
    EXPECT_EQ(data, folder + '\0') << "text keeps its terminating NUL, as Windows keeps it";
    // Each read goes by type: a number is no text and text no number.
    EXPECT_FALSE(reg.ReadString("RecoveryRetryCount", text));
    EXPECT_FALSE(reg.ReadInteger("RecoveryTargetFolder", number));
    EXPECT_FALSE(reg.ValueExists("Missing"));
    EXPECT_FALSE(reg.ReadInteger("Missing", number));
}

TEST_F(WinRegistryTest, SettingsRoundTripAndDefaultToTheDocumentsFolder)
{
    // With an empty registry every setting takes its default, and the target folder lies below the
    // documents folder.
    LoadSettings();
    EXPECT_EQ(RecoveryTargetFolder, SpecialFolderPath(CSIDL_PERSONAL) + "\\Recovered Video Files");
    EXPECT_EQ(RecoveryRetryCount, 1);
    EXPECT_EQ(RecoverySectorsToRead, 5000);
    EXPECT_TRUE(GlobalFirstStart);

    RecoveryTargetFolder = "D:\\" + NonAnsiName;
    RecoveryFilenamePrefix = "clip";
    RecoveryRetryCount = 9;
    RecoverySectorsToRead = 128;
    RecoveryAdvancedMode = true;
    GlobalFirstStart = false;
    GlobalLastTip = 3;
    ASSERT_TRUE(SaveSettings());
    // Everything is cleared before reloading, so each expected value can only come from the
    // registry.
    RecoveryTargetFolder.clear();
    RecoveryFilenamePrefix.clear();
    RecoveryRetryCount = RecoverySectorsToRead = GlobalLastTip = 0;
    RecoveryAdvancedMode = false;
    GlobalFirstStart = true;
    LoadSettings();
    EXPECT_EQ(RecoveryTargetFolder, "D:\\" + NonAnsiName);
    EXPECT_EQ(RecoveryFilenamePrefix, "clip");
    EXPECT_EQ(RecoveryRetryCount, 9);
    EXPECT_EQ(RecoverySectorsToRead, 128);
    EXPECT_TRUE(RecoveryAdvancedMode);
    EXPECT_FALSE(GlobalFirstStart);
    EXPECT_EQ(GlobalLastTip, 3);
}

TEST_F(WinRegistryTest, ValueOfTheWrongTypeReadsAsTheDefaultAndIsRewritten)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root.Root(), L"Software\\Tarnwick\\Corvalen\\Recovery", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t text[] = L"7";
    const DWORD number = 42;
    const BYTE bytes[] = {1, 2, 3};
    // sizeof text counts both UTF-16 units of L"7", its NUL included.
    RegSetValueExW(key, L"RecoveryRetryCount", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    RegSetValueExW(key, L"RecoverySectorsToRead", 0, REG_BINARY, bytes, sizeof bytes);
    RegSetValueExW(key, L"RecoveryFilenamePrefix", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);

    LoadSettings();
    // Text "7" is not read as a number. Each mistyped value falls back to its default: 1, 5000 and
    // "file".
    EXPECT_EQ(RecoveryRetryCount, 1);
    EXPECT_EQ(RecoverySectorsToRead, 5000);
    EXPECT_EQ(RecoveryFilenamePrefix, "file");
    // Saving writes the defaults back with the right types, and the following load gives the same
    // defaults.
    ASSERT_TRUE(SaveSettings());
    DWORD type = 0;
    std::string raw;
    ASSERT_TRUE(Raw(L"Software\\Tarnwick\\Corvalen\\Recovery", L"RecoveryRetryCount", type, raw));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    ASSERT_TRUE(Raw(L"Software\\Tarnwick\\Corvalen\\Recovery", L"RecoverySectorsToRead", type, raw));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    ASSERT_TRUE(Raw(L"Software\\Tarnwick\\Corvalen\\Recovery", L"RecoveryFilenamePrefix", type, raw));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    LoadSettings();
    EXPECT_EQ(RecoveryRetryCount, 1);
    EXPECT_EQ(RecoverySectorsToRead, 5000);
    EXPECT_EQ(RecoveryFilenamePrefix, "file");
}

// Loading the settings only reads: the keys are made by CreateSettingsKeys
// (the wizard's start-up), and a key opened read-only refuses changes.
TEST_F(WinRegistryTest, LoadingCreatesNothingAndAReadOnlyKeyRefusesChanges)
{
    // Loading on an empty registry makes no keys, so opening the Recovery key read-only fails.
    LoadSettings();
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(root.Root(), L"Software\\Tarnwick\\Corvalen", 0, KEY_READ, &key), ERROR_SUCCESS);
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKeyReadOnly("Software\\Tarnwick\\Corvalen\\Recovery"));

    // An empty result means the keys were made.
    EXPECT_EQ(CreateSettingsKeys(), "");
    ASSERT_EQ(RegOpenKeyExW(root.Root(), L"Software\\Tarnwick\\Corvalen\\Recovery", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_TRUE(reg.OpenKey("Software\\Tarnwick\\Corvalen\\Recovery", false));
    ASSERT_TRUE(reg.WriteInteger("RecoveryRetryCount", 6));
    // The same object is reopened read-only: reads work, writes are refused, and the settings
    // still load the earlier value 6.
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Tarnwick\\Corvalen\\Recovery"));
    int32_t retries = 0;
    ASSERT_TRUE(reg.ReadInteger("RecoveryRetryCount", retries));
    EXPECT_EQ(retries, 6);
    EXPECT_FALSE(reg.WriteInteger("RecoveryRetryCount", 7));
    LoadSettings();
    EXPECT_EQ(RecoveryRetryCount, 6);
}

} // namespace
