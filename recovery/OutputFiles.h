// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Naming and writing the run's output files, all of them in the destination
// folder the run opened (TOutputFolder): by plain names, never by a path.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/OutputFile.h"
#include "recovery/RunResult.h"

// A catalogue prefix or extension made safe as part of a plain file name:
// path separators and control characters (and on Windows the characters a
// file name cannot hold) become "_".
std::string PlainNamePart(const std::string& Part);

// The file part of a path.
std::string FilePart(const std::string& FileName);

// What a file's name ends in while the run writes it: "video12.avi" is
// "video12.avi.partial" until it is closed, synced and renamed. A file of
// that name that a run left behind was cut off mid-write (the program was
// killed, the power went).
inline constexpr const char* PartialSuffix = ".partial";

// The name of the Number-th part (from 2) of a file: "video12.avi" gives
// "video12.part2.avi"; a name without an extension "video12.part2".
std::string PartName(const std::string& Name, int Number);

// Output names: Folder + prefix + number + "." + extension. One counter runs
// over the whole run, whatever the formats: the number is the files found so
// far plus the names skipped. A run into a folder that holds numbered files
// already carries on after the highest number there, and a name that is taken
// (a file, a folder, a link, or its partial name) is skipped.
class TOutputNamer {
public:
    // Prefixes are those the run may use: entries named prefix + number +
    // "." + anything count as numbered.
    void Start(std::shared_ptr<const TOutputFolder> Folder, const std::vector<std::string>& Prefixes);
    // The full name (the folder's path and the file's name) for the
    // FileNumber-th file of the run (from 1). Exists tells whether the name
    // is still taken after MaxCollisions skips (the user is then asked).
    std::string Next(int64_t FileNumber, const std::string& Prefix, const std::string& Extension, bool& Exists);
    int32_t Collisions() const { return collisions_; }
    // The folder the files go into.
    const std::shared_ptr<const TOutputFolder>& Folder() const { return folder_; }
    // Numbered files that an earlier run left with their partial name, found
    // by Start.
    const std::vector<std::string>& LeftPartial() const { return leftPartial_; }

private:
    std::shared_ptr<const TOutputFolder> folder_;
    int32_t collisions_ = 0;
    std::vector<std::string> leftPartial_;
};

// One output file being written. While it is open its bytes lie under its
// partial name (Name + PartialSuffix); Close puts them on the disk and gives
// the file its name. A write that fails is tried again at the same place; a
// destination that keeps failing ends the file with its reason, never with
// bytes skipped or shifted. A file that reaches the largest size the
// destination allows goes on in a next part (PartName), as many as it takes.
class TFileWriter {
public:
    TFileWriter() = default;
    ~TFileWriter() { Close(); }
    TFileWriter(const TFileWriter&) = delete;
    TFileWriter& operator=(const TFileWriter&) = delete;

    // Creates the file Name (a plain name) in Folder; Replace: an existing
    // file of that name is replaced when this one is closed (the user said
    // so). false: not created (LastError).
    bool Create(std::shared_ptr<const TOutputFolder> Folder, const std::string& Name, bool Replace = false);
    // Opens a file written before (with the parts it has), whose first Size
    // bytes are the run's, to append to it after them. It keeps its name: it
    // was whole under it, and what is written now adds to it.
    bool Reopen(std::shared_ptr<const TOutputFolder> Folder, const std::string& Name, uint64_t Size,
                const std::vector<TFilePart>& Parts = {});
    // Writes all bytes; false when the destination kept failing (Written()
    // then tells how far it got, LastError why) or the file reached the
    // destination's size limit and no next part could be made (SizeLimited).
    bool Write(const uint8_t* Data, size_t Size);
    // Cuts the file to Size bytes (parts after it go). false: it could not.
    bool Truncate(uint64_t Size);
    // Reads back bytes already written, across parts.
    size_t ReadBack(uint64_t Offset, uint8_t* Buffer, size_t Size);
    // Puts the bytes on the disk, closes the file and gives it and its parts
    // their names. false: one of these failed (LastError); a file that could
    // not be renamed keeps its partial name (Name(), Parts() tell).
    bool Close();
    // Created or reopened, and not closed since.
    bool IsOpen() const { return folder_ != nullptr; }
    uint64_t Written() const { return written_; }
    const std::string& LastError() const { return error_; }
    // The name the file has in the folder now.
    std::string Name() const { return named_ ? name_ : name_ + PartialSuffix; }
    // Its parts after the first, with the names they have now.
    std::vector<TFilePart> Parts() const;
    // The last Write stopped at the destination's file-size limit, and the
    // file could not go on in a next part: it ends there, with its reason.
    bool SizeLimited() const { return sizeLimited_; }

private:
    struct TPart {
        std::string Name; // its own name, without the partial suffix
        uint64_t Offset = 0;
        bool Named = false; // it has its own name now
    };
    bool NextPart();
    std::string OnDisk(size_t Index) const;

    std::shared_ptr<const TOutputFolder> folder_;
    TOutputFile file_;     // the last part, open for writing
    std::string name_;
    bool named_ = true;        // the first file has its own name (not open, or closed)
    std::vector<TPart> parts_; // after the first
    bool replace_ = false;
    uint64_t written_ = 0;
    bool sizeLimited_ = false;
    std::string error_;
};
