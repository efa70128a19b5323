// SPDX-License-Identifier: GPL-3.0-or-later
#include "remains/DirectoryEntries.h"

#include <cstring>

#include "remains/Bytes.h"

namespace {

// Every FAT and exFAT directory entry is 32 bytes long.
constexpr size_t EntryBytes = 32;
// A long name has at most 255 characters, 13 to a part.
constexpr size_t MaxLongParts = 20;

// The upper half of code page 437, which FAT short names are written in.
constexpr uint16_t Cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0};

// Encodes code point c as 1 to 4 UTF-8 bytes, depending on its range. For example, 0xE9 becomes
// 0xC3 0xA9.
void PutUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A character a short name may hold (a space too, though not first).
bool ShortChar(uint8_t c)
{
    // Control characters, DEL and lower-case letters are refused. Bytes 0x80 and above pass, since
    // they are code page 437 characters.
    if (c < 0x20 || c == 0x7F || (c >= 'a' && c <= 'z'))
        return false;
    return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr || c == 0;
}

// A FAT date holds the day in bits 0-4, the month in bits 5-8 and the year in bits 9-15. A date of
// 0 means unset and is accepted. The day's upper bound is not checked.
bool DateOk(uint16_t d)
{
    if (d == 0)
        return true;
    const int month = (d >> 5) & 15;
    return month >= 1 && month <= 12 && (d & 31) >= 1;
}

// A FAT time holds hours in bits 11-15, minutes in bits 5-10 and seconds in two-second units in
// bits 0-4. So 29 means 58 seconds.
bool TimeOk(uint16_t t) { return (t >> 11) <= 23 && ((t >> 5) & 63) <= 59 && (t & 31) <= 29; }

enum class TFatSlot { End, Long, Short, Dot, Label, Invalid };

// Index is the entry's slot in the sector. Dot entries are accepted only at slots 0 and 1.
TFatSlot ClassifyFat(const uint8_t* e, size_t Index)
{
    const uint8_t first = e[0];
    const uint8_t attr = e[11];
    if (first == 0)
        return TFatSlot::End;
    // Attribute 0x0F marks a long-name part. Bytes 12, 26 and 27 of such a part must be zero.
    if (attr == 0x0F) {
        if (e[12] != 0 || e[26] != 0 || e[27] != 0)
            return TFatSlot::Invalid;
        // For a part in use, bits 0x80 and 0x20 must be clear. Bit 0x40 marks the last part, and
        // bits 0-4 hold the part number, 1 to 20. Deleted parts begin with 0xE5 and skip this
        // test.
        if (first != 0xE5 && ((first & 0xA0) != 0 || (first & 0x1F) == 0 || (first & 0x1F) > MaxLongParts))
            return TFatSlot::Invalid;
        // These are the offsets of the part's 13 UTF-16 characters, which are split over three
        // fields.
        static constexpr int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        bool ended = false;
        // After the first NUL, every remaining character must be 0xFFFF padding. A control
        // character before the NUL makes the part invalid.
        for (int k = 0; k < 13; ++k) {
            const uint16_t u = Le16(e + at[k]);
            if (ended) {
                if (u != 0xFFFF)
                    return TFatSlot::Invalid;
            } else if (u == 0) {
                ended = true;
            } else if (u < 0x20) {
                return TFatSlot::Invalid;
            }
        }
        return TFatSlot::Long;
    }
    // Attribute bits 6 and 7 must be clear. Byte 12 may hold only the two case bits, and byte 13
    // (creation hundredths) must be at most 199.
    if ((attr & 0xC0) != 0 || (e[12] & ~0x18) != 0 || e[13] > 199)
        return TFatSlot::Invalid;
    // Checks the creation time and date, the access date, and the modification time and date.
    if (!TimeOk(Le16(e + 14)) || !DateOk(Le16(e + 16)) || !DateOk(Le16(e + 18)) || !TimeOk(Le16(e + 22)) ||
        !DateOk(Le16(e + 24)))
        return TFatSlot::Invalid;
    // An entry marked both label and folder is refused.
    if ((attr & 0x18) == 0x18)
        return TFatSlot::Invalid;
    if (attr & 0x08) {
        // A volume label: any printable characters, no clusters.
        for (int k = 0; k < 11; ++k)
            if (e[k] < 0x20 || e[k] == 0x7F)
                return TFatSlot::Invalid;
        return Le32(e + 28) == 0 ? TFatSlot::Label : TFatSlot::Invalid;
    }
    if (first == '.') {
        if ((attr & 0x10) == 0 || Le32(e + 28) != 0)
            return TFatSlot::Invalid;
        if (Index == 0 && std::memcmp(e, ".          ", 11) == 0)
            return TFatSlot::Dot;
        if (Index == 1 && std::memcmp(e, "..         ", 11) == 0)
            return TFatSlot::Dot;
        return TFatSlot::Invalid;
    }
    // A first byte of 0xE5 marks a deleted entry, and 0x05 stands for a real 0xE5 character. A
    // name may not begin with a space.
    if (first != 0xE5 && first != 0x05 && (first == ' ' || !ShortChar(first)))
        return TFatSlot::Invalid;
    for (int k = 1; k < 11; ++k)
        if (!ShortChar(e[k]))
            return TFatSlot::Invalid;
    // A folder's size field must be 0.
    if ((attr & 0x10) && Le32(e + 28) != 0)
        return TFatSlot::Invalid;
    return TFatSlot::Short;
}

