// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <string>

// Reads a whole file. true: `text` holds it, or the file does not exist
// (`exists` false, `text` empty). false: it exists but could not be read, is
// not a regular file, or is larger than `maxSize`; whoever holds its contents
// must then not replace it. `tooLarge`, when given, tells whether the
// failure was the size limit.
bool ReadTextFile(const std::string& fileName, std::string& text, bool& exists, size_t maxSize,
                  bool* tooLarge = nullptr);

// Replaces the file with `text` so that a crash or power loss leaves either
// the old file or the new one: a new file beside it, flushed, renamed over
// the old one, then the folder flushed. The new file keeps the old one's
// permissions, or gets `newFileMode` when there was none.
// false: nothing was replaced; the old file is as it was.
bool ReplaceFileAtomically(const std::string& fileName, const std::string& text, unsigned newFileMode);

// Whether ReplaceFileAtomically may replace the file for this user: its
// folder takes new files, and the file, if it exists, is not read-only to
// the user. A read-only file is taken as its owner's wish not to have it
// changed, even in a folder that would allow the replacement.
bool CanReplaceFile(const std::string& fileName);

// Gives the file a new name in the same folder, where nothing may stand
// under the new name yet (it is never replaced). false: the file keeps its name.
bool RenameFile(const std::string& fileName, const std::string& newName);
