// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <memory>
#include <string>

#include "catalogue/FormatsList.h"

// How loading the catalogue file went.
struct TCatalogueLoad {
    enum TStatus {
        Loaded,        // the file was read (it may list no format)
        Missing,       // there is no catalogue file
        TooLarge,      // the file is larger than TIniFile::MaxFileSize and was not read
        Unreadable,    // the file exists but could not be read
        NotACatalogue, // the file was read but is no catalogue: empty, UTF-16
                       // text, binary data, or text without a list of formats
    };
    TStatus Status = Loaded;
    // For the user, naming the file: why nothing was loaded; for a file that
    // Loaded, what was wrong in it and how it was read (a NUL byte in the
    // list or in a value, titles listed without a section of their own), or
    // empty when nothing was.
    std::string Message;

    bool Ok() const { return Status == Loaded; }
};

// The catalogue: the formats and whether they must be written back at exit.
class TDataStorage {
public:
    bool Modified = false;
    TFormatsList Formats;

    // Appends one format for each title listed in the catalogue file, in the
    // order listed. A missing or unreadable file gives nothing; missing or
    // malformed values give the format's defaults. A title listed again
    // (equal without regard to case and surrounding blanks) names the same
    // section and so the same values: it is loaded once. A NUL byte in the
    // list is read as a blank (so no title after it is lost), one in a value
    // ends the value. Modified is unchanged.
    // The result tells a file that loaded (even with no format) from one
    // that is missing, too large, unreadable or no catalogue at all, which
    // loads nothing, and says what was wrong in a file that loaded.
    TCatalogueLoad LoadFromIni();
    TCatalogueLoad LoadFromIni(const std::string& fileName);

    // When Modified, writes every format to the catalogue file; sections of
    // formats no longer listed stay in the file. A title that cannot key its
    // own section (a line break, a reserved name, a clash with an earlier
    // title) is first given a usable one, so no format is ever lost.
    // false: the file could not be written and was left as it was.
    bool SaveToIni();
    bool SaveToIni(const std::string& fileName);

    // Why `title` cannot be given to `self` (null for a new format), in words
    // for the user; empty when it can. Stricter than what the file can store:
    // no empty title, no control character or "]", no reserved name, and no
    // title equal to another format's without regard to case.
    std::string CheckTitle(const std::string& title, const TFormat* self) const;

private:
    void RepairTitles();
};

// The catalogue file beside the program: GetAppPath() + GetAppName() + ".ini",
// found without regard to case ("corvalen" reads "Corvalen.ini").
std::string CatalogueFileName();

// The single catalogue of the running program.
extern std::unique_ptr<TDataStorage> DataStorage;
