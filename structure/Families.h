// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The makers of each family's walker, listed in Structure.cpp's table.
#include <memory>

#include "structure/Walker.h"

std::unique_ptr<TStructureWalker> MakeRiffWalker();
// Headerless AVI media data: a chain of movie chunks.
std::unique_ptr<TStructureWalker> MakeRiffChunksWalker();
std::unique_ptr<TStructureWalker> MakeIsoBmffWalker();
std::unique_ptr<TStructureWalker> MakeEbmlWalker();
std::unique_ptr<TStructureWalker> MakeAsfWalker();
std::unique_ptr<TStructureWalker> MakeFlvWalker();
std::unique_ptr<TStructureWalker> MakeMxfWalker();
std::unique_ptr<TStructureWalker> MakeDvWalker();
std::unique_ptr<TStructureWalker> MakeMpegPsWalker();
std::unique_ptr<TStructureWalker> MakeMpegTsWalker();
std::unique_ptr<TStructureWalker> MakeJpegWalker();
std::unique_ptr<TStructureWalker> MakePngWalker();
std::unique_ptr<TStructureWalker> MakeTiffWalker();
