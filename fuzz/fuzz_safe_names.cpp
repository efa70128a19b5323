// SPDX-License-Identifier: GPL-3.0-or-later
// Original paths as hostile as a card can hold them, made safe for the
// destination: whatever the input, every part must be a plain name of at most
// 255 bytes that no system reads as a folder above, a device or a report, and
// that holds no separator or character Windows refuses. The input is the
// path's parts separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "recovery/OriginalNames.h"

namespace {

bool Plain(const std::string& p, bool top)
{
    if (p.empty() || p.size() > 255 || p.find_first_not_of('.') == std::string::npos)
        return false;
    if (p.back() == '.' || p.back() == ' ')
        return false;
    for (char c : p) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::strchr("<>:\"/\\|?*", c))
            return false;
    }
    std::string base = p.substr(0, p.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& c : base)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "COM1", "LPT1", "COM9", "LPT0", "CONIN$", "CONOUT$"})
        if (base == device)
            return false;
    std::string lower = p;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    if (top && (lower.rfind("corvalen report", 0) == 0 || lower.rfind(".corvalen report", 0) == 0))
        return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    std::vector<std::string> changes;
    const std::vector<std::string> safe = SafeNameParts(parts, changes);
    if (safe.size() != parts.size())
        std::abort();
    for (size_t i = 0; i < safe.size(); ++i) {
        if (!Plain(safe[i], i == 0))
            std::abort();
        // A part that was safe already stays as it was.
        if (changes.empty() && safe[i] != parts[i])
            std::abort();
    }
    const std::string last = safe.back();
    for (const char* companion : {".repaired.", ".part2."})
        if (last.find(companion) != std::string::npos)
            std::abort();
    return 0;
}
