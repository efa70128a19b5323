// SPDX-License-Identifier: GPL-3.0-or-later
#include "recovery/OutputFiles.h"

#include <algorithm>

#include "platform/AppPath.h"
#include "platform/Text.h"
#include "recovery/RunRequest.h"

std::string PlainNamePart(const std::string& Part)
{
    std::string out = Part;
    for (char& c : out) {
        if (c == '/' || c == '\\' || c == PathSeparator || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
#ifdef _WIN32
        // Not in a Windows file name; ":" would name a stream of another file.
        if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
            c = '_';
#endif
    }
    return out;
}

std::string FilePart(const std::string& FileName)
{
    const size_t sep = FileName.rfind(PathSeparator);
    return sep == std::string::npos ? FileName : FileName.substr(sep + 1);
}

std::string PartName(const std::string& Name, int Number)
{
    const std::string part = ".part" + std::to_string(Number);
    const size_t dot = Name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return Name + part;
    return Name.substr(0, dot) + part + Name.substr(dot);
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

bool EndsWith(const std::string& Text, const std::string& End)
{
    return Text.size() >= End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

} // namespace

void TOutputNamer::Start(std::shared_ptr<const TOutputFolder> Folder, const std::vector<std::string>& Prefixes)
{
    folder_ = std::move(Folder);
    collisions_ = 0;
    leftPartial_.clear();
    // The files of earlier runs are kept and the numbering carries on after
    // them, whatever their extensions (partial ones included).
    int64_t highest = 0;
    const std::vector<std::string> names = folder_ ? folder_->EntryNames() : std::vector<std::string>{};
    for (const std::string& name : names) {
        bool numbered = false;
        for (const std::string& prefix : Prefixes) {
            const int64_t n = NumberIn(name, PlainNamePart(prefix));
            highest = std::max(highest, n);
            numbered = numbered || n >= 0;
        }
        if (numbered && EndsWith(name, PartialSuffix))
            leftPartial_.push_back(name);
    }
    std::sort(leftPartial_.begin(), leftPartial_.end());
    collisions_ = static_cast<int32_t>(std::min<int64_t>(highest, MaxCollisions));
}

std::string TOutputNamer::Next(int64_t FileNumber, const std::string& Prefix, const std::string& Extension, bool& Exists)
{
    const std::string prefix = PlainNamePart(Prefix);
    const std::string extension = PlainNamePart(Extension);
    std::string name;
    Exists = false;
    for (;;) {
        name = prefix + std::to_string(FileNumber + collisions_) + "." + extension;
        Exists = folder_ && (folder_->Exists(name) || folder_->Exists(name + PartialSuffix));
        if (!Exists)
            break;
        ++collisions_;
        if (collisions_ > MaxCollisions)
            break;
    }
    return (folder_ ? folder_->Path() : std::string()) + name;
}

// ---------------------------------------------------------------------------

bool TFileWriter::Create(std::shared_ptr<const TOutputFolder> Folder, const std::string& Name, bool Replace)
{
    Close();
    name_ = Name;
    parts_.clear();
    replace_ = Replace;
    written_ = 0;
    sizeLimited_ = false;
    error_.clear();
    // A partial file of this name is one a cut-off run left: the namer skips
    // such names, so it is replaced only where the file itself may be.
    if (!Folder || !file_.Create(*Folder, Name + PartialSuffix, Replace)) {
        error_ = Folder ? file_.LastError() : "no destination folder";
        return false;
    }
    folder_ = std::move(Folder);
    named_ = false;
    return true;
}

bool TFileWriter::Reopen(std::shared_ptr<const TOutputFolder> Folder, const std::string& Name, uint64_t Size,
                         const std::vector<TFilePart>& Parts)
{
    Close();
    sizeLimited_ = false;
    replace_ = false;
    error_.clear();
    if (!Folder) {
        error_ = "no destination folder";
        return false;
    }
    // It keeps the names it has: it was whole under them, and what is
    // written now only adds to it (or cuts back what turned out not to be
    // its own).
    name_ = Name;
    named_ = true;
    parts_.clear();
    for (const TFilePart& p : Parts)
        parts_.push_back({p.Name, p.Offset, true});
    const uint64_t start = parts_.empty() ? 0 : parts_.back().Offset;
    if (Size < start || !file_.OpenExisting(*Folder, OnDisk(parts_.size())) || !file_.Truncate(Size - start)) {
        error_ = Size < start ? "its parts do not match its size" : file_.LastError();
        file_.Close();
        return false;
    }
    folder_ = std::move(Folder);
    written_ = Size;
    return true;
}

std::string TFileWriter::OnDisk(size_t Index) const
{
    if (Index == 0)
        return named_ ? name_ : name_ + PartialSuffix;
    const TPart& p = parts_[Index - 1];
    return p.Named ? p.Name : p.Name + PartialSuffix;
}

// The file reached the largest size the destination allows: the part that is
// full is put on the disk and closed, and the bytes go on in the next part.
bool TFileWriter::NextPart()
{
    const uint64_t start = parts_.empty() ? 0 : parts_.back().Offset;
    if (written_ == start) {
        // Even a new part takes nothing: no part would.
        sizeLimited_ = true;
        error_ = "the file reached the largest size the destination allows a file (" + file_.LastError() +
                 "), and a new part of it takes no byte either";
        return false;
    }
    const std::string full = file_.LastError();
    if (!file_.Sync() || !file_.Close()) {
        error_ = file_.LastError();
        return false;
    }
    constexpr int MaxParts = 100000;
    for (int number = static_cast<int>(parts_.size()) + 2; number <= MaxParts; ++number) {
        const std::string name = PartName(name_, number);
        if (folder_->Exists(name) || folder_->Exists(name + PartialSuffix))
            continue; // a name taken by another file: the next number
        if (!file_.Create(*folder_, name + PartialSuffix, false)) {
            error_ = "a next part of the file could not be created: " + file_.LastError();
            return false;
        }
        parts_.push_back({name, written_, false});
        return true;
    }
    sizeLimited_ = true;
    error_ = "the file reached the largest size the destination allows a file (" + full +
             "), and every name for a next part is taken";
    return false;
}

bool TFileWriter::Write(const uint8_t* Data, size_t Size)
{
    sizeLimited_ = false;
    size_t done = 0;
    int failures = 0;
    while (done < Size) {
        if (!file_.IsOpen()) {
            if (error_.empty())
                error_ = "the file is not open";
            return false;
        }
        const size_t n = file_.Write(Data + done, Size - done);
        done += n;
        written_ += n;
        if (done == Size)
            break;
        if (file_.TooLarge()) {
            if (!NextPart())
                return false;
            failures = 0;
            continue;
        }
        if (n > 0)
            failures = 0;
        if (++failures >= WriteAttempts) {
            error_ = file_.LastError();
            return false;
        }
    }
    return true;
}

bool TFileWriter::Truncate(uint64_t Size)
{
    if (!folder_ || !file_.IsOpen()) {
        error_ = "the file is not open";
        return false;
    }
    // Parts that would begin at or after the new end go.
    bool reopen = false;
    while (!parts_.empty() && parts_.back().Offset >= Size) {
        file_.Close();
        folder_->Remove(OnDisk(parts_.size()));
        parts_.pop_back();
        reopen = true;
    }
    if (reopen && !file_.OpenExisting(*folder_, OnDisk(parts_.size()))) {
        error_ = file_.LastError();
        return false;
    }
    const uint64_t start = parts_.empty() ? 0 : parts_.back().Offset;
    if (!file_.Truncate(Size - start)) {
        error_ = file_.LastError();
        return false;
    }
    written_ = Size;
    return true;
}

size_t TFileWriter::ReadBack(uint64_t Offset, uint8_t* Buffer, size_t Size)
{
    size_t done = 0;
    while (done < Size && folder_) {
        const uint64_t at = Offset + done;
        size_t index = parts_.size();
        while (index > 0 && parts_[index - 1].Offset > at)
            --index;
        const uint64_t start = index == 0 ? 0 : parts_[index - 1].Offset;
        const uint64_t end = index < parts_.size() ? parts_[index].Offset : UINT64_MAX;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(Size - done, end - at));
        size_t got = 0;
        if (index == parts_.size()) {
            got = file_.ReadAt(at - start, Buffer + done, want);
        } else {
            TOutputFile earlier;
            if (earlier.OpenExisting(*folder_, OnDisk(index)))
                got = earlier.ReadAt(at - start, Buffer + done, want);
        }
        done += got;
        if (got < want)
            break;
    }
    return done;
}

bool TFileWriter::Close()
{
    if (!folder_)
        return true;
    bool ok = true;
    if (file_.IsOpen()) {
        // On the disk before it gets its name: a name without its bytes
        // could survive a power loss otherwise.
        if (!file_.Sync()) {
            ok = false;
            error_ = file_.LastError();
        }
        if (!file_.Close() && ok) {
            ok = false;
            error_ = file_.LastError();
        }
    }
    std::string why;
    for (TPart& p : parts_)
        if (!p.Named) {
            p.Named = folder_->Rename(p.Name + PartialSuffix, p.Name, false, why);
            if (!p.Named && ok) {
                ok = false;
                error_ = "it keeps the name " + p.Name + PartialSuffix + ": " + why;
            }
        }
    if (!named_) {
        named_ = folder_->Rename(name_ + PartialSuffix, name_, replace_, why);
        if (!named_ && ok) {
            ok = false;
            error_ = "it keeps the name " + name_ + PartialSuffix + ": " + why;
        }
    }
    folder_.reset();
    return ok;
}

std::vector<TFilePart> TFileWriter::Parts() const
{
    std::vector<TFilePart> parts;
    for (size_t i = 0; i < parts_.size(); ++i)
        parts.push_back({OnDisk(i + 1), parts_[i].Offset});
    return parts;
}
