// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/IniFile.h"

#include "platform/Text.h"
#include "platform/TextFile.h"

namespace {

constexpr size_t npos = std::string::npos;

} // namespace

std::string TIniFile::FoldName(std::string_view name)
{
    // Section names are looked up in sections_ by this folded form, so " Main " and "MAIN" both
    // become "main" and find the same header.
    return ToLower(Trim(name));
}

namespace {

bool SameName(std::string_view a, std::string_view b)
{
    // Keys are compared in place rather than folded, but by the same rule as FoldName: trimmed,
    // ASCII case ignored.
    return SameTextIgnoringCase(Trim(a), Trim(b));
}

// The name of a section header line, or false when the line is not a header.
// The name runs to the last "]" of the line, so a name may itself hold "]".
bool SectionName(std::string_view line, std::string_view& name)
{
    line = Trim(line);
    if (line.empty() || line.front() != '[')
        return false;
    line.remove_prefix(1);
    const auto close = line.rfind(']');
    // A header with no "]" still counts, and its name is the rest of the line. The last "]" closes
    // the name, so "[a]b]" names "a]b".
    name = close == npos ? line : line.substr(0, close);
    return true;
}

// Splits a key line into key and value; false when the line holds no "=".
bool KeyValue(std::string_view line, std::string_view& key, std::string_view& value)
{
    const auto eq = line.find('=');
    if (eq == npos)
        return false;
    // The split is at the first "=", so "path=a=b" gives the key "path" and the value "a=b".
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    // A line such as "=x" has an empty key and is not a key line, so it can never match a key.
    return !key.empty();
}

bool IsBlankLine(std::string_view line) { return Trim(line).empty(); }

} // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName))
{
#ifdef _WIN32
    eol_ = "\r\n";
#else
    eol_ = "\n";
#endif
    std::string text;
    bool exists = false;
    bool tooLarge = false;
    readable_ = ReadTextFile(fileName_, text, exists, MaxFileSize, &tooLarge);
    state_ = !exists ? TIniFileState::Missing
             : tooLarge ? TIniFileState::TooLarge
             : !readable_ ? TIniFileState::Unreadable
                          : TIniFileState::Read;
    // If the file was unreadable, lines_ stays empty and readable_ is false. UpdateFile then
    // refuses to write, so an empty text never replaces the file's contents.
    if (!readable_ || !exists)
        return;
    // The byte-order mark is removed so that a header on the first line still parses. UpdateFile
    // writes it back.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        byteOrderMark_ = true;
        text.erase(0, 3);
    }

    // Keep the file's own line-break style for the lines we add.
    const auto lf = text.find('\n');
    // The first line break decides the style. "a\r\nb" gives "\r\n", a text with only CRs gives
    // "\r", and a text with no break keeps the platform default.
    if (lf != npos)
        eol_ = (lf > 0 && text[lf - 1] == '\r') ? "\r\n" : "\n";
    else if (text.find('\r') != npos)
        eol_ = "\r";

    for (const std::string_view line : SplitLines(text))
        lines_.emplace_back(line);
}

void TIniFile::BuildIndex() const
{
    sections_.clear();
    for (size_t i = 0; i < lines_.size(); ++i) {
        std::string_view name;
        if (SectionName(lines_[i], name))
            sections_.emplace(FoldName(name), i); // only the first section of a name counts
    }
    indexed_ = true;
}

TIniFile::Location TIniFile::Find(std::string_view section, std::string_view key) const
{
    Location loc{npos, npos, npos};
    if (!indexed_)
        BuildIndex();
    const auto it = sections_.find(FoldName(section));
    if (it == sections_.end())
        return loc;
    // lastLine starts at the header, so a key added to an empty section goes right below its
    // header.
    loc.sectionLine = loc.lastLine = it->second;
    for (size_t i = it->second + 1; i < lines_.size(); ++i) {
        std::string_view name;
        if (SectionName(lines_[i], name))
            break;
        // Blank lines do not move lastLine, so a new key goes before the blank lines that separate
        // this section from the next.
        if (!IsBlankLine(lines_[i]))
            loc.lastLine = i;
        std::string_view k, v;
        if (loc.keyLine == npos && KeyValue(lines_[i], k, v) && SameName(k, key))
            loc.keyLine = i;
    }
    return loc;
}

bool TIniFile::SectionExists(std::string_view section) const
{
    // KeyValue never gives an empty key, so keyLine stays npos here; only sectionLine is used.
    return Find(section, {}).sectionLine != npos;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const
{
    const Location loc = Find(section, key);
    if (loc.keyLine == npos)
        return std::string(def);
    std::string_view k, v;
    KeyValue(lines_[loc.keyLine], k, v);
    return std::string(v);
}

bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    if (section.find_first_of("\r\n") != npos || key.find_first_of("\r\n=") != npos || Trim(key).empty())
        return false;
    std::string line;
    line.reserve(key.size() + 1 + value.size());
    line.append(Trim(key)).append("=");
    for (char c : value)
        line.push_back(c == '\r' || c == '\n' ? ' ' : c);

    const Location loc = Find(section, key);
    if (loc.keyLine != npos) {
        lines_[loc.keyLine] = std::move(line);
    } else if (loc.sectionLine != npos) {
        const size_t at = loc.lastLine + 1;
        // Inserting before the end shifts later lines. For example, with [a] at 0, keys at 1–2, a
        // blank at 3 and [b] at 4, the insert goes at 3 and [b] moves to 5. Appending at the very
        // end moves no header, so the index stays valid.
        if (at < lines_.size())
            indexed_ = false; // later headers move down a line
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    } else {
        // Adds a blank separator line unless the file is empty or already ends with a blank line.
        if (!lines_.empty() && !IsBlankLine(lines_.back()))
            lines_.emplace_back();
        lines_.push_back("[" + std::string(Trim(section)) + "]");
        // Keeps a built index current. If the index is not built yet, BuildIndex clears this entry
        // and rebuilds it anyway.
        sections_.emplace(FoldName(section), lines_.size() - 1);
        lines_.push_back(std::move(line));
    }
    dirty_ = true;
    return true;
}

bool TIniFile::UpdateFile()
{
    // With nothing changed, the file is not touched, even when it could not be read.
    if (!dirty_)
        return true;
    if (!readable_)
        return false;

    std::string text = byteOrderMark_ ? "\xEF\xBB\xBF" : "";
    // Every line gets eol, the last one too, so the written file ends with a line break.
    for (const auto& l : lines_)
        text.append(l).append(eol_);

    if (!ReplaceFileAtomically(fileName_, text, 0644))
        return false;
    // dirty_ is cleared only after a successful replace, so a failed write can be retried by
    // calling UpdateFile again.
    dirty_ = false;
    return true;
}
