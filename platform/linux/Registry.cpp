#include "platform/Registry.h"

#include "platform/RegFile.h"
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

// The store is one .reg text file (platform/RegFile.h), UTF-8, read whole
// and replaced whole: every change writes a temporary file beside it, flushes
// it and renames it over the old one.

namespace {

constexpr size_t MaxStoreSize = 16 * 1024 * 1024;
constexpr const char* RootName = "HKEY_CURRENT_USER";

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
bool LoadHive(const std::string& file, TRegHive& hive)
{
    hive = {};
    std::string text;
    bool exists = false;
    if (!ReadTextFile(file, text, exists, MaxStoreSize))
        return false;
    hive = ParseRegFile(std::move(text));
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
bool SaveHive(const std::string& file, const TRegHive& hive)
{
    return MakeFolders(FolderOf(file)) && ReplaceFileAtomically(file, FormatRegFile(hive), 0600);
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
    TRegHive hive;
    if (!LoadHive(file, hive) || !StoreWritable(file))
        return false;
    const std::string path = FullKeyPath(Key);
    if (!hive.KeyExists(path)) {
        if (!CanCreate)
            return false;
        hive.Keys.push_back({path, {}});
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
    TRegHive hive;
    if (!LoadHive(RegistryFileName(), hive))
        return false;
    const TRegKey* key = hive.FindKey(key_);
    const TRegValue* v = key ? key->FindValue(Name) : nullptr;
    if (!v)
        return false;
    Type = v->Type;
    Data = v->Data;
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
    TRegHive hive;
    if (!LoadHive(file, hive))
        return false;
    TRegKey* key = hive.FindKey(key_);
    if (!key) {
        hive.Keys.push_back({key_, {}});
        key = &hive.Keys.back();
    }
    if (TRegValue* v = key->FindValue(Name)) {
        v->Type = Type;
        v->Data = Data;
    } else {
        key->Values.push_back({Name, Type, Data});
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
