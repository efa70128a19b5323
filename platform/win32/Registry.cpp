// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store on Windows: the current user's real registry. A key is
// opened afresh for every call (the object keeps only its path), as the
// Linux store reads its file afresh, so two objects on one key always agree.
// Every change is flushed to disk (RegFlushKey) before the call returns.
//
// The interface carries text as UTF-8 with the terminating NUL that Windows
// keeps; the registry keeps REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ as UTF-16,
// so those are converted at the call. Other types pass as their bytes.
#include <windows.h>

#include "platform/Registry.h"
#include "platform/win32/WinText.h"

namespace {

bool IsText(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The open key for the given access, or nullptr.
HKEY Open(const std::string& path, REGSAM access)
{
    HKEY key = nullptr;
    if (path.empty() || RegOpenKeyExW(HKEY_CURRENT_USER, Widen(path).c_str(), 0, access, &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

} // namespace

std::string RegistryFileName()
{
    return {};
}

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate)
{
    CloseKey();
    const std::string path = RegistryKeyPath(Key);
    if (path.empty())
        return false;
    HKEY key = nullptr;
    LONG result;
    if (CanCreate) {
        DWORD disposition = 0;
        result = RegCreateKeyExW(HKEY_CURRENT_USER, Widen(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_READ | KEY_WRITE, nullptr, &key, &disposition);
        if (result == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY)
            RegFlushKey(key);
    } else {
        result = RegOpenKeyExW(HKEY_CURRENT_USER, Widen(path).c_str(), 0, KEY_READ | KEY_WRITE, &key);
    }
    if (result != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    key_ = path;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& Key)
{
    CloseKey();
    const std::string path = RegistryKeyPath(Key);
    const HKEY key = Open(path, KEY_READ);
    if (!key)
        return false;
    RegCloseKey(key);
    key_ = path;
    readOnly_ = true;
    return true;
}

void TRegistry::CloseKey()
{
    key_.clear();
    readOnly_ = false;
}

bool TRegistry::GetValue(const std::string& Name, uint32_t& Type, std::string& Data) const
{
    const HKEY key = Open(key_, KEY_QUERY_VALUE);
    if (!key)
        return false;
    const std::wstring name = Widen(Name);
    DWORD type = 0;
    DWORD size = 0;
    LONG result = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    std::string bytes;
    // The value may grow between the two calls; ask again until it fits.
    while (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) {
        bytes.assign(size, '\0');
        DWORD got = size;
        result = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &got);
        if (result == ERROR_SUCCESS) {
            bytes.resize(got);
            break;
        }
        size = got;
    }
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return false;
    Type = type;
    if (IsText(type))
        Data = Narrow(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    else
        Data = bytes;
    return true;
}

bool TRegistry::ValueExists(const std::string& Name) const
{
    const HKEY key = Open(key_, KEY_QUERY_VALUE);
    if (!key)
        return false;
    const bool found = RegQueryValueExW(key, Widen(Name).c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

bool TRegistry::SetValue(const std::string& Name, uint32_t Type, const std::string& Data)
{
    if (readOnly_)
        return false;
    const HKEY key = Open(key_, KEY_SET_VALUE | KEY_QUERY_VALUE);
    if (!key)
        return false;
    std::string bytes = Data;
    if (IsText(Type)) {
        const std::wstring wide = Widen(Data);
        bytes.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
    }
    const bool ok = RegSetValueExW(key, Widen(Name).c_str(), 0, Type, reinterpret_cast<const BYTE*>(bytes.data()),
                                   static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS &&
                    RegFlushKey(key) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}