// Other: a primary entry of the volume (bitmap, up-case table, label);
// Benign: entries that may stand anywhere and say little (GUID, padding,
// vendor entries); they do not make a sector a directory sector alone.
enum class TExSlot { End, File, Secondary, Benign, Other, Invalid };

// Bit 0x80 of the type byte means in use. Switching on t | 0x80 lets deleted entries land in the
// same case as entries in use.
TExSlot ClassifyExFat(const uint8_t* e)
{
    const uint8_t t = e[0];
    if (t == 0)
        return TExSlot::End;
    const bool inUse = (t & 0x80) != 0;
    auto zero = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            if (e[i] != 0)
                return false;
        return true;
    };
    switch (t | 0x80) {
    case 0x81: // allocation bitmap
        return inUse && (e[1] & 0xFE) == 0 && zero(2, 20) ? TExSlot::Other : TExSlot::Invalid;
    case 0x82: // up-case table
        return inUse && zero(1, 4) && zero(8, 20) ? TExSlot::Other : TExSlot::Invalid;
    case 0x83: // volume label
        return inUse && e[1] <= 11 && zero(24, 32) ? TExSlot::Other : TExSlot::Invalid;
    case 0xA0: // volume GUID, TexFAT padding, access control
    case 0xA1:
    case 0xA2:
        return TExSlot::Benign;
    case 0x85: {
        const uint16_t attributes = Le16(e + 4);
        // A file entry has 1 to 18 secondary entries: one stream entry plus up to 17 name entries,
        // which hold 255 characters. Bytes 20 and 21 count tens of milliseconds, so each must be
        // at most 199.
        if (e[1] < 1 || e[1] > 18 || (attributes & 0xFFC8) != 0 || Le16(e + 6) != 0 || e[20] > 199 || e[21] > 199 ||
            !zero(25, 32))
            return TExSlot::Invalid;
        // These are the creation, modification and access timestamps, each stored as a time
        // followed by a date.
        for (int at : {8, 12, 16})
            if (!TimeOk(Le16(e + at)) || !DateOk(Le16(e + at + 2)))
                return TExSlot::Invalid;
        return TExSlot::File;
    }
    case 0xC0: // stream extension
        // Only flag bits 0 and 1 may be set, and the name length must be nonzero. The valid data
        // length at byte 8 may not exceed the data length at byte 24.
        if ((e[1] & 0xFC) != 0 || e[2] != 0 || e[3] == 0 || Le16(e + 6) != 0 || Le32(e + 16) != 0 ||
            Le64(e + 8) > Le64(e + 24))
            return TExSlot::Invalid;
        return TExSlot::Secondary;
    case 0xC1: // file name
        return e[1] == 0 ? TExSlot::Secondary : TExSlot::Invalid;
    case 0xE0: // vendor extension and allocation
    case 0xE1:
        return TExSlot::Benign;
    default:
        return TExSlot::Invalid;
    }
}

} // namespace

// Stops at the first NUL or after Count units. A valid surrogate pair becomes one code point, so
// 0xD83D 0xDE00 gives 0x1F600. A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const uint16_t* Units, size_t Count)
{
    std::string out;
    for (size_t i = 0; i < Count && Units[i] != 0; ++i) {
        uint32_t c = Units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Count && Units[i + 1] >= 0xDC00 && Units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (Units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        PutUtf8(out, c);
    }
    return out;
}

// Rotates the sum right by one bit, then adds the next byte, for all 11 name bytes. Long-name
// parts carry this value in their byte 13.
uint8_t ShortNameChecksum(const uint8_t* Name)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + Name[i]);
    return sum;
}

