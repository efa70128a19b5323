#pragma once
// The Windows .reg text file that holds the registry stand-in: reading it into
// keys and values, and writing keys and values back as text. Portable: no
// file is touched here.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Registry.h"

struct TRegValue {
    std::string Name;       // empty for the default value ("@")
    uint32_t Type = REG_NONE;
    std::string Data;       // as Windows keeps it (see TRegistry)

    bool operator==(const TRegValue&) const = default;
};

struct TRegKey {
    std::string Path;       // from the root, e.g. "HKEY_CURRENT_USER\Software\X"
    std::vector<TRegValue> Values;

    TRegValue* FindValue(const std::string& name);
    const TRegValue* FindValue(const std::string& name) const;
    bool operator==(const TRegKey&) const = default;
};

// The keys of a file in the order they first appear; each path once.
struct TRegHive {
    std::vector<TRegKey> Keys;

    TRegKey* FindKey(const std::string& path);
    const TRegKey* FindKey(const std::string& path) const;
    // A key exists when it is listed or when a key below it is.
    bool KeyExists(const std::string& path) const;
};

// Key paths and value names match without regard to ASCII case.
bool SameRegName(const std::string& a, const std::string& b);

// The keys and values of a .reg text: UTF-8 (with or without a byte-order
// mark) or UTF-16LE with its byte-order mark; lines ending in "\" continue on
// the next one; "[-Key]" and "name"=- delete what came before. Never fails:
// what does not parse is skipped.
TRegHive ParseRegFile(std::string text);

// The text of a hive: the "Windows Registry Editor Version 5.00" line, then
// each key with its values, UTF-8, "\n" line ends. A REG_SZ with printable
// text is written as a quoted string, a REG_DWORD of four bytes as dword:,
// everything else as hex bytes (text types as UTF-16LE, as Windows writes them).
std::string FormatRegFile(const TRegHive& hive);
