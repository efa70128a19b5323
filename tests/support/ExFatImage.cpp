// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ExFatImage.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// Stores v little-endian, low byte first: 0x0100 at 104 gives byte 104 = 0x00 and byte 105 = 0x01.
// There is no bounds check, so at + 1 must lie inside b.
void Put16(std::string& b, size_t at, uint16_t v)
{
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}
// Same little-endian layout over four bytes; at + 3 must lie inside b.
void Put32(std::string& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}
// Same little-endian layout over eight bytes; at + 7 must lie inside b.
void Put64(std::string& b, size_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}

} // namespace

// Rotates the 16-bit sum right by one bit and adds each byte of the Entries * 32 bytes, which must
// all be readable.
uint16_t ExFatSetChecksum(const uint8_t* Set, size_t Entries)
{
    uint16_t sum = 0;
    for (size_t i = 0; i < Entries * 32; ++i) {
        // Bytes 2 and 3 of the first entry hold the checksum itself, so they stay out of the sum.
        if (i == 2 || i == 3)
            continue;
        uint8_t b = Set[i];
        if (i % 32 == 0)
            b |= 0x80; // a deleted set keeps the checksum of its entries in use
        // Worked example: sum 0x0003 rotates to 0x8001, then b is added, wrapping at 16 bits.
        sum = static_cast<uint16_t>(((sum & 1) << 15) | (sum >> 1)) + b;
    }
    return sum;
}

// Sizes the image to Offset leading sectors plus the volume. With the default of 16384 sectors,
// the heap has (16384 - 128) / 8 = 2032 clusters. Sectors must be at least HeapOffset.
TExFatImage::TExFatImage(uint32_t Sectors, uint32_t Offset)
    : bytes_(size_t(Offset + Sectors) * BytesPerSector, '\0'), offset_(Offset), sectors_(Sectors),
      clusterCount_((Sectors - HeapOffset) / SectorsPerCluster)
{
    WriteBootRegion(offset_);
    // The backup boot region starts 12 sectors after the main one; only the first sector of each
    // region is written.
    WriteBootRegion(offset_ + 12);
    // Sizes slots_, so it must run before any Add call.
    FreshRoot();
}

// Builds one boot sector and copies it to medium sector At, which must lie inside bytes_. The
// volume offset goes at byte 64 and the length at 72. The FAT, heap and root offsets count sectors
// from the volume start.
void TExFatImage::WriteBootRegion(uint64_t At)
{
    std::string s(BytesPerSector, '\0');
    s[0] = '\xEB';
    s[1] = 0x76;
    s[2] = '\x90';
    std::memcpy(s.data() + 3, "EXFAT   ", 8);
    Put64(s, 64, offset_);
    Put64(s, 72, sectors_);
    Put32(s, 80, 24);                      // FAT offset
    Put32(s, 84, 64);                      // FAT length
    Put32(s, 88, HeapOffset);
    Put32(s, 92, clusterCount_);
    Put32(s, 96, RootCluster);
    Put32(s, 100, 0x1234ABCD);             // serial number
    Put16(s, 104, 0x0100);                 // revision 1.0
    // Sector and cluster sizes are given as powers of two (2^9 = 512, 2^3 = 8), so they must
    // change together with BytesPerSector and SectorsPerCluster.
    s[108] = 9;                            // 512-byte sectors
    s[109] = 3;                            // 8 sectors a cluster
    s[110] = 1;                            // one FAT
    s[111] = '\x80';
    s[510] = 0x55;
    s[511] = '\xAA';
    std::memcpy(bytes_.data() + At * BytesPerSector, s.data(), s.size());
}

void TExFatImage::FreshRoot()
{
    // Clears the root cluster, then writes three 32-byte entries: label, bitmap and up-case. These
    // fill root slots 0 to 2.
    const size_t root = ClusterSector(RootCluster) * BytesPerSector;
    std::memset(bytes_.data() + root, 0, SectorsPerCluster * BytesPerSector);
    std::string e(96, '\0');
    e[0] = '\x83'; // volume label "CARD"
    e[1] = 4;
    const char16_t label[] = u"CARD";
    for (int i = 0; i < 4; ++i)
        Put16(e, 2 + 2 * i, label[i]);
    e[32] = '\x81'; // allocation bitmap in cluster 2
    Put32(e, 32 + 20, 2);
    // One bitmap bit per cluster, rounded up to whole bytes: 2032 clusters give 254 bytes.
    Put64(e, 32 + 24, (clusterCount_ + 7) / 8);
    e[64] = '\x82'; // up-case table in cluster 3
    Put32(e, 64 + 20, 3);
    Put64(e, 64 + 24, 5836);
    std::memcpy(bytes_.data() + root, e.data(), e.size());
    // Indexed by cluster number, which starts at 2, hence the extra two. On a QuickFormat, resize
    // keeps the counts of existing folders; only the root's count is reset.
    slots_.resize(size_t(clusterCount_) + 2, 0);
    slots_[RootCluster] = 3;
}

