// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What naming recovered files by their original paths needs of the
// destination's file system: what a name stands for, making a folder, moving
// a file to a name without replacing whatever has it, and giving a file its
// modification time. Links are never followed: a name taken by a link counts
// as taken by something other than a folder.
#include <cstdint>
#include <string>

enum class TPathKind { Missing, File, Folder, Other };
// What stands at Path, without following a link there (a link is Other).
TPathKind PathKind(const std::string& Path);

// Makes the one folder Path (its parent exists), with the mode of a
// destination folder (0777 less the umask). false: Why says why.
bool MakeFolder(const std::string& Path, std::string& Why);

enum class TMoveResult { Moved, Exists, Failed };
// Moves the file From to the name To, on the same file system, only where
// nothing has that name. Failed: Why says why (a name the file system
// refuses, a path too long).
TMoveResult MoveWithoutReplacing(const std::string& From, const std::string& To, std::string& Why);

// Sets the file's modification time (seconds since 1970 UTC and the
// nanoseconds past them; the file system keeps what it can). false: Why
// says why.
bool SetModificationTime(const std::string& Path, int64_t Seconds, uint32_t Nanoseconds, std::string& Why);
