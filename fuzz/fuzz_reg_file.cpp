// Any text parses as a .reg file without harm, and the keys and values it
// gives are written and parsed back unchanged.
#include <cstdint>
#include <string>

#include "platform/RegFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TRegHive hive = ParseRegFile(text);
    const TRegHive again = ParseRegFile(FormatRegFile(hive));
    if (again.Keys != hive.Keys)
        __builtin_trap();
    return 0;
}
