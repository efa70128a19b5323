// SPDX-License-Identifier: GPL-3.0-or-later
// The typed values of the settings store, the same on every system: a
// REG_DWORD is four bytes, lowest first; a REG_SZ ends in a zero byte. Each
// system's store (linux/, win32/) gives GetValue and SetValue.
#include "platform/Registry.h"

std::string RegistryKeyPath(const std::string& Key)
{
    std::string path;
    size_t i = 0;
    while (i < Key.size()) {
        while (i < Key.size() && Key[i] == '\\')
            ++i;
        const size_t start = i;
        while (i < Key.size() && Key[i] != '\\')
            ++i;
        if (i > start)
            path.append(path.empty() ? "" : "\\").append(Key, start, i - start);
    }
    return path;
}

bool TRegistry::ReadInteger(const std::string& Name, int32_t& Value) const
{
    uint32_t type = 0;
    std::string data;
    if (!GetValue(Name, type, data) || type != REG_DWORD || data.size() != 4)
        return false;
    uint32_t n = 0;
    for (int b = 3; b >= 0; --b)
        n = (n << 8) | static_cast<uint8_t>(data[static_cast<size_t>(b)]);
    Value = static_cast<int32_t>(n);
    return true;
}

bool TRegistry::ReadString(const std::string& Name, std::string& Value) const
{
    uint32_t type = 0;
    std::string data;
    if (!GetValue(Name, type, data) || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    Value = data.substr(0, data.find('\0'));
    return true;
}

bool TRegistry::WriteInteger(const std::string& Name, int32_t Value)
{
    const auto n = static_cast<uint32_t>(Value);
    const std::string data{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                           static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
    return SetValue(Name, REG_DWORD, data);
}

bool TRegistry::WriteString(const std::string& Name, const std::string& Value)
{
    return SetValue(Name, REG_SZ, Value + '\0');
}
