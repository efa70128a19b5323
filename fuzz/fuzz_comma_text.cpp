// SPDX-License-Identifier: GPL-3.0-or-later
// Any text splits without harm, and the list it gives is written and split
// back unchanged.
#include <string>

#include "catalogue/CommaText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto items = SplitCommaText(text);
    if (SplitCommaText(MakeCommaText(items)) != items)
        __builtin_trap();
    return 0;
}
