// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SpecialFolder.h"

#include "platform/ConfigFolder.h"
#include "platform/Text.h"

#include <cstdlib>
#include <fstream>

namespace {

// XDG_DOCUMENTS_DIR from user-dirs.dirs: a line XDG_DOCUMENTS_DIR="$HOME/Docs"
// or with an absolute path. Empty when missing or malformed.
std::string XdgDocumentsFolder(const std::string& home)
{
    // A relative XDG_DOCUMENTS_DIR in the environment is ignored and the file is read instead.
    if (const char* env = std::getenv("XDG_DOCUMENTS_DIR"); env && env[0] == '/')
        return env;
    const std::string config = UserConfigFolder();
    if (config.empty())
        return {};
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line, found;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOCUMENTS_DIR=";
        // Leading blanks and trailing blanks or carriage returns are trimmed, so indented lines
        // and CRLF files still match; the value must be fully quoted.
        const std::string_view start = TrimStart(line, BlanksSpaceTab);
        if (start.substr(0, key.size()) != key)
            continue;
        std::string value(TrimEnd(start.substr(key.size()), BlanksSpaceTabCr));
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            continue;
        value = value.substr(1, value.size() - 2);
        // "$HOME" is replaced only as a whole first component: "$HOME/Docs" with home "/home/a"
        // gives "/home/a/Docs", while "$HOMEDIR" stays and fails the absolute test.
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
            value = home.empty() ? std::string() : home + value.substr(5);
        if (!value.empty() && value[0] == '/')
            found = value; // the last definition wins, as in a shell
    }
    return found;
}

} // namespace

std::string SpecialFolderPath(int Folder)
{
    if (Folder != CSIDL_PERSONAL)
        return {};
    const std::string home = HomeFolder();
    std::string path = XdgDocumentsFolder(home);
    // Falls back to ~/Documents; with no home either, the result is empty. A lone "/" survives the
    // slash trimming.
    if (path.empty() && !home.empty())
        path = home + "/Documents";
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}
