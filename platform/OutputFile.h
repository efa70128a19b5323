// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TOutputFolder;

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

    // The same in an open folder, by a plain name (see TOutputFolder): never
    // through a link, never outside the folder. Create makes the file only
    // when no entry of that name exists; with Replace an existing file is
    // emptied instead (a link or a folder under the name still is not).
    bool Create(const TOutputFolder& folder, const std::string& name, bool replace);
    bool OpenExisting(const TOutputFolder& folder, const std::string& name);
    // Creates a nameless scratch file in the folder, for data too large for
    // memory; it is gone once closed, also when the process dies. false: none.
    bool CreateScratch(const TOutputFolder& folder);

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
    // Puts the bytes written on the disk (fdatasync; FlushFileBuffers), so
    // that a power loss after it keeps them. false: LastError says why.
    bool Sync();
    // false when the system reported a failure on closing (a write that
    // failed late, as on a network or FUSE file system); LastError says why.
    bool Close();
    bool IsOpen() const { return fd_ >= 0; }
    // The system's reason for the last call that failed, as a sentence
    // fragment ("No space left on device").
    const std::string& LastError() const { return lastError_; }
    // The last Write stopped because the file reached the largest size the
    // destination allows a file (the file system's limit, such as FAT's
    // 4 GiB, or the process's RLIMIT_FSIZE), not because the disk is full.
    bool TooLarge() const { return tooLarge_; }

private:
    int fd_ = -1;
    std::string lastError_;
    bool tooLarge_ = false;
    uint64_t unsynced_ = 0; // bytes written since the disk was last asked to take them
};

// The destination folder of a run, opened once. Every file of the run is
// created, opened, renamed and removed through this handle by a plain name
// (no separator, not "." or ".."), never by a path: a folder moved, or
// swapped for a link to another place during the run, does not send a file
// elsewhere, and a link planted under an output name is never followed. On
// Linux names are resolved with openat2's RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, else with openat and
// O_NOFOLLOW. On Windows the folder is held open without FILE_SHARE_DELETE
// (nobody can rename or remove it while the run has it), and names are
// opened relative to that handle (NtCreateFile with it as the root, links
// opened as themselves); only a rename goes by the path of the folder held.
class TOutputFolder {
public:
    TOutputFolder() = default;
    ~TOutputFolder() { Close(); }
    TOutputFolder(const TOutputFolder&) = delete;
    TOutputFolder& operator=(const TOutputFolder&) = delete;

    // Opens the existing folder. Links in the path given are followed once,
    // here: the path is the user's choice. false: `why` in the system's words.
    bool Open(const std::string& folder, std::string& why);
    void Close();
    bool IsOpen() const { return handle_ != -1; }
    // The path given to Open, ending with the path separator.
    const std::string& Path() const { return path_; }
    // Where the folder is now (it may have been moved since it was opened);
    // empty when the system cannot tell.
    std::string CurrentPath() const;
    // Whether Path() still leads to this very folder.
    bool StillAtPath() const;
    // Whether files can be made in it: writable and searchable by this
    // process. false: `why` in the system's words.
    bool Usable(std::string& why) const;
    // Whether files written into it could land on the medium behind
    // `sourcePath` (FolderOnSourceDevice in platform/SameDevice.h), judged by
    // the folder the handle holds, whatever its path leads to now.
    bool OnSourceDevice(const std::string& sourcePath) const;

    // Whether an entry of that name exists: a file, a folder, or a link (a
    // dangling one too: creating through it could write elsewhere).
    bool Exists(const std::string& name) const;
    // The names of its entries (without "." and ".."), in no particular order.
    std::vector<std::string> EntryNames() const;
    // Gives the entry `from` the name `to`. An entry `to` is replaced only
    // with `replace`; otherwise the rename fails ("File exists"). false:
    // `why` in the system's words.
    bool Rename(const std::string& from, const std::string& to, bool replace, std::string& why) const;
    // Removes a file. false: it is still there.
    bool Remove(const std::string& name) const;
    // Puts the folder's entries (names made, renamed, removed) on the disk.
    bool Sync(std::string& why) const;

private:
    friend class TOutputFile;
    intptr_t handle_ = -1; // a descriptor (Linux) or a HANDLE (Windows)
    std::string path_;
    std::string ownPath_; // Windows: the folder's path as its handle names it
};

// Whether a name can be a plain name in a TOutputFolder: not empty, not "."
// or "..", without a path separator, a NUL, or (on Windows) a character a
// file name cannot hold (":" would name a stream of another file).
bool PlainOutputName(const std::string& name);

// A write past the process's file-size limit kills the program with SIGXFSZ
// unless the signal is ignored; the run ignores it (on Linux, for the whole
// process), so that such a write fails with "File too large" and the file
// goes on in a next part. Nothing on Windows.
void IgnoreFileSizeSignal();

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
