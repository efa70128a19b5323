#pragma once
// The makers of each family's walker, listed in Structure.cpp's table.
#include <memory>

#include "structure/Walker.h"
