// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DriveTable.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "platform/ConfigFolder.h"
#include "platform/DriveSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/TextFile.h"

namespace {

bool IsDigit(char c)
{
    // Only ASCII digits count, whatever the locale.
    return c >= '0' && c <= '9';
}

// Fixed disks first, then removable ones, then optical drives.
int Group(const TBlockDevice& device)
{
    // Every type that is neither removable nor optical, unknown ones included, sorts with the
    // fixed disks in group 0.
    switch (device.DriveType) {
    case DriveTypeRemovable: return 1;
    case DriveTypeCDROM: return 2;
    default: return 0;
    }
}

} // namespace

std::string DriveMapFilePath()
{
    const std::string folder = ConfigFolder();
    // Empty when there is no configuration folder; AddDriveMapEntry turns that into an error
    // message.
    return folder.empty() ? std::string() : folder + "/drives.map";
}

// Returns an empty string on success, else a message. The entry is appended, so earlier lines for
// the same letter stay. A missing file reads as empty text, and a file beyond 1 MiB counts as
// unreadable.
std::string AddDriveMapEntry(const TDriveMapEntry& entry)
{
    const std::string mapFile = DriveMapFilePath();
    if (mapFile.empty())
        return "there is no configuration folder";
    std::string text;
    bool exists = false;
    if (!ReadTextFile(mapFile, text, exists, 1 << 20))
        return mapFile + " cannot be read";
    // Ends the last line first so the new entry does not join it.
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    text += FormatDriveMap({entry});
    // The folder is made private (0700) before the file is replaced as a whole.
    if (!CreateFolders(ConfigFolder(), 0700) || !ReplaceFileAtomically(mapFile, text, 0644))
        return mapFile + " cannot be written";
    return {};
}

// Accepts "E: path", "E=path", "E path" and "E: = path"; the letter is folded to upper case. Line
// numbers count every line, blanks and comments included. Every valid line is kept in file order,
// duplicates too.
std::vector<TDriveMapEntry> ParseDriveMap(std::string_view text, std::vector<std::string>* problems)
{
    std::vector<TDriveMapEntry> entries;
    size_t lineNumber = 0;
    // Lines end at LF; a CR before it is a blank at the line's end.
    for (const std::string_view raw : SplitLines(text, TLineBreaks::LineFeed)) {
        ++lineNumber;

        std::string_view line = Trim(raw, BlanksSpaceTabCr);
        if (line.empty() || line.front() == '#')
            continue;
        const char letter = ToUpperAscii(line.front());
        std::string_view rest = line.substr(1);
        bool separated = false;
        if (!rest.empty() && (rest.front() == ':' || rest.front() == '=')) {
            rest.remove_prefix(1);
            separated = true;
        }
        // A blank after the letter also separates, so "E /dev/sdb" is accepted but "Ex" is not.
        if (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            separated = true;
        rest = Trim(rest, BlanksSpaceTabCr);
        // This second "=" is what FormatDriveMap writes before a path starting with "=": for "E: =
        // =odd", rest is "= =odd", and stripping the "=" and trimming leaves "=odd".
        if (!rest.empty() && rest.front() == '=' && separated) {
            rest.remove_prefix(1);
            rest = Trim(rest, BlanksSpaceTabCr);
        }
        // A line that is not a letter, a separator and a non-empty path is reported, when problems
        // is given, and skipped.
        if (letter < 'A' || letter > 'Z' || !separated || rest.empty()) {
            if (problems)
                problems->push_back("line " + std::to_string(lineNumber) + ": expected \"LETTER: PATH\", found \"" +
                                    std::string(line) + "\"");
            continue;
        }
        entries.push_back({letter, std::string(rest)});
    }
    return entries;
}

// Writes the form ParseDriveMap reads back, one entry per line.
std::string FormatDriveMap(const std::vector<TDriveMapEntry>& entries)
{
    std::string text;
    for (const TDriveMapEntry& entry : entries) {
        text.push_back(entry.Letter);
        // A path that starts with "=" needs the "=" separator in front of it,
        // or its own "=" would be read as the separator.
        text.append(!entry.Path.empty() && entry.Path.front() == '=' ? ": = " : ": ");
        text.append(entry.Path).push_back('\n');
    }
    return text;
}

// Splits both names into runs of digits and of other characters and compares run by run: "sdb2"
// sorts before "sdb10", because after leading zeros are dropped the shorter number is smaller.
bool NaturalNameLess(std::string_view a, std::string_view b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = IsDigit(a[i]);
        const bool digitB = IsDigit(b[j]);
        size_t endA = i;
        while (endA < a.size() && IsDigit(a[endA]) == digitA)
            ++endA;
        size_t endB = j;
        while (endB < b.size() && IsDigit(b[endB]) == digitB)
            ++endB;
        std::string_view runA = a.substr(i, endA - i);
        std::string_view runB = b.substr(j, endB - j);
        if (digitA != digitB)
            return digitA; // a number sorts before letters
        if (digitA) {
            runA = runA.substr(std::min(runA.find_first_not_of('0'), runA.size()));
            runB = runB.substr(std::min(runB.find_first_not_of('0'), runB.size()));
        }
        // Shorter runs come first for text too: "sr0" sorts before "sda", and "sda" before
        // "mmcblk0". Equal-length runs then compare bytewise, so case matters.
        if (runA.size() != runB.size())
            return runA.size() < runB.size();
        if (runA != runB)
            return runA < runB;
        i = endA;
        j = endB;
    }
    // When one name runs out, the one with less left over sorts first; "a07" and "a7" compare
    // equal, as neither is less.
    return a.size() - i < b.size() - j;
}

