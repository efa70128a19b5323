// SPDX-License-Identifier: GPL-3.0-or-later
// Any text parses as a drive map without harm, and the entries it gives are
// written and parsed back unchanged.
#include <cstdint>
#include <string>

#include "platform/DriveTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> problems;
    const auto entries = ParseDriveMap(text, &problems);
    const auto again = ParseDriveMap(FormatDriveMap(entries));
    if (again.size() != entries.size())
        __builtin_trap();
    for (size_t i = 0; i < entries.size(); ++i)
        if (again[i].Letter != entries[i].Letter || again[i].Path != entries[i].Path)
            __builtin_trap();
    return 0;
}
