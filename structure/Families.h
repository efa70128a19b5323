#pragma once
// The makers of each family's walker, listed in Structure.cpp's table.
#include <memory>

#include "structure/Walker.h"

std::unique_ptr<TStructureWalker> MakeMpegPsWalker();
std::unique_ptr<TStructureWalker> MakeMpegTsWalker();
std::unique_ptr<TStructureWalker> MakeJpegWalker();
std::unique_ptr<TStructureWalker> MakePngWalker();
