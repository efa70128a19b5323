#include "platform/Registry.h"

#include "platform/TextFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The store is one .reg text file ("Windows Registry Editor Version 5.00"),
// UTF-8, read whole and replaced whole: every change writes a temporary file
// beside it, flushes it and renames it over the old one.
//
// Reading is lenient: lines that do not parse are skipped, a file exported
// by Windows (UTF-16 with a byte-order mark, hex lines continued with "\")
// is understood, and keys of other programs are kept as they are.

namespace {

constexpr size_t MaxStoreSize = 16 * 1024 * 1024;
constexpr const char* RootName = "HKEY_CURRENT_USER";

struct Value {
    std::string name;
    uint32_t type;
    std::string data;
};

struct Key {
    std::string path;
    std::vector<Value> values;
};

struct Hive {
    std::vector<Key> keys;
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// "\Software\X\" or "Software\\X" -> "HKEY_CURRENT_USER\Software\X".
std::string FullKeyPath(const std::string& key)
{
    std::string path = RootName;
    size_t i = 0;
    while (i < key.size()) {
        while (i < key.size() && key[i] == '\\')
            ++i;
        const size_t start = i;
        while (i < key.size() && key[i] != '\\')
            ++i;
        if (i > start)
            path.append("\\").append(key, start, i - start);
    }
    return path;
}

Key* FindKey(Hive& hive, const std::string& path)
{
    for (Key& k : hive.keys)
        if (SameName(k.path, path))
            return &k;
    return nullptr;
}

// A key exists when it is listed or when a key below it is.
bool KeyExists(Hive& hive, const std::string& path)
{
    if (FindKey(hive, path))
        return true;
    const std::string prefix = path + "\\";
    for (const Key& k : hive.keys)
        if (k.path.size() > prefix.size() && SameName(k.path.substr(0, prefix.size()), prefix))
            return true;
    return false;
}

Value* FindValue(Key& key, const std::string& name)
{
    for (Value& v : key.values)
        if (SameName(v.name, name))
            return &v;
    return nullptr;
}

// --- text conversions -------------------------------------------------------

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string Utf16LeToUtf8(const std::string& bytes)
{
    std::string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t u = static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
            const uint32_t lo = static_cast<uint8_t>(bytes[i + 2]) | (static_cast<uint8_t>(bytes[i + 3]) << 8);
            if (lo >= 0xDC00 && lo < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(out, u);
    }
    return out;
}

// Valid UTF-8 sequences become their code points; any other byte stands for
// the code point of the same number, so no text is refused.
std::string Utf8ToUtf16Le(const std::string& s)
{
    std::string out;
    auto put = [&](uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<uint8_t>(s[i]);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            const auto c = static_cast<uint8_t>(s[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            cp = b;
            len = 1;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
        i += len;
    }
    return out;
}

bool IsTextType(uint32_t type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// --- parsing ----------------------------------------------------------------

std::string TrimBlanks(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        --b;
    return s.substr(a, b - a);
}

// Reads a quoted text starting at s[i] == '"'; i ends after the closing quote.
bool ParseQuoted(const std::string& s, size_t& i, std::string& out)
{
    if (i >= s.size() || s[i] != '"')
        return false;
    ++i;
    out.clear();
    while (i < s.size()) {
        const char c = s[i++];
        if (c == '"')
            return true;
        if (c == '\\' && i < s.size() && (s[i] == '\\' || s[i] == '"'))
            out.push_back(s[i++]);
        else
            out.push_back(c);
    }
    return false;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool ParseHexBytes(const std::string& s, std::string& out)
{
    out.clear();
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ','))
            ++i;
        if (i >= s.size())
            break;
        const int hi = HexDigit(s[i]);
        const int lo = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
        if (hi < 0)
            return false;
        if (lo < 0) {
            out.push_back(static_cast<char>(hi));
            ++i;
        } else {
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        }
    }
    return true;
}

// One value line of the current key; false when it does not parse.
// `erase` is set for a deletion ("name"=-).
bool ParseValueLine(const std::string& line, Value& v, bool& erase)
{
    erase = false;
    size_t i = 0;
    if (line[0] == '@') {
        v.name.clear();
        i = 1;
    } else if (!ParseQuoted(line, i, v.name)) {
        return false;
    }
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i >= line.size() || line[i] != '=')
        return false;
    const std::string data = TrimBlanks(line.substr(i + 1));
    if (data == "-") {
        erase = true;
        return true;
    }
    if (!data.empty() && data[0] == '"') {
        size_t j = 0;
        std::string text;
        if (!ParseQuoted(data, j, text))
            return false;
        v.type = REG_SZ;
        v.data = text + '\0';
        return true;
    }
    if (data.compare(0, 6, "dword:") == 0) {
        const std::string digits = data.substr(6);
        if (digits.empty() || digits.size() > 8)
            return false;
        uint32_t n = 0;
        for (char c : digits) {
            const int d = HexDigit(c);
            if (d < 0)
                return false;
            n = n * 16 + static_cast<uint32_t>(d);
        }
        v.type = REG_DWORD;
        v.data.assign({static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                       static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)});
        return true;
    }
    std::string bytes;
    if (data.compare(0, 4, "hex:") == 0) {
        v.type = REG_BINARY;
        bytes = data.substr(4);
    } else if (data.compare(0, 4, "hex(") == 0) {
        const size_t close = data.find("):", 4);
        if (close == std::string::npos || close == 4 || close > 12)
            return false;
        uint32_t type = 0;
        for (size_t k = 4; k < close; ++k) {
            const int d = HexDigit(data[k]);
            if (d < 0)
                return false;
            type = type * 16 + static_cast<uint32_t>(d);
        }
        v.type = type;
        bytes = data.substr(close + 2);
    } else {
        return false;
    }
    if (!ParseHexBytes(bytes, v.data))
        return false;
    if (IsTextType(v.type) && v.data.size() % 2 == 0)
        v.data = Utf16LeToUtf8(v.data);
    return true;
}

Hive ParseHive(std::string text)
{
    if (text.size() >= 2 && static_cast<uint8_t>(text[0]) == 0xFF && static_cast<uint8_t>(text[1]) == 0xFE)
        text = Utf16LeToUtf8(text.substr(2));
    else if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);

