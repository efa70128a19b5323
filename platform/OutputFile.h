// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// A file that receives recovered data: created new (or an existing one
// emptied), written at its end, closed. The scanned medium is never one of
// these: the run only ever creates files in its destination folder.
class TOutputFile {
public:
    TOutputFile() = default;
    ~TOutputFile() { Close(); }
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    // Creates (truncates) the file for reading and writing. false: not created.
    bool Create(const std::string& fileName);
    // Creates the file only when no entry of that name exists. false: not
    // created (LastError says why; it exists: the system's "File exists").
    bool CreateNew(const std::string& fileName);
    // Opens a file this run made before, for reading and writing at its end
    // (a damaged file that a later stretch continues). false: not opened.
    bool OpenExisting(const std::string& fileName);
    // Creates a nameless scratch file in the folder, for data too large for
    // memory; it is gone once closed, also when the process dies. false: none.
    bool CreateScratch(const std::string& folder);
    // Appends the bytes; returns how many were written before the first
    // failure (all of them on success). A disk that fills up gives a count
    // short of `size`.
    size_t Write(const void* data, size_t size);
    // Reads back up to `size` bytes from `offset` without moving the place
    // where writing goes on; returns how many (fewer at the end of the file,
    // 0 on failure).
    size_t ReadAt(uint64_t offset, void* data, size_t size);
    // Cuts the file to `size` bytes and writes on from there. false: it could not.
    bool Truncate(uint64_t size);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // The system's reason for the last Create, CreateNew, Write or Truncate
    // that failed, as a sentence fragment ("No space left on device").
    const std::string& LastError() const { return lastError_; }

private:
    int fd_ = -1;
    std::string lastError_;
};

// Whether an entry of that name exists: a file, a folder, or a link (a
// dangling one too: creating through it could write elsewhere). The run skips
// such names rather than replacing a folder or following a link.
bool OutputFileExists(const std::string& fileName);

// Removes a file the run made (a report that could not be finished). false:
// it is still there.
bool RemoveOutputFile(const std::string& fileName);

// Whether files can be created in the existing folder: it is a folder, and
// writable and searchable by this process. false: `why` says what is wrong,
// in the system's words; for a folder the last ForceFolders could not make,
// why it could not be made ("Permission denied", "Read-only file system"),
// not that it is missing.
bool FolderUsable(const std::string& folder, std::string& why);

// Creates the folder with all its missing parents, mode 0777 less the umask
// (CreateFolders in platform/Folders.h). false: it is not there now.
bool ForceFolders(const std::string& folder);