// Bytes 2 and 3, where the checksum itself is stored, are skipped. Bit 0x80 is set on each entry's
// type byte, so a deleted set sums the same as it did while in use.
uint16_t EntrySetChecksum(const uint8_t* Set, size_t Entries)
{
    uint16_t sum = 0;
    for (size_t i = 0; i < Entries * EntryBytes; ++i) {
        if (i == 2 || i == 3)
            continue;
        const uint8_t b = i % EntryBytes == 0 ? static_cast<uint8_t>(Set[i] | 0x80) : Set[i];
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
    }
    return sum;
}

// FAT is tried first. Every entry up to the end marker must be valid, and at least one must come
// before it. An empty sector, or one with an invalid FAT entry, goes on to the exFAT test. exFAT
// needs at least one entry that is not Benign.
TDirectoryKind DirectorySectorKind(const uint8_t* Sector, uint32_t BytesPerSector)
{
    const size_t n = BytesPerSector / EntryBytes;
    size_t fat = 0;
    for (size_t i = 0; i < n; ++i) {
        const TFatSlot s = ClassifyFat(Sector + i * EntryBytes, i);
        if (s == TFatSlot::End)
            break;
        if (s == TFatSlot::Invalid) {
            fat = 0;
            break;
        }
        ++fat;
    }
    if (fat > 0)
        return TDirectoryKind::Fat;
    size_t ex = 0;
    for (size_t i = 0; i < n; ++i) {
        const TExSlot s = ClassifyExFat(Sector + i * EntryBytes);
        if (s == TExSlot::End)
            break;
        if (s == TExSlot::Invalid)
            return TDirectoryKind::None;
        ex += s != TExSlot::Benign;
    }
    return ex > 0 ? TDirectoryKind::ExFat : TDirectoryKind::None;
}

// Drops any partly read long name or entry set so that nothing carries over into an unrelated
// sector.
void TDirectoryReader::Reset()
{
    parts_.clear();
    set_.clear();
    setEntries_ = 0;
    pendingKind_ = TDirectoryKind::None;
    // UINT64_MAX means no sector is expected to continue the current one.
    expecting_ = UINT64_MAX;
}

TDirectorySector TDirectoryReader::Read(const uint8_t* Sector, uint64_t Number, std::vector<TDirectoryEntry>& Found)
{
    TDirectorySector out;
    // A sector smaller than 32 bytes cannot hold even one entry.
    if (bytesPerSector_ < EntryBytes) {
        Reset();
        return out;
    }
    out.Kind = DirectorySectorKind(Sector, bytesPerSector_);
    // What was begun goes on only in the very next sector, of the same kind.
    if (Number != expecting_ || out.Kind != pendingKind_)
        Reset();
    if (out.Kind == TDirectoryKind::Fat)
        ReadFat(Sector, Number, Found, out);
    else if (out.Kind == TDirectoryKind::ExFat)
        ReadExFat(Sector, Number, Found, out);
    else
        Reset();
    return out;
}

void TDirectoryReader::ReadFat(const uint8_t* Sector, uint64_t Number, std::vector<TDirectoryEntry>& Found,
                               TDirectorySector& Out)
{
    const size_t n = bytesPerSector_ / EntryBytes;
    // The sector stays Full unless an end marker is met.
    Out.Full = true;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* e = Sector + i * EntryBytes;
        const TFatSlot slot = ClassifyFat(e, i);
        if (slot == TFatSlot::End) {
            Out.Full = false;
            break;
        }
        if (slot == TFatSlot::Long) {
            TLongPart part{};
            const bool deleted = e[0] == 0xE5;
            // A deleted part has lost its number, so its ordinal is stored as 0.
            part.Ordinal = deleted ? 0 : e[0] & 0x1F;
            part.Last = !deleted && (e[0] & 0x40) != 0;
            part.Checksum = e[13];
            static constexpr int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
            for (int k = 0; k < 13; ++k)
                part.Chars[k] = Le16(e + at[k]);
            // A part in use follows the previous part when it carries the same checksum and a
            // number one lower, as in 3 (last), 2, 1. Deleted parts follow only deleted parts.
            const bool follows =
                !parts_.empty() && parts_.back().Checksum == part.Checksum &&
                (deleted ? parts_.back().Ordinal == 0 : parts_.back().Ordinal != 0 && parts_.back().Ordinal == part.Ordinal + 1);
            // A last part starts a new sequence. A part that does not follow drops the sequence so
            // far.
            if (part.Last || !follows)
                parts_.clear();
            // Keeps at most 20 parts by dropping the oldest. This can only happen with long runs
            // of deleted parts.
            if (parts_.size() >= MaxLongParts)
                parts_.erase(parts_.begin());
            // An in-use part that does not follow its sequence is no name.
            if (deleted || part.Last || follows)
                parts_.push_back(part);
            continue;
        }
        // The two dot entries give the folder's own first cluster and its parent's. The high 16
        // bits are at byte 20 and the low 16 bits at byte 26.
        if (slot == TFatSlot::Dot && i == 0) {
            const uint8_t* dotdot = Sector + EntryBytes;
            if (n > 1 && ClassifyFat(dotdot, 1) == TFatSlot::Dot) {
                Out.Dots = true;
                Out.Self = uint32_t(Le16(e + 20)) << 16 | Le16(e + 26);
                Out.Parent = uint32_t(Le16(dotdot + 20)) << 16 | Le16(dotdot + 26);
            }
        }
        if (slot == TFatSlot::Short)
            FatShortEntry(e, Number, Found);
        // Any entry that is not a long-name part ends the run of parts, whether the run was used
        // or not.
        parts_.clear();
    }
    pendingKind_ = TDirectoryKind::Fat;
    // A run of parts that reaches the end of a full sector may finish in the next sector, so
    // sector Number+1 is expected.
    expecting_ = Out.Full && !parts_.empty() ? Number + 1 : UINT64_MAX;
}

