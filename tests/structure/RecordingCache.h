// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files that media tools make for the walker tests, made once per build and
// shared by every test process: ctest runs each test in a process of its own,
// and making the recordings again in each took most of the suite's time.
//
// The files lie in a folder of the build tree named after every command of
// the table that makes them, so a changed table never reuses older files. A
// file is made under a temporary name and renamed into place, so a process
// sees either the whole file or none, even while another one makes it.
#include <string>
#include <vector>

class TRecordingCache {
public:
    // The folder for the files of this table of commands.
    explicit TRecordingCache(const std::vector<std::string>& commands);

    const std::string& Dir() const { return dir_; }

    // Path of the file Name once made; made by Command when missing, where
    // {out} stands for the file, {dir} for a folder of side files and {rec}
    // for Dir(). Empty when the command failed or made nothing.
    std::string Make(const std::string& name, const std::string& command) const;

    // The shell line that makes Name from Command and renames it into place,
    // for callers that run several at once.
    std::string Line(const std::string& name, const std::string& command) const;

    // Whether the file Name is made already.
    bool Has(const std::string& name) const;

private:
    std::string dir_;
};

// Text with every `what` replaced by `with`.
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with);
