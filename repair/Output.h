// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing a repaired file: a new file, made only where no file of that name
// exists, written from start to end, and removed again when writing fails, so
// that a failed repair leaves nothing behind.
#include <cstdint>
#include <string>

#include "platform/OutputFile.h"
#include "repair/ByteSource.h"

namespace repair {

class TRepairOutput {
public:
    // false: not created (`why`).
    bool Create(const std::string& path, std::string& why);
    bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
    bool Write(const void* data, size_t size);
    // Copies [from, from + size) of the source. false: it could not be read
    // or written (`why`).
    bool Copy(const TByteSource& source, uint64_t from, uint64_t size, std::string& why);
    uint64_t Written() const { return written_; }
    const std::string& Error() const { return error_; }
    // Closes the file; false when a write had failed (the file is then removed).
    bool Finish();
    // Removes the file (a repair that went wrong half-way).
    void Discard();
    ~TRepairOutput();

private:
    TOutputFile file_;
    std::string path_;
    uint64_t written_ = 0;
    bool failed_ = false;
    bool open_ = false;
    std::string error_;
};

// "12.3 KiB"
std::string SizeText(uint64_t bytes);

} // namespace repair