// A bump allocator that hands out whole 4096-byte clusters in order, at least one. For example,
// 5000 bytes take 2 clusters and 0 bytes take 1. It starts at cluster 5 because clusters 2 to 4
// belong to the bitmap, up-case table and root, and it never reuses a cluster.
uint32_t TExFatImage::NewClusters(uint64_t Bytes)
{
    const uint64_t clusterBytes = uint64_t(SectorsPerCluster) * BytesPerSector;
    const uint32_t n = static_cast<uint32_t>(std::max<uint64_t>(1, (Bytes + clusterBytes - 1) / clusterBytes));
    // Valid clusters run from 2 to clusterCount_ + 1.
    if (nextCluster_ + n > clusterCount_ + 2)
        throw std::runtime_error("the exFAT test volume is full");
    const uint32_t first = nextCluster_;
    nextCluster_ += n;
    return first;
}

void TExFatImage::AddEntry(uint32_t Parent, const std::u16string& Name, uint32_t FirstCluster, uint64_t Size,
                           bool Folder, const TExFatEntry& Entry)
{
    // Each name entry holds 15 UTF-16 units. A 20-unit name takes 2 name entries, so the set has 4
    // entries and a secondary count of 3.
    const size_t nameEntries = (Name.size() + 14) / 15;
    const size_t entries = 2 + nameEntries;
    std::string set(entries * 32, '\0');
    set[0] = '\x85';
    set[1] = static_cast<char>(entries - 1);
    Put16(set, 4, Folder ? 0x10 : 0x20);
    // Creation, modification and access stamps each get time then date.
    for (int at : {8, 12, 16}) {
        Put16(set, at, Entry.Time);
        Put16(set, at + 2, Entry.Date);
    }
    set[20] = static_cast<char>(Entry.Centis);
    set[21] = static_cast<char>(Entry.Centis);
    set[22] = static_cast<char>(Entry.UtcOffset);
    set[23] = static_cast<char>(Entry.UtcOffset);
    set[24] = static_cast<char>(Entry.UtcOffset);
    set[32] = '\xC0';
    set[33] = static_cast<char>(1 | (Entry.InOnePiece ? 2 : 0));
    set[35] = static_cast<char>(Name.size());
    Put16(set, 36, 0x5A5A); // name hash: not looked at
    // Both the valid-data length at 40 and the data length at 56 take the override when it is not
    // negative.
    const uint64_t size = Entry.Size >= 0 ? uint64_t(Entry.Size) : Size;
    Put64(set, 40, size);
    Put32(set, 52, FirstCluster);
    Put64(set, 56, size);
    for (size_t k = 0; k < nameEntries; ++k) {
        set[64 + 32 * k] = '\xC1';
        for (size_t c = 0; c < 15 && 15 * k + c < Name.size(); ++c)
            Put16(set, 64 + 32 * k + 2 + 2 * c, Name[15 * k + c]);
    }
    // The sum covers the set in its in-use form. BadChecksum then moves it by one.
    uint16_t sum = ExFatSetChecksum(reinterpret_cast<const uint8_t*>(set.data()), entries);
    if (Entry.BadChecksum)
        ++sum;
    Put16(set, 2, sum);
    // The in-use bit is cleared after the checksum, so a deleted set keeps a matching sum.
    if (Entry.Deleted)
        for (size_t k = 0; k < entries; ++k)
            set[32 * k] = static_cast<char>(set[32 * k] & 0x7F);
    // at() throws for a Parent outside the table. Only the parent's first cluster is filled, so a
    // folder holds at most 4096 / 32 = 128 entries.
    size_t& slot = slots_.at(Parent);
    const size_t perCluster = SectorsPerCluster * BytesPerSector / 32;
    if (slot + entries > perCluster)
        throw std::runtime_error("the exFAT test folder is full");
    std::memcpy(bytes_.data() + ClusterSector(Parent) * BytesPerSector + slot * 32, set.data(), set.size());
    slot += entries;
}

uint32_t TExFatImage::AddFolder(uint32_t Parent, const std::u16string& Name, const TExFatEntry& Entry)
{
    // The new folder's cluster is still zero because the allocator never hands a cluster out
    // twice. Its entry gives one full cluster as its size.
    const uint32_t cluster = NewClusters(1);
    AddEntry(Parent, Name, cluster, uint64_t(SectorsPerCluster) * BytesPerSector, true, Entry);
    return cluster;
}

uint32_t TExFatImage::AddFile(uint32_t Parent, const std::u16string& Name, const std::string& Content,
                              const TExFatEntry& Entry)
{
    // Content lies in consecutive clusters. Empty content still receives one cluster.
    const uint32_t cluster = NewClusters(Content.size());
    std::memcpy(bytes_.data() + ClusterSector(cluster) * BytesPerSector, Content.data(), Content.size());
    AddEntry(Parent, Name, cluster, Content.size(), false, Entry);
    return cluster;
}

uint32_t TExFatImage::AddData(const std::string& Content)
{
    const uint32_t cluster = NewClusters(Content.size());
    std::memcpy(bytes_.data() + ClusterSector(cluster) * BytesPerSector, Content.data(), Content.size());
    return cluster;
}

// Zeroes the 64 FAT sectors at volume sector 24, matching the fields WriteBootRegion writes.
// nextCluster_ and all file data stay as they were.
void TExFatImage::QuickFormat()
{
    WriteBootRegion(offset_);
    WriteBootRegion(offset_ + 12);
    std::memset(bytes_.data() + size_t(offset_ + 24) * BytesPerSector, 0, 64 * BytesPerSector);
    FreshRoot();
}

void TExFatImage::LoseBootSector()
{
    // Only the main boot sector is overwritten; the backup at offset_ + 12 stays.
    std::memset(bytes_.data() + size_t(offset_) * BytesPerSector, 0xF6, BytesPerSector);
}
