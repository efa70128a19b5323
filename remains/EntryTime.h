// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A time as a FAT or exFAT directory entry keeps it: a date and time of day
// on the clock of the device that wrote it, to two seconds (FAT) or ten
// milliseconds (exFAT), and on exFAT the clock's offset from UTC.
#include <cstdint>
#include <string>

struct TEntryTime {
    uint16_t Date = 0;      // day in bits 0-4, month in 5-8, years since 1980 in 9-15
    uint16_t Time = 0;      // seconds / 2 in bits 0-4, minutes in 5-10, hours in 11-15
    uint8_t Centis = 0;     // hundredths of a second past the even second (0-199)
    uint8_t UtcOffset = 0;  // bit 7 set: bits 0-6 are the offset, a signed count of 15 minutes

    bool operator==(const TEntryTime&) const = default;
    // A real calendar date and time of day (a zero date is none).
    bool Valid() const;
    bool OffsetKnown() const { return (UtcOffset & 0x80) != 0; }
    int OffsetMinutes() const;
    // "2024-05-03T14:22:10", with ".35" for hundredths and "+02:00" where the
    // offset is known; empty when not Valid.
    std::string Text() const;
    // Seconds since 1970-01-01 UTC and the nanoseconds past them: by the
    // offset where it is known, else taking the time as this computer's
    // local time (as a system mounting the card would). false: not Valid.
    bool UnixTime(int64_t& Seconds, uint32_t& Nanoseconds) const;
};
