// SPDX-License-Identifier: GPL-3.0-or-later
#include "RemainsSupport.h"

#include <gtest/gtest.h>

#include <cstring>

// Calls on the reader come in a fixed order: Start once with the sector size, then for each sector
// Wants with its number, and Look only when Wants said yes, then Settle once after the last
// sector.
TDirectoryRemains ReadRemains(const std::string& Medium, uint32_t BytesPerSector)
{
    TDirectoryRemains remains;
    remains.Start(BytesPerSector);
    const auto* bytes = reinterpret_cast<const uint8_t*>(Medium.data());
    // Only whole sectors are offered: with 1000 bytes and 512-byte sectors only sector 0 is read,
    // and the trailing 488 bytes are never looked at.
    for (uint64_t s = 0; (s + 1) * BytesPerSector <= Medium.size(); ++s) {
        const uint8_t* sector = bytes + s * BytesPerSector;
        if (remains.Wants(sector, s))
            remains.Look(sector, s);
    }
    remains.Settle();
    return remains;
}

TRemainsName OneNameAt(const TDirectoryRemains& Remains, uint64_t Sector)
{
    const std::vector<TRemainsName> names = Remains.NamesAt(Sector);
    EXPECT_EQ(names.size(), 1u) << "names at sector " << Sector;
    // When there is not exactly one name, the failure is recorded without stopping the test, and a
    // default-constructed name comes back so that the checks that follow still run.
    return names.size() == 1 ? names.front() : TRemainsName{};
}

namespace {

// Little-endian, as FAT stores its 16- and 32-bit fields.
void Put16(std::string& b, size_t at, uint16_t v)
{
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}

// The long-name checksum of an 11-byte short name: for each byte, rotate the sum right by one bit
// (bit 0 becomes bit 7) and then add the byte.
uint8_t Checksum(const std::string& Name11)
{
    uint8_t sum = 0;
    for (unsigned char c : Name11)
        sum = static_cast<uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + c);
    return sum;
}

} // namespace

// Name11 must hold at least 11 bytes, since exactly 11 are copied. Byte 13 stays zero. Time and
// Date go to both the creation fields (14, 16) and the write fields (22, 24), and Date also goes
// to the access date (18). The cluster is split into a high half at 20 and a low half at 26.
std::string ShortEntry(const std::string& Name11, uint8_t Attr, uint32_t FirstCluster, uint32_t Size, uint16_t Date,
                       uint16_t Time, uint8_t Case)
{
    std::string e(32, '\0');
    std::memcpy(e.data(), Name11.data(), 11);
    e[11] = static_cast<char>(Attr);
    e[12] = static_cast<char>(Case);
    Put16(e, 14, Time);
    Put16(e, 16, Date);
    Put16(e, 18, Date);
    Put16(e, 20, static_cast<uint16_t>(FirstCluster >> 16));
    Put16(e, 22, Time);
    Put16(e, 24, Date);
    Put16(e, 26, static_cast<uint16_t>(FirstCluster));
    Put32(e, 28, Size);
    return e;
}

std::string LongEntries(const std::string& LongName, const std::string& Name11)
{
    std::vector<uint16_t> units(LongName.begin(), LongName.end());
    // The number of 13-unit parts, rounded up: "holiday by the sea.mov" has 22 characters, giving
    // 2 parts; an empty name gives 0 parts and an empty result.
    const size_t parts = (units.size() + 12) / 13;
    // A 0 terminator is added only when the name does not fill its last part exactly; the rest of
    // the part is padded with 0xFFFF, so 22 units become 22 + 1 + 3 = 26.
    if (units.size() % 13 != 0)
        units.push_back(0);
    units.resize(parts * 13, 0xFFFF);
    // Byte offsets of the 13 name units inside a long entry: five from byte 1, six from byte 14,
    // two from byte 28, which leaves room for the attribute at 11 and the checksum at 13.
    static const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::string out;
    // Parts are written last first, so that the one carrying the 0x40 flag and the highest
    // sequence number lies farthest from the short entry.
    for (size_t p = parts; p-- > 0;) {
        std::string e(32, '\0');
        e[0] = static_cast<char>((p + 1) | (p + 1 == parts ? 0x40 : 0));
        e[11] = 0x0F;
        e[13] = static_cast<char>(Checksum(Name11));
        for (int k = 0; k < 13; ++k)
            Put16(e, at[k], units[p * 13 + k]);
        out += e;
    }
    return out;
}

std::string FatBootSector(uint32_t Sectors, uint32_t DataStart, uint8_t SectorsPerCluster)
{
    std::string b(512, '\0');
    b[0] = '\xEB';
    b[1] = 0x3C;
    b[2] = '\x90';
    std::memcpy(b.data() + 3, "TESTFMT ", 8);
    Put16(b, 11, 512);
    b[13] = static_cast<char>(SectorsPerCluster);
    // One reserved sector, two FATs, and 512 root entries (32 sectors)
    // before the data area.
    const uint32_t fat = (DataStart - 1 - 32) / 2;
    Put16(b, 14, static_cast<uint16_t>(DataStart - 32 - 2 * fat));
    b[16] = 2;
    Put16(b, 17, 512);
    // The 16-bit total-sector field is used below 65536 sectors, and the 32-bit one at byte 32
    // otherwise; the unused field stays 0.
    Put16(b, 19, Sectors < 65536 ? static_cast<uint16_t>(Sectors) : 0);
    b[21] = '\xF8';
    Put16(b, 22, static_cast<uint16_t>(fat));
    Put32(b, 32, Sectors < 65536 ? 0 : Sectors);
    b[510] = 0x55;
    b[511] = '\xAA';
    return b;
}

std::string DotEntries(uint32_t Self, uint32_t Parent)
{
    return ShortEntry(".          ", 0x10, Self, 0) + ShortEntry("..         ", 0x10, Parent, 0);
}

std::string Sector(const std::string& Text, uint32_t BytesPerSector)
{
    // resize pads with zeros and also cuts text that is longer than a sector.
    std::string s = Text;
    s.resize(BytesPerSector, '\0');
    return s;
}
