// SPDX-License-Identifier: GPL-3.0-or-later
// A hand-edited catalogue file of any bytes loads without harm, and whatever
// loaded is saved and loads back the same.
#include <cstdio>
#include <string>
#include <unistd.h>

#include "catalogue/DataStorage.h"

namespace {
std::string TempName(const char* what)
{
    // The process id keeps parallel fuzzing processes from sharing files.
    return "/tmp/corvalen-fuzz-" + std::to_string(getpid()) + "-" + what + ".ini";
}

// Compares only these fields of a format.
bool Same(const TFormat& a, const TFormat& b)
{
    return a.Title == b.Title && a.Category == b.Category && a.Order == b.Order &&
           a.FileExtension == b.FileExtension && a.TypeDescription == b.TypeDescription &&
           a.FilePrefix == b.FilePrefix && a.Search == b.Search;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in = TempName("in"), out = TempName("out");
    if (FILE* f = std::fopen(in.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    TDataStorage first;
    first.LoadFromIni(in);
    first.Modified = true;
    // Removes an earlier output so that a stale file cannot pass the reload check.
    std::remove(out.c_str());
    // A failed save of what loaded counts as a crash.
    if (!first.SaveToIni(out))
        __builtin_trap();
    TDataStorage second;
    second.LoadFromIni(out);
    // Counts are compared first, so the loop below may index second's formats by first's indices.
    if (second.Formats.Count() != first.Formats.Count())
        __builtin_trap();
    for (int i = 0; i < first.Formats.Count(); ++i)
        if (!Same(*first.Formats[i], *second.Formats[i]))
            __builtin_trap();
    return 0;
}
