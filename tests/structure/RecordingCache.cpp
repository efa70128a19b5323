// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordingCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#ifndef CORVALEN_RECORDING_CACHE
#error "CORVALEN_RECORDING_CACHE names the folder of the recordings made for the tests"
#endif

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

TRecordingCache::TRecordingCache(const std::vector<std::string>& commands)
{
    // FNV-1a over the commands: the same on every run of the same build.
    uint64_t h = 14695981039346656037ull;
    for (const std::string& c : commands)
        for (const char ch : c + '\n') {
            h ^= static_cast<unsigned char>(ch);
            h *= 1099511628211ull;
        }
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
    dir_ = std::string(CORVALEN_RECORDING_CACHE) + "/" + name;
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
}

bool TRecordingCache::Has(const std::string& name) const
{
    struct stat st;
    return stat((dir_ + "/" + name).c_str(), &st) == 0 && st.st_size > 0;
}

std::string TRecordingCache::Line(const std::string& name, const std::string& command) const
{
    // The name keeps its extension, from which some tools choose the format.
    const std::string tmp = dir_ + "/.tmp" + std::to_string(getpid()) + "-" + name;
    const std::string line = ReplaceAll(ReplaceAll(ReplaceAll(command, "{out}", "'" + tmp + "'"), "{dir}", "'" + tmp + ".d'"),
                                        "{rec}", "'" + dir_ + "'");
    // The side folder goes in any case; the file is renamed into place only
    // when the command succeeded.
    return "{ mkdir -p '" + tmp + ".d' && " + line + " && test -s '" + tmp + "' && mv '" + tmp + "' '" + dir_ + "/" +
        name + "'; rm -rf '" + tmp + ".d' '" + tmp + "'; } </dev/null >/dev/null 2>&1";
}

std::string TRecordingCache::Make(const std::string& name, const std::string& command) const
{
    if (!Has(name))
        std::system(Line(name, command).c_str());
    return Has(name) ? dir_ + "/" + name : std::string();
}