// Builds one entry. parts_ holds the long-name parts that came before it, in disk order: highest
// number first.
void TDirectoryReader::FatShortEntry(const uint8_t* e, uint64_t Number, std::vector<TDirectoryEntry>& Found)
{
    TDirectoryEntry entry;
    const bool deleted = e[0] == 0xE5;
    const uint8_t attr = e[11];
    entry.FirstCluster = uint32_t(Le16(e + 20)) << 16 | Le16(e + 26);
    entry.Size = Le32(e + 28);
    entry.Modified.Time = Le16(e + 22);
    entry.Modified.Date = Le16(e + 24);
    entry.Sector = Number;
    if (deleted)
        entry.Flags |= EntryDeleted;
    if (attr & 0x10)
        entry.Flags |= EntryDirectory;

    // The long name, read back to front from the parts before the entry.
    std::vector<uint16_t> units;
    // Reversing the parts puts the characters in name order. For parts 2 and 1, part 1's 13
    // characters come first.
    for (size_t k = parts_.size(); k-- > 0;)
        units.insert(units.end(), parts_[k].Chars, parts_[k].Chars + 13);
    uint8_t name[11];
    std::memcpy(name, e, 11);
    bool haveLong = false;
    if (!parts_.empty() && !deleted) {
        // In use: a whole sequence from its last part down to part 1.
        haveLong = parts_.front().Last && parts_.back().Ordinal == 1 && parts_.size() == parts_.front().Ordinal &&
                   parts_.front().Checksum == ShortNameChecksum(name);
    } else if (!parts_.empty() && deleted) {
        // Deleted: the parts lost their numbers and the entry its first
        // character; the character the long name begins with must make
        // the checksum the parts carry.
        uint8_t first = '_';
        // Takes the first long-name character that is not a space or a dot, upper-cased. A
        // character outside ASCII, or one a short name cannot hold, leaves '_'.
        for (uint16_t u : units) {
            if (u == ' ' || u == '.')
                continue;
            if (u < 0x80) {
                const uint8_t c = static_cast<uint8_t>(u >= 'a' && u <= 'z' ? u - 'a' + 'A' : u);
                first = ShortChar(c) ? c : '_';
            }
            break;
        }
        name[0] = first;
        // If the checksum does not match, the deleted parts are not used as a name.
        haveLong = parts_.front().Checksum == ShortNameChecksum(name);
    }
    if (haveLong) {
        entry.Name = Utf16ToUtf8(units.data(), units.size());
        entry.Flags |= EntryLongName;
    }
    // The short name is used when there is no long name, or when the long name decodes to nothing.
    if (entry.Name.empty()) {
        // The short name, in the case the entry's case bits give.
        auto part = [&](int from, int length, bool lower) {
            std::string text;
            int end = from + length;
            // Removes the trailing space padding.
            while (end > from && e[end - 1] == ' ')
                --end;
            for (int k = from; k < end; ++k) {
                uint8_t c = e[k];
                if (k == 0 && c == 0x05)
                    c = 0xE5;
                if (k == 0 && deleted) {
                    text += '_';
                    continue;
                }
                if (c >= 0x80)
                    PutUtf8(text, Cp437High[c - 0x80]);
                else
                    text += static_cast<char>(lower && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            }
            return text;
        };
        // Case bit 0x08 lower-cases the base name and bit 0x10 lower-cases the extension.
        entry.Name = part(0, 8, (e[12] & 0x08) != 0);
        const std::string extension = part(8, 3, (e[12] & 0x10) != 0);
        if (!extension.empty())
            entry.Name += "." + extension;
        if (deleted)
            entry.Flags |= EntryFirstCharLost;
    }
    Found.push_back(std::move(entry));
}

void TDirectoryReader::ReadExFat(const uint8_t* Sector, uint64_t Number, std::vector<TDirectoryEntry>& Found,
                                 TDirectorySector& Out)
{
    const size_t n = bytesPerSector_ / EntryBytes;
    Out.Full = true;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* e = Sector + i * EntryBytes;
        const TExSlot slot = ClassifyExFat(e);
        if (slot == TExSlot::End) {
            Out.Full = false;
            set_.clear();
            break;
        }
        if (slot == TExSlot::File) {
            // A file entry starts a new set and drops any incomplete one. The set holds the file
            // entry plus its secondary count.
            set_.assign(e, e + EntryBytes);
            setEntries_ = 1 + size_t(e[1]);
            setSector_ = Number;
            continue;
        }
        // A Benign entry with bit 0x40 set counts as a member of the set.
        const bool secondary = slot == TExSlot::Secondary || (slot == TExSlot::Benign && (e[0] & 0x40) != 0);
        // Each member's in-use bit must match the file entry's.
        if (!secondary || set_.empty() || ((e[0] ^ set_[0]) & 0x80) != 0) {
            // Not part of the set begun (another primary entry, or a
            // deleted entry among entries in use): the set is incomplete.
            set_.clear();
            continue;
        }
        set_.insert(set_.end(), e, e + EntryBytes);
        // Once the set reaches its declared number of entries, it is decoded.
        if (set_.size() == setEntries_ * EntryBytes) {
            ExFatSet(Found);
            set_.clear();
        }
    }
    pendingKind_ = TDirectoryKind::ExFat;
    // An incomplete set may continue in the next sector.
    expecting_ = !set_.empty() ? Number + 1 : UINT64_MAX;
}

