// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <string>

// Registry value types, numbered as Windows numbers them. The Windows headers
// define the same names as macros with the same values; where they came
// first, theirs are used, so this header works in any include order.
#ifndef REG_NONE
inline constexpr uint32_t REG_NONE = 0;
#endif
#ifndef REG_SZ
inline constexpr uint32_t REG_SZ = 1;
#endif
#ifndef REG_EXPAND_SZ
inline constexpr uint32_t REG_EXPAND_SZ = 2;
#endif
#ifndef REG_BINARY
inline constexpr uint32_t REG_BINARY = 3;
#endif
#ifndef REG_DWORD
inline constexpr uint32_t REG_DWORD = 4;
#endif
#ifndef REG_MULTI_SZ
inline constexpr uint32_t REG_MULTI_SZ = 7;
#endif
#ifndef REG_QWORD
inline constexpr uint32_t REG_QWORD = 11;
#endif

// Access to the current user's registry (HKEY_CURRENT_USER), one key at a
// time, in the manner of Delphi's TRegistry. Key and value names match
// without regard to ASCII case. Data is kept as Windows keeps it: a REG_SZ
// holds its text and a terminating NUL, a REG_DWORD four little-endian bytes.
//
// Every change is made durable before the call returns (the key or value is
// in the store even if the process dies right after), and a failed change
// leaves the store as it was: the store is never torn.
class TRegistry {
public:
    // Opens `Key` (a path from the root, with or without a leading "\") with
    // full access. CanCreate: a missing key is created with its missing
    // parents. false: the key is missing and was not created, or the store
    // cannot be written (full access is refused even though it could be read).
    bool OpenKey(const std::string& Key, bool CanCreate);
    // Opens an existing `Key` for reading only: its values can be read even
    // where the store cannot be written (a read-only file or folder); every
    // change is refused. Never creates anything. false: the key is missing
    // or the store cannot be read.
    bool OpenKeyReadOnly(const std::string& Key);
    void CloseKey();

    bool ValueExists(const std::string& Name) const;
    // The raw value. false: no key is open or the value is missing.
    bool GetValue(const std::string& Name, uint32_t& Type, std::string& Data) const;
    // Replaces the value, whatever type it had. false: nothing changed (also
    // for a key opened read-only).
    bool SetValue(const std::string& Name, uint32_t Type, const std::string& Data);

    // false: missing, or not a REG_DWORD of four bytes.
    bool ReadInteger(const std::string& Name, int32_t& Value) const;
    // A REG_SZ or REG_EXPAND_SZ (taken literally), up to its first NUL.
    // false: missing or of another type.
    bool ReadString(const std::string& Name, std::string& Value) const;
    bool WriteInteger(const std::string& Name, int32_t Value);
    // Written as REG_SZ with its terminating NUL.
    bool WriteString(const std::string& Name, const std::string& Value);

private:
    std::string key_; // full path of the open key, empty when none is open
    bool readOnly_ = false;
};

// The file that holds the current user's registry on Linux: a Windows .reg
// text file, ConfigFolder() + "/Registry.reg" (platform/ConfigFolder.h).
// Empty when there is no configuration folder: no key then opens. Read
// afresh at every call. On Windows the store is the system's registry and
// this names no file (empty).
std::string RegistryFileName();

// A key's path relative to HKEY_CURRENT_USER, with its separators tidied:
// "\Software\X\" or "Software\\X" -> "Software\X"; empty for the root itself.
std::string RegistryKeyPath(const std::string& Key);
