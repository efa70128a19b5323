// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A profile file of the INI kind: "[section]" headers and "key=value" lines.
//
// Section and key names match without regard to (ASCII) case and with the
// blanks (spaces, tabs) around them ignored. A value read back is the text
// after the first "=" of its line without the blanks at its ends; values are
// not unquoted and have no length limit. Writing a key replaces its line where
// it stands, or adds it at the end of its section, or adds the section at the
// end of the file; nothing else in the file changes.
//
// The file is read once by the constructor and written by UpdateFile, which
// replaces it atomically: a crash during the write leaves the old file or the
// new one, never a mix. A UTF-8 byte-order mark at its start (as some Windows
// editors write) is not part of the first line, and is written back.
enum class TIniFileState {
    Read,       // the file was read (it may be empty)
    Missing,    // there is no such file
    TooLarge,   // larger than TIniFile::MaxFileSize: not read, never written
    Unreadable, // it exists but could not be read (or is not a file)
};

class TIniFile {
public:
    // A catalogue is a few kilobytes; anything far larger is not one of ours
    // and is left untouched rather than read into memory.
    static constexpr size_t MaxFileSize = 64 * 1024 * 1024;

    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return fileName_; }
    // What the constructor found. Anything but Read or Missing reads every
    // value as its default.
    TIniFileState State() const { return state_; }

    // Whether the file has a section of that name.
    bool SectionExists(std::string_view section) const;

    // The value of the key, or `def` when the file, the section or the key is missing.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;

    // Sets the key in memory. false: the section or key name cannot be stored
    // (a line break in either, "=" in the key, an empty key); nothing changed.
    // Line breaks in the value are stored as blanks, since values are single lines.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);

    // Writes the file if anything was changed. false: it could not be written
    // (or an existing file could not be read at construction, so writing would
    // lose its contents); the file on disk is left as it was.
    bool UpdateFile();

    // The form in which section and key names are compared: blanks at the
    // ends removed, ASCII letters in lower case. Two names are the same name
    // exactly when their folded forms are equal.
    static std::string FoldName(std::string_view name);

private:
    struct Location {
        size_t sectionLine; // index of the section header, or npos
        size_t keyLine;     // index of the key line, or npos
        size_t lastLine;    // last non-blank line of the section
    };
    Location Find(std::string_view section, std::string_view key) const;
    void BuildIndex() const;

    std::string fileName_;
    std::vector<std::string> lines_;
    std::string eol_;
    // First header line of each section, by folded name; built on first use.
    mutable std::unordered_map<std::string, size_t> sections_;
    mutable bool indexed_ = false;
    bool readable_ = true;
    bool byteOrderMark_ = false;
    TIniFileState state_ = TIniFileState::Missing;
    bool dirty_ = false;
};
