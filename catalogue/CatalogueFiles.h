// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which catalogue file the programs read and the wizard writes.
//
// The catalogue found in the data folders (beside the program, in
// ../share/corvalen, in $XDG_DATA_DIRS) is used as it is when this user may
// replace it: a copy beside the program keeps its edits in itself. When it
// is read-only to the user (an installed program), the user's ticks and
// edits go to a copy of their own in the configuration folder, and that copy
// is read first from then on.
#include <string>

#include "catalogue/DataStorage.h"

struct TCatalogueFiles {
    std::string Found;    // the catalogue of the data folders (or where a new one goes beside the program)
    std::string UserCopy; // the user's own copy; empty when there is no configuration folder
    std::string Loaded;   // the file the formats came from
    std::string SaveTo;   // where edits are written
    // The user's copy could not be used: it is moved aside to BrokenKeptAs
    // before a new one is written in its place, never written over.
    bool UserCopyBroken = false;
};

// The user's own copy of the catalogue `name` in the configuration folder;
// empty when there is no configuration folder.
std::string UserCatalogueFileName(const std::string& name);

// Finds the catalogue `name` (see above) and loads its formats into
// `storage`. A user's copy that cannot be used (unreadable, too large, or
// not a catalogue at all) is passed over for the found one, and `warning`
// tells the user so; otherwise `warning` is empty. The result is the load of
// the file the formats came from.
TCatalogueLoad LoadCatalogue(TDataStorage& storage, const std::string& name, TCatalogueFiles& files,
                             std::string& warning);

// Writes the formats when they were changed, to files.SaveTo. The first save
// to the user's copy starts from the found catalogue's text, so keys and
// sections this program does not know are kept. false: nothing could be
// written; every file is as it was (a broken copy may already have been
// moved aside, which loses nothing).
bool SaveCatalogue(TDataStorage& storage, const TCatalogueFiles& files);

// The name a broken user copy is kept under: the copy's name with
// ".broken" added, or ".broken-2", ".broken-3"... when that one is taken.
std::string BrokenCopyName(const std::string& userCopy);
