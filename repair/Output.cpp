// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/Output.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "repair/Paths.h"

namespace repair {

// A path that already exists is refused before anything is created, so a repair never overwrites a
// file. path_ is set only after CreateNew succeeds, so Discard removes only a file this object
// made.
bool TRepairOutput::Create(const std::string& path, std::string& why)
{
    if (OutputFileExists(path)) {
        why = "the output file " + path + " exists already";
        return false;
    }
    if (!file_.CreateNew(path)) {
        why = "the output file " + path + " cannot be created: " + file_.LastError();
        return false;
    }
    path_ = path;
    open_ = true;
    return true;
}

// Once a write has failed, failed_ stays set and every later Write returns false at once, so
// Finish sees the failure. written_ counts the bytes that reached the file, short writes included.
bool TRepairOutput::Write(const void* data, size_t size)
{
    if (failed_ || !open_)
        return false;
    const size_t n = file_.Write(data, size);
    written_ += n;
    if (n != size) {
        failed_ = true;
        error_ = "the output file cannot be written: " + file_.LastError();
        return false;
    }
    return true;
}

bool TRepairOutput::Copy(const TByteSource& source, uint64_t from, uint64_t size, std::string& why)
{
    // A 1 MiB buffer is used, so a 3 MiB range takes three reads and three writes. A size of 0
    // writes nothing and returns true.
    std::vector<uint8_t> buffer(size_t(1) << 20);
    while (size > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
        // A short read also marks the output failed, so Finish then removes the partial file.
        if (source.ReadAt(from, buffer.data(), n) != n) {
            why = "the recovered file cannot be read at byte " + std::to_string(from);
            failed_ = true;
            return false;
        }
        if (!Write(buffer.data(), n)) {
            why = error_;
            return false;
        }
        from += n;
        size -= n;
    }
    return true;
}

// On an output that was never created or is already closed, this returns false and touches
// nothing. After a failed write or read it closes the file, removes it and returns false.
bool TRepairOutput::Finish()
{
    if (!open_)
        return false;
    file_.Close();
    open_ = false;
    if (failed_) {
        Discard();
        return false;
    }
    return true;
}

void TRepairOutput::Discard()
{
    file_.Close();
    open_ = false;
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove(PathOfText(path_), ec);
        path_.clear();
    }
}

// An output that was neither finished nor discarded, for example after an early return, is removed
// here.
TRepairOutput::~TRepairOutput()
{
    if (open_)
        Discard();
}

// 1023 gives "1023 bytes", 1536 gives "1.5 KiB" and 3 << 30 gives "3.00 GiB".
std::string SizeText(uint64_t bytes)
{
    char text[32];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else if (bytes < (uint64_t(1) << 20))
        std::snprintf(text, sizeof text, "%.1f KiB", double(bytes) / 1024);
    else if (bytes < (uint64_t(1) << 30))
        std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / (1 << 20));
    else
        std::snprintf(text, sizeof text, "%.2f GiB", double(bytes) / (1 << 30));
    return text;
}

} // namespace repair
