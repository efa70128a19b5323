// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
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

// A path given as UTF-8 text (as the program's interfaces take paths) as a
// std::filesystem path, and back. On Linux the bytes pass unchanged; on
// Windows the text is converted to and from UTF-16, so names outside the
// ANSI code page survive.
std::filesystem::path PathOf(const std::string& utf8);
std::string PathText(const std::filesystem::path& path);

// Whole contents of a file (a UTF-8 path); empty when it cannot be read.
std::string ReadFileText(const std::string& path);
// Writes (replaces) a file; false when it could not.
bool WriteFileText(const std::string& path, const std::string& text);
// Folder of the built programs (where the delivered catalogue lies).
std::string BinDir();
// Whether the test runs under Wine rather than on Windows or Linux: a few
// tests that are fine on Windows take far too long under Wine (Wine looks
// names up by scanning the folder, so 100 000 files in one folder take hours).
bool RunningUnderWine();
// `size` pseudo-random bytes, the same for the same seed (junk between files).
std::string RandomBytes(size_t size, uint32_t seed);
