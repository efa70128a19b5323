// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/OutputFiles.h"

#include <algorithm>

#include "platform/AppPath.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "recovery/RunRequest.h"

std::string PlainNamePart(const std::string& Part)
{
    std::string out = Part;
    for (char& c : out)
        if (c == '/' || c == '\\' || c == PathSeparator || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    return out;
}

std::string FilePart(const std::string& FileName)
{
    const size_t sep = FileName.rfind(PathSeparator);
    return sep == std::string::npos ? FileName : FileName.substr(sep + 1);
}

namespace {

// The number of a name made of Prefix, digits, a point and anything; -1 for
// any other name. Prefixes match without regard to case, as a folder on a
// card or on Windows would.
int64_t NumberIn(const std::string& Name, const std::string& Prefix)
{
    if (Name.size() <= Prefix.size() || ToLower(Name.substr(0, Prefix.size())) != ToLower(Prefix))
        return -1;
    size_t i = Prefix.size();
    int64_t n = 0;
    size_t digits = 0;
    while (i < Name.size() && Name[i] >= '0' && Name[i] <= '9' && digits < 12) {
        n = n * 10 + (Name[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0 || i >= Name.size() || Name[i] != '.')
        return -1;
    return n;
}

} // namespace

void TOutputNamer::Start(const std::string& Folder, const std::vector<std::string>& Prefixes)
{
    folder_ = Folder;
    collisions_ = 0;
    // The files of earlier runs are kept and the numbering carries on after
    // them, whatever their extensions.
    int64_t highest = 0;
    const std::vector<std::string> names = FolderEntryNames(Folder);
    for (const std::string& prefix : Prefixes) {
        const std::string plain = PlainNamePart(prefix);
        for (const std::string& name : names)
            highest = std::max(highest, NumberIn(name, plain));
    }
    collisions_ = static_cast<int32_t>(std::min<int64_t>(highest, MaxCollisions));
}

std::string TOutputNamer::Next(int64_t FileNumber, const std::string& Prefix, const std::string& Extension, bool& Exists)
{
    const std::string prefix = PlainNamePart(Prefix);
    const std::string extension = PlainNamePart(Extension);
    std::string name;
    Exists = false;
    for (;;) {
        name = folder_ + prefix + std::to_string(FileNumber + collisions_) + "." + extension;
        Exists = OutputFileExists(name);
        if (!Exists)
            break;
        ++collisions_;
        if (collisions_ > MaxCollisions)
            break;
    }
    return name;
}

bool TFileWriter::Create(const std::string& FileName)
{
    written_ = 0;
    return file_.Create(FileName);
}

bool TFileWriter::Reopen(const std::string& FileName, uint64_t Size)
{
    // Writing goes on after the Size bytes the run wrote before.
    if (!file_.OpenExisting(FileName) || !file_.Truncate(Size)) {
        file_.Close();
        return false;
    }
    written_ = Size;
    return true;
}

bool TFileWriter::Write(const uint8_t* Data, size_t Size)
{
    size_t done = 0;
    int failures = 0;
    while (done < Size) {
        const size_t n = file_.Write(Data + done, Size - done);
        done += n;
        written_ += n;
        if (done == Size)
            break;
        if (n > 0)
            failures = 0;
        if (++failures >= WriteAttempts)
            return false;
    }
    return true;
}

bool TFileWriter::Truncate(uint64_t Size)
{
    if (!file_.Truncate(Size))
        return false;
    written_ = Size;
    return true;
}
