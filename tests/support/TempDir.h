// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path of a file in the folder.
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Whole contents of a file; empty when it cannot be read.
std::string ReadFileText(const std::string& path);
// Writes (replaces) a file; false when it could not.
bool WriteFileText(const std::string& path, const std::string& text);
// Folder of the built programs (where the delivered catalogue lies).
std::string BinDir();
// `size` pseudo-random bytes, the same for the same seed (junk between files).
std::string RandomBytes(size_t size, uint32_t seed);
