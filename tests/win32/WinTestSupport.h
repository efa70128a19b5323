// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers of the Windows tests: UTF-8 <-> UTF-16 at the test's own Win32
// calls, a registry key of the test's own standing in for HKEY_CURRENT_USER,
// and long or non-ANSI folder names.
#include <windows.h>

#include <string>

inline std::wstring W(const std::string& utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// "\\?\" + the full path, for the test's own calls on long paths.
inline std::wstring LongW(const std::string& utf8)
{
    std::wstring path = W(utf8);
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return L"\\\\?\\" + path;
}

// A folder name with Greek and CJK letters (outside any single ANSI code page).
inline const std::string NonAnsiName = "Ανάκτηση 復元 βίντεο";

// A path below `base` longer than MAX_PATH, made of several folder levels.
inline std::string LongFolderBelow(const std::string& base)
{
    std::string path = base;
    for (int level = 0; path.size() <= MAX_PATH + 40; ++level)
        path += "\\level-" + std::to_string(level) + "-" + std::string(40, 'x');
    return path;
}

// For the life of the object, HKEY_CURRENT_USER of this process is a fresh
// key of its own (RegOverridePredefKey), deleted at the end: each test sees
// an empty registry and leaves nothing behind.
class TOwnRegistryKey {
public:
    explicit TOwnRegistryKey(const std::string& name)
        : path_(L"Software\\CorvalenTests\\" + W(name) + L"-" + std::to_wstring(GetCurrentProcessId()))
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
        ok_ = RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                              nullptr) == ERROR_SUCCESS &&
              RegOverridePredefKey(HKEY_CURRENT_USER, key_) == ERROR_SUCCESS;
    }
    ~TOwnRegistryKey()
    {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        if (key_)
            RegCloseKey(key_);
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }
    TOwnRegistryKey(const TOwnRegistryKey&) = delete;
    TOwnRegistryKey& operator=(const TOwnRegistryKey&) = delete;

    bool Ok() const { return ok_; }
    // The key that stands in for HKEY_CURRENT_USER, for checks made around the code under test.
    HKEY Root() const { return key_; }

private:
    std::wstring path_;
    HKEY key_ = nullptr;
    bool ok_ = false;
};
