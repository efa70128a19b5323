// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue/DataStorage.h"

#include <set>

#include "catalogue/CommaText.h"
#include "catalogue/ScriptSyntax.h"
#include "platform/AppPath.h"
#include "platform/DataFiles.h"
#include "platform/IniFile.h"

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
    return item == OptionsSection || TrimControl(item) == ";";
}

int32_t ReadInteger(const TIniFile& ini, const std::string& section, const char* key, int32_t def)
{
    const std::string text = ini.ReadString(section, key, "");
    int32_t value = def;
    if (!TryParseScriptNumber(text, value))
        return def;
    return value;
}

bool ReadBool(const TIniFile& ini, const std::string& section, const char* key, bool def)
{
    return ReadInteger(ini, section, key, def ? 1 : 0) != 0;
}

// "%$" in the file stands for a line break of the script.
std::string DecodeScript(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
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
    std::set<std::string> loaded;
    for (const std::string& item : SplitCommaText(ini.ReadString(OptionsSection, FormatsListKey, ""))) {
        if (IsSkippedItem(item))
            continue;
        if (!loaded.insert(SectionKey(item)).second)
            continue;
        auto f = std::make_unique<TFormat>();
        f->Title = item;
        f->Category = ini.ReadString(item, "Category", f->Category);
        f->Order = ReadInteger(ini, item, "Order", f->Order);
        f->FileExtension = ini.ReadString(item, "FileExtension", f->FileExtension);
        f->TypeDescription = ini.ReadString(item, "TypeDescription", f->TypeDescription);
        f->FilePrefix = ini.ReadString(item, "FilePrefix", f->FilePrefix);
        f->Search = ReadBool(ini, item, "Search", f->Search);
        f->ScanBytes = DecodeScript(ini.ReadString(item, "ScanBytes", f->ScanBytes));
        f->Structure = ini.ReadString(item, "Structure", "");
        f->SecondChance = DecodeScript(ini.ReadString(item, "SecondChance", ""));
        f->SecondChanceStructure = ini.ReadString(item, "SecondChanceStructure", "");
        Formats.Add(std::move(f));
    }
    return result;
}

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
    RepairTitles();

    TIniFile ini(fileName);
    std::vector<std::string> titles;
    for (int i = 0; i < Formats.Count(); ++i)
        titles.push_back(Formats[i]->Title);
    ini.WriteString(OptionsSection, FormatsListKey, MakeCommaText(titles));

    for (int i = 0; i < Formats.Count(); ++i) {
        const TFormat* f = Formats[i];
        const std::string& s = f->Title;
        ini.WriteString(s, "Category", SingleLine(f->Category));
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
    return ini.UpdateFile();
}
