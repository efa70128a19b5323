// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/ThumbnailCache.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/ConfigFolder.h"

namespace {

// Builds the path from the std::u8string form, so the bytes are read as UTF-8 rather than in the
// locale's narrow encoding.
std::filesystem::path PathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Folds each byte into h in order, first by XOR and then by multiplying, so the same bytes in the
// same order always give the same h.
void Mix(uint64_t& h, const void* data, size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
}

} // namespace

std::string ThumbnailCacheFolder()
{
    std::string base;
    // A value that is not absolute, including an empty one, is ignored, and the home folder is
    // used instead.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && std::filesystem::path(cache).is_absolute())
        base = cache;
    else if (const std::string home = HomeFolder(); !home.empty())
        base = (home == "/" ? std::string() : home) + "/.cache";
    else
        return {};
    // Strips trailing separators but keeps a lone "/". For example, "/tmp/cache//" becomes
    // "/tmp/cache".
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\'))
        base.pop_back();
    return base + "/Corvalen/thumbnails";
}

std::string ThumbnailName(const std::string& Path)
{
    std::error_code ec;
    // Any failure here, or in the size or time lookups below, gives an empty name, which
    // ThumbnailPath passes on as "no thumbnail path".
    const std::filesystem::path path = std::filesystem::absolute(PathOf(Path), ec);
    if (ec)
        return {};
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec)
        return {};
    const auto mtime = std::filesystem::last_write_time(path, ec);
    if (ec)
        return {};
    // The raw tick count of the file clock; only its bytes are hashed, never its unit.
    const int64_t ticks = mtime.time_since_epoch().count();
    // FNV-1a: the same name for the same file on every run.
    uint64_t h = 14695981039346656037ull;
    // lexically_normal drops "." and ".." components, so "a/./b" and "a/b" hash alike; symbolic
    // links are not resolved.
    const std::u8string text = path.lexically_normal().u8string();
    Mix(h, text.data(), text.size());
    // One separator byte between the path and the numbers that follow it.
    Mix(h, "", 1);
    // The size and the ticks are hashed as their in-memory bytes.
    Mix(h, &size, sizeof size);
    Mix(h, &ticks, sizeof ticks);
    // The name needs 16 hex digits, ".png" and the terminator, which is 21 bytes, so 24 is enough.
    char name[24];
    std::snprintf(name, sizeof name, "%016llx.png", static_cast<unsigned long long>(h));
    return name;
}

std::string ThumbnailPath(const std::string& Path, const std::string& Folder)
{
    const std::string folder = Folder.empty() ? ThumbnailCacheFolder() : Folder;
    const std::string name = ThumbnailName(Path);
    if (folder.empty() || name.empty())
        return {};
    return folder + "/" + name;
}