std::vector<TDriveEntry> AssignDriveLetters(const std::vector<TDriveEntry>& pinned,
                                            const std::vector<TBlockDevice>& devices)
{
    // Pinned entries keep their letters, and a later entry for the same letter replaces an earlier
    // one. Devices already pinned by path get no second letter.
    std::array<std::optional<TDriveEntry>, 26> slots;
    for (const TDriveEntry& entry : pinned) {
        if (entry.Letter >= 'A' && entry.Letter <= 'Z')
            slots[entry.Letter - 'A'] = entry;
    }
    auto isPinned = [&](const std::string& path) {
        return std::any_of(slots.begin(), slots.end(), [&](const auto& s) { return s && s->Path == path; });
    };

    std::vector<const TBlockDevice*> floppies;
    std::vector<const TBlockDevice*> others;
    for (const TBlockDevice& device : devices) {
        if (isPinned(device.Path))
            continue;
        (device.Floppy ? floppies : others).push_back(&device);
    }
    auto byName = [](const TBlockDevice* x, const TBlockDevice* y) { return NaturalNameLess(x->Name, y->Name); };
    std::sort(floppies.begin(), floppies.end(), byName);
    // Stable, so devices in one group whose names compare equal keep the order they had in
    // `devices`.
    std::stable_sort(others.begin(), others.end(), [&](const TBlockDevice* x, const TBlockDevice* y) {
        if (Group(*x) != Group(*y))
            return Group(*x) < Group(*y);
        return byName(x, y);
    });

    // Gives the first free letter from `from` on; with all letters taken, the device gets none.
    auto place = [&](const TBlockDevice& device, int from) {
        for (int slot = from; slot < 26; ++slot) {
            if (!slots[slot]) {
                slots[slot] = TDriveEntry{static_cast<char>('A' + slot), device.Path, device.DriveType,
                                          device.Floppy, TDriveOrigin::System};
                return true;
            }
        }
        return false;
    };
    std::vector<const TBlockDevice*> overflow;
    for (const TBlockDevice* floppy : floppies) {
        // Floppies take A and B while either is free; once both are held, the rest wait in
        // overflow and get letters from C, ahead of the disks.
        if (slots[0] && slots[1])
            overflow.push_back(floppy);
        else
            place(*floppy, 0);
    }
    for (const TBlockDevice* device : overflow)
        place(*device, 2);
    // Non-floppy devices never take A or B, even when they are free.
    for (const TBlockDevice* device : others)
        place(*device, 2);

    std::vector<TDriveEntry> table;
    // Walking the slots makes the table come out in letter order.
    for (const auto& slot : slots) {
        if (slot)
            table.push_back(*slot);
    }
    return table;
}

char FreeDriveLetter(const std::vector<TDriveEntry>& table)
{
    auto taken = [&](char letter) {
        return std::any_of(table.begin(), table.end(), [&](const TDriveEntry& e) { return e.Letter == letter; });
    };
    // C is tried first and A and B last, as they belong to floppies; 0 when all 26 letters are
    // taken.
    for (char letter : std::string_view("CDEFGHIJKLMNOPQRSTUVWXYZAB")) {
        if (!taken(letter))
            return letter;
    }
    return 0;
}
