// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ConfigFolder.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

// An environment variable that names an absolute path, without trailing "/";
// empty when unset, empty or relative.
std::string AbsoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    // An unset or relative value gives empty. Trailing slashes go, but a lone "/" stays:
    // "/home/a//" becomes "/home/a".
    if (!value || value[0] != '/')
        return {};
    std::string path = value;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string HomeFolder()
{
    std::string home = AbsoluteVariable("HOME");
    if (home.empty()) {
        // Falls back to the password database only when HOME gives nothing usable.
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
            home = pw->pw_dir;
            while (home.size() > 1 && home.back() == '/')
                home.pop_back();
        }
    }
    return home;
}

std::string UserConfigFolder()
{
    if (std::string config = AbsoluteVariable("XDG_CONFIG_HOME"); !config.empty())
        return config;
    const std::string home = HomeFolder();
    if (home.empty())
        return {};
    // A home of "/" gives "/.config" rather than "//.config".
    return (home == "/" ? std::string() : home) + "/.config";
}

std::string ConfigFolder()
{
    const std::string base = UserConfigFolder();
    // Likewise "/" gives "/Corvalen". Empty means no configuration folder could be found.
    return base.empty() ? std::string() : (base == "/" ? std::string() : base) + "/Corvalen";
}
