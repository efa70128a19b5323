// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Registry.h"

#include "platform/ConfigFolder.h"
#include "platform/Folders.h"
#include "platform/RegFile.h"
#include "platform/TextFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The store is one .reg text file (platform/RegFile.h), read whole at every
// call. A change that changes nothing is not written; a real change edits only
// the lines it concerns (everything else in the file stays byte for byte) and
// replaces the file atomically: a temporary file beside it, flushed, renamed
// over the old one. A store that is a symbolic link is replaced where the link
// leads, and the link stays.
//
// Reading the text is cheap, parsing it is not (a file of 40,000 keys takes
// a tenth of a second): the last text parsed is kept with its parse, and a
// call that reads the very same text again takes that parse instead of
// making it anew. Loading the settings reads the file once per setting, and
// parses it once.

namespace {

constexpr size_t MaxStoreSize = 16 * 1024 * 1024;
constexpr const char* RootName = "HKEY_CURRENT_USER";

// "\Software\X\" or "Software\\X" -> "HKEY_CURRENT_USER\Software\X".
std::string FullKeyPath(const std::string& key)
{
    const std::string path = RegistryKeyPath(key);
    return path.empty() ? std::string(RootName) : std::string(RootName) + "\\" + path;
}

std::string FolderOf(const std::string& file)
{
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash == 0 ? 1 : slash);
}

// The last text of the store parsed, and its parse.
struct TParsedStore {
    std::string file;
    std::string text;
    std::shared_ptr<const TRegDocument> document;
};
std::mutex parsedLock;
TParsedStore parsed;

// The store as it is now, parsed; an empty document when there is no file.
// nullptr: the store exists but cannot be read (so it must not be replaced).
std::shared_ptr<const TRegDocument> LoadStore(const std::string& file)
{
    std::string text;
    bool exists = false;
    if (file.empty() || !ReadTextFile(file, text, exists, MaxStoreSize))
        return nullptr;
    const std::lock_guard<std::mutex> lock(parsedLock);
    if (!parsed.document || parsed.file != file || parsed.text != text) {
        auto document = std::make_shared<const TRegDocument>(text);
        parsed = {file, std::move(text), std::move(document)};
    }
    return parsed.document;
}

// After a save: the text written is the store's text now.
void RememberStore(const std::string& file, TRegDocument document)
{
    std::string text = document.Text();
    const std::lock_guard<std::mutex> lock(parsedLock);
    parsed = {file, std::move(text), std::make_shared<const TRegDocument>(std::move(document))};
}

// The file a path names once symbolic links are followed: the store is
// replaced there, so a link to it stays a link. A link that leads nowhere
// names the file it would lead to.
std::string LinkTarget(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size())
            return path;
        target.resize(static_cast<size_t>(n));
        path = target[0] == '/' ? target : FolderOf(path) + "/" + target;
    }
    return path;
}

// Whether the store may be changed: its folder can be written and the file,
// if it exists, is a regular file whose owner may write it. The owner bit is
// tested by itself, so a file made read-only refuses changes even to root.
bool StoreWritable(const std::string& link)
{
    const std::string file = LinkTarget(link);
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

// Replaces the store (the file a link leads to) with the document's text;
// on failure the old file stays.
bool SaveStore(const std::string& link, const TRegDocument& store)
{
    const std::string file = LinkTarget(link);
    return CreateFolders(FolderOf(file), 0700) && ReplaceFileAtomically(file, store.Text(), 0600);
}

} // namespace

std::string RegistryFileName()
{
    const std::string folder = ConfigFolder();
    return folder.empty() ? std::string() : folder + "/Registry.reg";
}

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate)
{
    CloseKey();
    const std::string file = RegistryFileName();
    const std::shared_ptr<const TRegDocument> store = LoadStore(file);
    if (!store || !StoreWritable(file))
        return false;
    const std::string path = FullKeyPath(Key);
    if (!store->Hive().KeyExists(path)) {
        if (!CanCreate)
            return false;
        TRegDocument changed = *store;
        changed.AddKey(path);
        if (!SaveStore(file, changed))
            return false;
        RememberStore(file, std::move(changed));
    }
    key_ = path;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& Key)
{
    CloseKey();
    const std::shared_ptr<const TRegDocument> store = LoadStore(RegistryFileName());
    const std::string path = FullKeyPath(Key);
    if (!store || !store->Hive().KeyExists(path))
        return false;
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
    if (key_.empty())
        return false;
    const std::shared_ptr<const TRegDocument> store = LoadStore(RegistryFileName());
    if (!store)
        return false;
    const TRegKey* key = store->Hive().FindKey(key_);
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
    if (key_.empty() || readOnly_)
        return false;
    const std::string file = RegistryFileName();
    const std::shared_ptr<const TRegDocument> store = LoadStore(file);
    if (!store)
        return false;
    // The file is written only when the value changes.
    const TRegKey* key = store->Hive().FindKey(key_);
    const TRegValue* old = key ? key->FindValue(Name) : nullptr;
    if (old && old->Type == Type && old->Data == Data)
        return true;
    TRegDocument changed = *store;
    if (!changed.SetValue(key_, {Name, Type, Data}))
        return true;
    if (!SaveStore(file, changed))
        return false;
    RememberStore(file, std::move(changed));
    return true;
}