    std::vector<std::string> lines;
    std::string logical;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\r' && text[i] != '\n')
            continue;
        std::string line = text.substr(start, i - start);
        if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
        // A line ending in "\" continues on the next one (long hex data).
        std::string trimmed = TrimBlanks(line);
        const bool more = !trimmed.empty() && trimmed.back() == '\\' && trimmed[0] != '[';
        if (more)
            trimmed.pop_back();
        logical += logical.empty() ? trimmed : TrimBlanks(trimmed);
        if (!more || i >= text.size()) {
            lines.push_back(std::move(logical));
            logical.clear();
        }
    }

    Hive hive;
    Key* current = nullptr;
    for (const std::string& line : lines) {
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const size_t close = line.rfind(']');
            if (close == std::string::npos) {
                current = nullptr;
                continue;
            }
            const bool erase = line.size() > 1 && line[1] == '-';
            std::string path = line.substr(erase ? 2 : 1, close - (erase ? 2 : 1));
            while (!path.empty() && path.back() == '\\')
                path.pop_back();
            current = nullptr;
            if (path.empty() || std::any_of(path.begin(), path.end(), [](char c) { return static_cast<uint8_t>(c) < 0x20; }))
                continue;
            if (erase) {
                const std::string prefix = path + "\\";
                std::erase_if(hive.keys, [&](const Key& k) {
                    return SameName(k.path, path) ||
                           (k.path.size() > prefix.size() && SameName(k.path.substr(0, prefix.size()), prefix));
                });
                continue;
            }
            current = FindKey(hive, path);
            if (!current) {
                hive.keys.push_back({path, {}});
                current = &hive.keys.back();
            }
            continue;
        }
        if (!current || (line[0] != '"' && line[0] != '@'))
            continue;
        Value v;
        bool erase = false;
        if (!ParseValueLine(line, v, erase))
            continue;
        if (erase) {
            std::erase_if(current->values, [&](const Value& x) { return SameName(x.name, v.name); });
        } else if (Value* old = FindValue(*current, v.name)) {
            *old = std::move(v);
        } else {
            current->values.push_back(std::move(v));
        }
    }
    return hive;
}

// --- writing ----------------------------------------------------------------

std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