void TDirectoryReader::ExFatSet(std::vector<TDirectoryEntry>& Found)
{
    const uint8_t* file = set_.data();
    const uint8_t* stream = file + EntryBytes;
    // The first secondary entry must be a stream extension.
    if ((stream[0] | 0x80) != 0xC0)
        return;
    const size_t nameLength = stream[3];
    // Each name entry holds 15 characters. For example, 20 characters need 2 entries.
    const size_t nameEntries = (nameLength + 14) / 15;
    // The stream entry and the name entries must fit within the secondary count.
    if (1 + nameEntries > file[1])
        return;
    std::vector<uint16_t> units;
    for (size_t k = 0; k < nameEntries; ++k) {
        const uint8_t* e = file + (2 + k) * EntryBytes;
        if ((e[0] | 0x80) != 0xC1)
            return;
        for (int c = 0; c < 15 && units.size() < nameLength; ++c)
            units.push_back(Le16(e + 2 + 2 * c));
    }
    // The set is dropped unless its checksum matches the one stored in the file entry's bytes 2
    // and 3.
    if (EntrySetChecksum(file, setEntries_) != Le16(file + 2))
        return;
    TDirectoryEntry entry;
    // A name of NUL characters stops there: what comes before is the name.
    entry.Name = Utf16ToUtf8(units.data(), units.size());
    if (entry.Name.empty())
        return;
    entry.FirstCluster = Le32(stream + 20);
    entry.Size = Le64(stream + 24);
    entry.Modified.Time = Le16(file + 12);
    entry.Modified.Date = Le16(file + 14);
    // These are the modification time's hundredths and its UTC offset byte, stored as read.
    entry.Modified.Centis = file[21];
    entry.Modified.UtcOffset = file[23];
    entry.Sector = setSector_;
    entry.Flags = EntryExFat;
    if ((file[0] & 0x80) == 0)
        entry.Flags |= EntryDeleted;
    if (Le16(file + 4) & 0x10)
        entry.Flags |= EntryDirectory;
    // Stream flag 0x02 marks a file whose clusters follow one another with no FAT chain.
    if (stream[1] & 0x02)
        entry.Flags |= EntryInOnePiece;
    Found.push_back(std::move(entry));
}
