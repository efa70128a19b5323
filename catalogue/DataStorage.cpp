// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue/DataStorage.h"

#include <algorithm>
#include <set>

#include "catalogue/CommaText.h"
#include "catalogue/ScriptSyntax.h"
#include "platform/AppPath.h"
#include "platform/DataFiles.h"
#include "platform/IniFile.h"
#include "platform/TextFile.h"

std::unique_ptr<TDataStorage> DataStorage;

namespace {

constexpr const char* OptionsSection = "options";
constexpr const char* FormatsListKey = "formats_list";

// Titles name sections, so two titles are the same key when the file would
// match them as the same section name.
std::string SectionKey(std::string_view title) { return TIniFile::FoldName(title); }

// Items of formats_list that never name a format.
bool IsSkippedItem(const std::string& item)
{
    // Such a title would clash with the options section or never come back as a format; loading
    // skips it and RepairTitles renames a format that carries it.
    return item == OptionsSection || TrimControl(item) == ";";
}

// Empty or unparsable text gives `def`, so a missing key keeps the format's default.
int32_t ReadInteger(const TIniFile& ini, const std::string& section, const char* key, int32_t def)
{
    const std::string text = ini.ReadString(section, key, "");
    int32_t value = def;
    if (!TryParseScriptNumber(text, value))
        return def;
    return value;
}

// Any nonzero number reads as true; a missing key gives `def` as 1 or 0.
bool ReadBool(const TIniFile& ini, const std::string& section, const char* key, bool def)
{
    return ReadInteger(ini, section, key, def ? 1 : 0) != 0;
}

// "%$" in the file stands for a line break of the script.
std::string DecodeScript(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    // Example: "a%$b" becomes "a", CR LF, "b"; a lone '%' at the end is kept as it is.
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '$') {
            out += "\r\n";
            ++i;
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

// Every line break of the script becomes "%$". A CR or LF standing alone
// separates lines just like CR LF, so it is written as one too.
std::string EncodeScript(std::string_view script)
{
    std::string out;
    out.reserve(script.size());
    // Example: "a" CR LF "b" LF "c" becomes "a%$b%$c", which DecodeScript turns back with CR LF at
    // both breaks.
    for (size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '\r' || script[i] == '\n') {
            out += "%$";
            if (script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n')
                ++i;
        } else {
            out.push_back(script[i]);
        }
    }
    return out;
}

// Line breaks cannot stand in a single-line value; anything else is kept.
std::string SingleLine(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

// Why a text that the INI reader read is no catalogue at all; empty when it
// may be one. `hasList`: the text has the list of formats.
std::string NoCatalogueReason(const std::string& text, bool hasList)
{
    // Blank text is tested first; the UTF-16 tests run even when a list was found.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return "is empty";
    // UTF-16 text: a byte-order mark, or ASCII text with every other byte zero.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    if (text.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF)))
        return "is UTF-16 text; a catalogue is read as UTF-8 (or ASCII) text: save it in that encoding";
    // Up to 512 bytes, rounded down to an even count so both byte positions are counted equally.
    // With 512, each side has 256: UTF-16 means one side has at least 231 zeros (90%) and the
    // other at most 25 (under 10%).
    const size_t sample = std::min<size_t>(text.size(), 512) & ~size_t(1);
    size_t zeroEven = 0, zeroOdd = 0;
    for (size_t i = 0; i < sample; ++i)
        (i % 2 ? zeroOdd : zeroEven) += byte(i) == 0;
    if (sample >= 8 && std::max(zeroEven, zeroOdd) * 10 >= sample / 2 * 9 && std::min(zeroEven, zeroOdd) * 10 < sample / 2)
        return "is UTF-16 text; a catalogue is read as UTF-8 (or ASCII) text: save it in that encoding";
    // Once a list was read, the binary tests below are not made.
    if (hasList)
        return {};
    const size_t nul = text.find('\0');
    if (nul != std::string::npos)
        return "holds binary data (a NUL byte at byte " + std::to_string(nul) + "), not the text of a catalogue";
    size_t control = 0;
    for (unsigned char c : text)
        control += (c < 32 && c != '\t' && c != '\r' && c != '\n') || c == 127;
    // Binary once control bytes exceed a sixteenth of the text: in 1000 bytes, 62 pass and 63 do
    // not.
    if (control * 16 > text.size())
        return "holds binary data, not the text of a catalogue";
    return "has no list of file types (formats_list in the [options] section)";
}

// Items for a message, each in double quotes when `quoted`: at most five,
// then how many more.
std::string Listed(const std::vector<std::string>& items, bool quoted)
{
    // Example: seven items give the first five, then " and 2 more".
    constexpr size_t Most = 5;
    const char* const quote = quoted ? "\"" : "";
    std::string out;
    for (size_t i = 0; i < items.size() && i < Most; ++i)
        out.append(i ? ", " : "").append(quote).append(items[i]).append(quote);
    if (items.size() > Most)
        out += " and " + std::to_string(items.size() - Most) + " more";
    return out;
}

} // namespace

std::string CatalogueFileName()
{
    return FindDataFile(GetAppName() + ".ini");
}

TCatalogueLoad TDataStorage::LoadFromIni() { return LoadFromIni(CatalogueFileName()); }

TCatalogueLoad TDataStorage::LoadFromIni(const std::string& fileName)
{
    const TIniFile ini(fileName);
    TCatalogueLoad result;
    // Only Read leaves the default-constructed result, which the check below takes for success.
    switch (ini.State()) {
    case TIniFileState::Read:
        break;
    case TIniFileState::Missing:
        result = {TCatalogueLoad::Missing, "The catalogue file " + fileName + " does not exist."};
        break;
    case TIniFileState::TooLarge:
        result = {TCatalogueLoad::TooLarge, "The catalogue file " + fileName + " is larger than " +
                                                std::to_string(TIniFile::MaxFileSize / (1024 * 1024)) +
                                                " MiB and was not loaded."};
        break;
    case TIniFileState::Unreadable:
        result = {TCatalogueLoad::Unreadable, "The catalogue file " + fileName + " cannot be read."};
        break;
    }
    if (!result.Ok())
        return result;

    // The sentinel tells a missing key from a present but empty list.
    const std::string noList = "\n"; // no value read from a file can hold a line break
    std::string list = ini.ReadString(OptionsSection, FormatsListKey, noList);
    std::string text;
    bool exists = false;
    // The raw bytes are read apart from the INI reader, since NoCatalogueReason looks at encoding
    // and binary content.
    ReadTextFile(fileName, text, exists, TIniFile::MaxFileSize);
    if (const std::string reason = NoCatalogueReason(text, list != noList); !reason.empty())
        return {TCatalogueLoad::NotACatalogue, "The catalogue file " + fileName + " " + reason + "."};

    std::vector<std::string> problems;
    // SplitCommaText stops at the first NUL, so it becomes a blank to keep the items after it.
    if (list.find('\0') != std::string::npos) {
        problems.push_back("Its list of file types holds a NUL byte, read as a blank.");
        std::replace(list.begin(), list.end(), '\0', ' ');
    }
    std::vector<std::string> withoutSection;
    std::vector<std::string> cutValues;
    // A value up to its first NUL byte (a NUL cannot stand in a text the
    // program shows or writes), noting where one was found.
    auto read = [&](const std::string& section, const char* key, const std::string& def) {
        std::string value = ini.ReadString(section, key, def);
        if (const size_t nul = value.find('\0'); nul != std::string::npos) {
            value.resize(nul);
            cutValues.push_back(std::string(key) + "= in [" + section + "]");
        }
        return value;
    };
    // Titles are compared by folded section key: a later duplicate would read the same section, so
    // only the first is loaded.
    std::set<std::string> loaded;
    for (const std::string& item : SplitCommaText(list)) {
        if (IsSkippedItem(item))
            continue;
        if (!loaded.insert(SectionKey(item)).second)
            continue;
        // A title without a section still becomes a format, all fields at their defaults, and is
        // reported.
        if (!ini.SectionExists(item))
            withoutSection.push_back(item);
        auto f = std::make_unique<TFormat>();
        f->Title = item;
        // Each read passes the new format's own value as default, so a missing key leaves it
        // unchanged; the structure and second-chance fields default to empty.
        f->Category = read(item, "Category", f->Category);
        f->Order = ReadInteger(ini, item, "Order", f->Order);
        f->FileExtension = read(item, "FileExtension", f->FileExtension);
        f->TypeDescription = read(item, "TypeDescription", f->TypeDescription);
        f->FilePrefix = read(item, "FilePrefix", f->FilePrefix);
        f->Search = ReadBool(ini, item, "Search", f->Search);
        f->ScanBytes = DecodeScript(read(item, "ScanBytes", f->ScanBytes));
        f->Structure = read(item, "Structure", "");
        f->SecondChance = DecodeScript(read(item, "SecondChance", ""));
        f->SecondChanceStructure = read(item, "SecondChanceStructure", "");
        Formats.Add(std::move(f));
    }
    if (!cutValues.empty())
        problems.push_back("A NUL byte stands in " + Listed(cutValues, false) + "; each was read up to it.");
    if (!withoutSection.empty())
        problems.push_back("It lists file types without a section of their own, loaded with default values: " +
                           Listed(withoutSection, true) + ".");
    // Problems only fill the message; the result's kind stays as set above.
    if (!problems.empty()) {
        result.Message = "The catalogue file " + fileName + " is damaged.";
        for (const std::string& problem : problems)
            result.Message += " " + problem;
    }
    return result;
}

// Returns empty when the title is acceptable. `self` is skipped so a format keeps its own title on
// edit; ']' and control characters are refused since the title becomes a section header.
std::string TDataStorage::CheckTitle(const std::string& title, const TFormat* self) const
{
    if (TrimControl(title).empty())
        return "Please enter a title for the file format.";
    for (unsigned char c : title)
        if (c < 32 || c == ']' || c == 127)
            return "The title of a file format cannot contain \"]\" or control characters.";
    if (SectionKey(title) == OptionsSection || TrimControl(title) == ";")
        return "\"" + title + "\" cannot be used as the title of a file format.";
    const std::string key = SectionKey(title);
    for (int i = 0; i < Formats.Count(); ++i) {
        const TFormat* other = Formats[i];
        if (other != self && SectionKey(other->Title) == key)
            return "A file format with the title \"" + other->Title + "\" already exists.";
    }
    return {};
}

// The first format with a title keeps it; a later duplicate, a title with a line break or a
// skipped name gets " (2)", " (3)"... Example: a second "MP4" becomes "MP4 (2)", or "MP4 (3)" when
// that is taken.
void TDataStorage::RepairTitles()
{
    std::set<std::string> taken;
    for (int i = 0; i < Formats.Count(); ++i) {
        TFormat* f = Formats[i];
        std::string title = f->Title;
        const bool usable = title.find_first_of("\r\n") == std::string::npos && !IsSkippedItem(title);
        if (usable && !taken.count(SectionKey(title))) {
            taken.insert(SectionKey(title));
            continue;
        }
        title = SingleLine(title);
        std::string candidate = title;
        for (int n = 2; taken.count(SectionKey(candidate)) || IsSkippedItem(candidate); ++n)
            candidate = title + " (" + std::to_string(n) + ")";
        f->Title = candidate;
        taken.insert(SectionKey(candidate));
    }
}

bool TDataStorage::SaveToIni() { return SaveToIni(CatalogueFileName()); }

bool TDataStorage::SaveToIni(const std::string& fileName)
{
    if (!Modified)
        return true;
    // Titles are made unique and usable first, or LoadFromIni would drop a duplicate or read two
    // formats from one section.
    RepairTitles();

    // Writes go into the INI loaded from `fileName` and reach the file only through UpdateFile.
    TIniFile ini(fileName);
    std::vector<std::string> titles;
    for (int i = 0; i < Formats.Count(); ++i)
        titles.push_back(Formats[i]->Title);
    // MakeCommaText's list splits back into the same titles through SplitCommaText.
    ini.WriteString(OptionsSection, FormatsListKey, MakeCommaText(titles));

    for (int i = 0; i < Formats.Count(); ++i) {
        const TFormat* f = Formats[i];
        const std::string& s = f->Title;
        ini.WriteString(s, "Category", SingleLine(f->Category));
        // Written as decimal, which ReadInteger parses back through TryParseScriptNumber.
        ini.WriteString(s, "Order", std::to_string(f->Order));
        ini.WriteString(s, "FileExtension", SingleLine(f->FileExtension));
        ini.WriteString(s, "TypeDescription", SingleLine(f->TypeDescription));
        ini.WriteString(s, "FilePrefix", SingleLine(f->FilePrefix));
        ini.WriteString(s, "Search", f->Search ? "1" : "0");
        ini.WriteString(s, "ScanBytes", EncodeScript(f->ScanBytes));
        // Written only when set (or to clear one set before), so a catalogue
        // without walkers keeps its exact text.
        if (!f->Structure.empty() || !ini.ReadString(s, "Structure", "").empty())
            ini.WriteString(s, "Structure", SingleLine(f->Structure));
        if (!f->SecondChance.empty() || !ini.ReadString(s, "SecondChance", "").empty())
            ini.WriteString(s, "SecondChance", EncodeScript(f->SecondChance));
        if (!f->SecondChanceStructure.empty() || !ini.ReadString(s, "SecondChanceStructure", "").empty())
            ini.WriteString(s, "SecondChanceStructure", SingleLine(f->SecondChanceStructure));
    }
    // The save succeeds exactly when UpdateFile does.
    return ini.UpdateFile();
}
