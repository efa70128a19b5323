#pragma once
#include <cstddef>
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
    // Appends the bytes; returns how many were written before the first
    // failure (all of them on success). A disk that fills up gives a count
    // short of `size`.
    size_t Write(const void* data, size_t size);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Whether an entry of that name exists that is not a folder (a dangling link
// counts: creating through it could write elsewhere).
bool OutputFileExists(const std::string& fileName);

// Creates the folder with all its missing parents, mode 0777 less the umask
// (CreateFolders in platform/Folders.h). false: it is not there now.
bool ForceFolders(const std::string& folder);
