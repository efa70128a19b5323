// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where thumbnails are kept: the user's cache folder, never a destination
// folder. A thumbnail is named after its file's path, size and modification
// time, so a file that changes gets a new one and a name is never reused for
// other contents.
#include <string>

// $XDG_CACHE_HOME/Corvalen/thumbnails ($XDG_CACHE_HOME when set, not empty
// and absolute; else the home folder's .cache); empty when there is no home
// folder. No trailing separator.
std::string ThumbnailCacheFolder();

// The thumbnail's file name for the file at Path: 16 hex digits of a hash of
// its absolute path, size and modification time, then ".png". Empty when the
// file cannot be looked at.
std::string ThumbnailName(const std::string& Path);

// Folder (ThumbnailCacheFolder() when empty) + "/" + ThumbnailName(Path);
// empty when either is.
std::string ThumbnailPath(const std::string& Path, const std::string& Folder = {});