bool PrintableText(const std::string& s)
{
    for (char c : s)
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

std::string FormatHive(const Hive& hive)
{
    static const char* const hex = "0123456789abcdef";
    std::string out = "Windows Registry Editor Version 5.00\n";
    for (const Key& k : hive.keys) {
        out.append("\n[").append(k.path).append("]\n");
        for (const Value& v : k.values) {
            out.append(v.name.empty() ? "@" : Quote(v.name)).append("=");
            if (v.type == REG_SZ && !v.data.empty() && v.data.back() == '\0' &&
                PrintableText(v.data.substr(0, v.data.size() - 1))) {
                out.append(Quote(v.data.substr(0, v.data.size() - 1)));
            } else if (v.type == REG_DWORD && v.data.size() == 4) {
                uint32_t n = 0;
                for (int b = 3; b >= 0; --b)
                    n = (n << 8) | static_cast<uint8_t>(v.data[static_cast<size_t>(b)]);
                char buf[16];
                std::snprintf(buf, sizeof buf, "dword:%08x", n);
                out.append(buf);
            } else {
                char buf[24];
                if (v.type == REG_BINARY)
                    std::snprintf(buf, sizeof buf, "hex:");
                else
                    std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
                out.append(buf);
                const std::string bytes = IsTextType(v.type) ? Utf8ToUtf16Le(v.data) : v.data;
                for (size_t i = 0; i < bytes.size(); ++i) {
                    if (i)
                        out.push_back(',');
                    out.push_back(hex[static_cast<uint8_t>(bytes[i]) >> 4]);
                    out.push_back(hex[static_cast<uint8_t>(bytes[i]) & 15]);
                }
            }
            out.push_back('\n');
        }
    }
    return out;
}

std::string FolderOf(const std::string& file)
{
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash == 0 ? 1 : slash);
}

bool MakeFolders(const std::string& folder)
{
    if (folder.empty())
        return false;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash)))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// false: the store exists but cannot be read (so it must not be replaced).
bool LoadHive(const std::string& file, Hive& hive)
{
    hive = {};
    std::string text;
    bool exists = false;
    if (!ReadTextFile(file, text, exists, MaxStoreSize))
        return false;
    hive = ParseHive(std::move(text));
    return true;
}

// Whether the store may be changed: its folder can be written and the file,
// if it exists, is a regular file whose owner may write it. The owner bit is
// tested by itself, so a file made read-only refuses changes even to root.
bool StoreWritable(const std::string& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR) || ::access(file.c_str(), W_OK) != 0)
            return false;
        return ::access(FolderOf(file).c_str(), W_OK) == 0;
    }
    if (errno != ENOENT)
        return false;
    // A folder that does not exist yet is created by the first save.
    std::string folder = FolderOf(file);
    while (::stat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT || folder == "/" || folder == ".")
            return false;
        folder = FolderOf(folder);
    }
    return S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK) == 0;
}

// Replaces the store with the hive; on failure the old file stays.
bool SaveHive(const std::string& file, const Hive& hive)
{
    return MakeFolders(FolderOf(file)) && ReplaceFileAtomically(file, FormatHive(hive), 0600);
}

} // namespace

std::string RegistryFileName()
{
    std::string base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        std::string h = home && *home ? home : "";
        if (h.empty()) {
            if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
                h = pw->pw_dir;
        }
        base = h + "/.config";
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/Corvalen/Registry.reg";
}

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate)
{
    CloseKey();
    const std::string file = RegistryFileName();
    Hive hive;
    if (!LoadHive(file, hive) || !StoreWritable(file))
        return false;
    const std::string path = FullKeyPath(Key);
    if (!KeyExists(hive, path)) {
        if (!CanCreate)
            return false;
        hive.keys.push_back({path, {}});
        if (!SaveHive(file, hive))
            return false;
    }
    key_ = path;
    return true;
}

void TRegistry::CloseKey() { key_.clear(); }

bool TRegistry::GetValue(const std::string& Name, uint32_t& Type, std::string& Data) const
{
    if (key_.empty())
        return false;
    Hive hive;
    if (!LoadHive(RegistryFileName(), hive))
        return false;
    ::Key* key = FindKey(hive, key_);
    Value* v = key ? FindValue(*key, Name) : nullptr;
    if (!v)
        return false;
    Type = v->type;
    Data = v->data;
    return true;
}

bool TRegistry::ValueExists(const std::string& Name) const
{
    uint32_t type = 0;
    std::string data;
    return GetValue(Name, type, data);
}

bool TRegistry::SetValue(const std::string& Name, uint32_t Type, const std::string& Data)
{
    if (key_.empty())
        return false;
    const std::string file = RegistryFileName();
    Hive hive;
    if (!LoadHive(file, hive))
        return false;
    ::Key* key = FindKey(hive, key_);
    if (!key) {
        hive.keys.push_back({key_, {}});
        key = &hive.keys.back();
    }
    if (Value* v = FindValue(*key, Name)) {
        v->type = Type;
        v->data = Data;
    } else {
        key->values.push_back({Name, Type, Data});
    }
    return SaveHive(file, hive);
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
