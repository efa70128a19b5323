// SPDX-License-Identifier: GPL-3.0-or-later
#include "structure/Walker.h"

#include "structure/Families.h"

namespace {

// Pairs a family name with the function that makes a fresh walker for it; an entry whose Make is
// null is left out by both lookups below.
struct TFamily {
    const char* Name;
    std::unique_ptr<TStructureWalker> (*Make)();
};

// One line per family; names are lower case.
const TFamily Families[] = {
    {"riff", MakeRiffWalker},
    {"riff-chunks", MakeRiffChunksWalker},
    {"isobmff", MakeIsoBmffWalker},
    {"ebml", MakeEbmlWalker},
    {"asf", MakeAsfWalker},
    {"flv", MakeFlvWalker},
    {"mxf", MakeMxfWalker},
    {"dv", MakeDvWalker},
    {"mpeg-ps", MakeMpegPsWalker},
    {"mpeg-ts", MakeMpegTsWalker},
    {"jpeg", MakeJpegWalker},
    {"png", MakePngWalker},
    {"tiff", MakeTiffWalker},
};

// Only the letters of a are folded to lower case, so b must already be lower case:
// SameName("RIFF", "riff") is true, SameName("riff", "RIFF") false.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

std::unique_ptr<TStructureWalker> MakeStructureWalker(std::string_view Name)
{
    // The first entry in table order whose name matches wins, and each call makes a new walker.
    for (const TFamily& f : Families)
        if (f.Make && SameName(Name, f.Name))
            return f.Make();
    return nullptr;
}

std::vector<std::string> StructureWalkerNames()
{
    std::vector<std::string> names;
    for (const TFamily& f : Families)
        if (f.Make)
            names.emplace_back(f.Name);
    return names;
}
