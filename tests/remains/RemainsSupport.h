// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the tests of the remains reader share: a medium shown to the reader
// as a scan shows it, and FAT entries written by hand.
#include <cstdint>
#include <string>
#include <vector>

#include "remains/DirectoryRemains.h"

// Every sector of Medium that the reader wants, in order; then settled.
TDirectoryRemains ReadRemains(const std::string& Medium, uint32_t BytesPerSector = 512);

// The one name at Sector ("" and a failure when there is none or more).
TRemainsName OneNameAt(const TDirectoryRemains& Remains, uint64_t Sector);

// A FAT short entry: Name11 is the 11-byte name ("MVI_0001MOV"); Attr 0x20
// a file, 0x10 a folder.
std::string ShortEntry(const std::string& Name11, uint8_t Attr, uint32_t FirstCluster, uint32_t Size,
                       uint16_t Date = (41 << 9) | (6 << 5) | 15, uint16_t Time = (10 << 11) | (20 << 5) | 15,
                       uint8_t Case = 0);
// The long-name entries for LongName (ASCII) in the order they lie before the
// short entry whose 11-byte name is Name11.
std::string LongEntries(const std::string& LongName, const std::string& Name11);
// A FAT12 or FAT16 boot sector (which one, its cluster count says) of a
// volume of Sectors sectors whose cluster 2 begins DataStart sectors after
// it, with SectorsPerCluster-sector clusters and a fixed root folder of 32
// sectors right before cluster 2.
std::string FatBootSector(uint32_t Sectors, uint32_t DataStart, uint8_t SectorsPerCluster);
// "." and ".." entries of a folder.
std::string DotEntries(uint32_t Self, uint32_t Parent);
// Text padded with zeros to a sector.
std::string Sector(const std::string& Text, uint32_t BytesPerSector = 512);
