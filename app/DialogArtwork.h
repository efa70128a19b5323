// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The artwork of the file types page and the dialogs, compiled into the
// static library and registered by InitDialogArtwork.
#include <QPixmap>
#include <array>

// Registers the page's and the dialogs' resources, and the wizard's (for the
// program's icon); safe to call more than once.
void InitDialogArtwork();

// The check-state tree's state images by state index: 0 none, 1 an empty
// box, 2 a black tick, 3 a grey tick.
std::array<QPixmap, 4> TypesStateImages();
// The category nodes' picture, a life buoy.
QPixmap TypesCategoryPicture();
