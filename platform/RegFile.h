// SPDX-License-Identifier: GPL-3.0-or-later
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

// The keys of a file in the order they first appear; each path once. Key
// paths and value names match without regard to ASCII case.
struct TRegHive {
    std::vector<TRegKey> Keys;

    TRegKey* FindKey(const std::string& path);
    const TRegKey* FindKey(const std::string& path) const;
    // A key exists when it is listed or when a key below it is.
    bool KeyExists(const std::string& path) const;
};

// The keys and values of a .reg text: UTF-8 (with or without a byte-order
// mark) or UTF-16LE with its byte-order mark; lines ending in "\" continue on
// the next one; "[-Key]" and "name"=- delete what came before. Never fails:
// what does not parse is skipped.
TRegHive ParseRegFile(std::string text);

// A .reg file kept as it was read, so that changing one value rewrites only
// that value's line: comments, keys and values of other programs, lines that
// do not parse, blank lines, line breaks ("\n", "\r\n") and the encoding
// (UTF-8 with or without a byte-order mark, UTF-16LE) all stay as they were.
class TRegDocument {
public:
    explicit TRegDocument(const std::string& text = {});

    // What the file holds, read as ParseRegFile reads it.
    const TRegHive& Hive() const { return hive_; }
    // The file's text with the changes made.
    std::string Text() const;

    // Adds an empty section for the key at the end, unless the key exists.
    // true: the text changed.
    bool AddKey(const std::string& path);
    // Sets the value of the key (found or added): the line that set it is
    // replaced, or a line is added at the end of the key's last section.
    // true: the text changed; false: the value was already so.
    bool SetValue(const std::string& keyPath, const TRegValue& value);

private:
    void Reparse();
    std::string LineBreak() const;
    // Ends the text with a line break, closing a continued last line.
    void OpenEnd();
    void AppendKey(const std::string& path, const std::string& valueLines);

    enum class Encoding { Utf8, Utf8Bom, Utf16 };
    Encoding encoding_ = Encoding::Utf8;
    std::string body_; // the text as UTF-8, without a byte-order mark
    TRegHive hive_;
};

// One value as a line of a .reg file, without its line break.
std::string FormatRegValueLine(const TRegValue& value);

// The text of a hive: the "Windows Registry Editor Version 5.00" line, then
// each key with its values, UTF-8, "\n" line ends. A REG_SZ with printable
// text is written as a quoted string, a REG_DWORD of four bytes as dword:,
// everything else as hex bytes (text types as UTF-16LE, as Windows writes them).
std::string FormatRegFile(const TRegHive& hive);
