// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/AppPath.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

TempDir::TempDir()
{
#ifdef _WIN32
    // The system's temporary folder (under Wine, inside the Wine prefix); a
    // new folder of a random name in it, made only if the name is free.
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec)
        throw std::runtime_error("no temporary folder");
    std::random_device entropy;
    // Up to 100 random names; create_directory returns false for an existing folder, so none is
    // reused.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "corvalen-test-%08x", static_cast<unsigned>(entropy()));
        const fs::path candidate = base / name;
        if (fs::create_directory(candidate, ec)) {
            path_ = PathText(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
#else
    // Uses TMPDIR when it is set and not empty, otherwise /tmp.
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/corvalen-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place and creates the folder.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = templ;
#endif
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code form keeps the destructor from throwing; a failed removal is ignored.
    fs::remove_all(PathOf(path_), ec);
}

fs::path PathOf(const std::string& utf8)
{
    // Going through u8string makes the bytes read as UTF-8 on every platform.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathText(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string ReadFileText(const std::string& path)
{
    std::ifstream in(PathOf(path), std::ios::binary);
    std::ostringstream s;
    // An unreadable file leaves the stream empty, so the result is "".
    s << in.rdbuf();
    return s.str();
}

bool WriteFileText(const std::string& path, const std::string& text)
{
    std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
    out << text;
    // The stream's state after flush covers both open and write failures.
    return static_cast<bool>(out.flush());
}

std::string BinDir()
{
    // The environment variable takes precedence when it is set and not empty.
    const char* dir = std::getenv("CORVALEN_BIN_DIR");
    if (dir && *dir)
        return dir;
    std::string app = GetAppPath();
    // Drops the last character of the application path; an empty path stays empty.
    if (!app.empty())
        app.pop_back();
    return app;
}

bool RunningUnderWine()
{
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports wine_get_version; Windows' own ntdll does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

std::string RandomBytes(size_t size, uint32_t seed)
{
    // mt19937 is fully specified, so a seed gives the same bytes on every platform; each output
    // contributes its low byte.
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(gen() & 0xFF);
    return out;
}
