// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Naming and writing the run's output files.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/OutputFile.h"

// A catalogue prefix or extension made safe as part of a plain file name:
// path separators and control characters become "_".
std::string PlainNamePart(const std::string& Part);

// The file part of a path.
std::string FilePart(const std::string& FileName);

// Output names: Folder + prefix + number + "." + extension. One counter runs
// over the whole run, whatever the formats: the number is the files found so
// far plus the names skipped. A run into a folder that holds numbered files
// already carries on after the highest number there, and a name that is taken
// (a file, a folder, a link) is skipped.
class TOutputNamer {
public:
    // Folder ends with the path separator. Prefixes are those the run may
    // use: entries named prefix + number + "." + anything count as numbered.
    void Start(const std::string& Folder, const std::vector<std::string>& Prefixes);
    // The name for the FileNumber-th file of the run (from 1). Exists tells
    // whether the name is still taken after MaxCollisions skips (the user is
    // then asked).
    std::string Next(int64_t FileNumber, const std::string& Prefix, const std::string& Extension, bool& Exists);
    int32_t Collisions() const { return collisions_; }

private:
    std::string folder_;
    int32_t collisions_ = 0;
};

// One output file being written. A write that fails is tried again at the
// same place; a destination that keeps failing ends the file with its reason,
// never with bytes skipped or shifted.
class TFileWriter {
public:
    bool Create(const std::string& FileName);
    // Opens a file written before, whose first Size bytes are the run's, to
    // append to it after them.
    bool Reopen(const std::string& FileName, uint64_t Size);
    // Writes all bytes; false when the destination kept failing (Written()
    // then tells how far it got, LastError why).
    bool Write(const uint8_t* Data, size_t Size);
    // Cuts the file to Size bytes. false: it could not.
    bool Truncate(uint64_t Size);
    // Reads back bytes already written.
    size_t ReadBack(uint64_t Offset, uint8_t* Buffer, size_t Size) { return file_.ReadAt(Offset, Buffer, Size); }
    void Close() { file_.Close(); }
    bool IsOpen() const { return file_.IsOpen(); }
    uint64_t Written() const { return written_; }
    const std::string& LastError() const { return file_.LastError(); }

private:
    TOutputFile file_;
    uint64_t written_ = 0;
};
