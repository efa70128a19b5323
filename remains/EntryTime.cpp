// SPDX-License-Identifier: GPL-3.0-or-later
#include "remains/EntryTime.h"

#include <cstdio>
#include <ctime>

namespace {

struct TCivil {
    int Year, Month, Day, Hour, Minute, Second;
};

// Unpacks the packed fields. For example, Date 22691 (44<<9 | 5<<5 | 3) gives 2024-05-03, and Time
// 29381 (14<<11 | 22<<5 | 5) with Centis 135 gives 14:22:11. Centis of 100 or more adds one whole
// second.
TCivil Fields(const TEntryTime& t)
{
    return {1980 + (t.Date >> 9), (t.Date >> 5) & 15, t.Date & 31, t.Time >> 11, (t.Time >> 5) & 63,
            2 * (t.Time & 31) + t.Centis / 100};
}

// Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int y, int m, int d)
{
    // Counts years from March, so that a leap day falls at the end of the year.
    y -= m <= 2;
    // Rounds the division down for negative years, so that `yoe` stays within 0-399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Gives the day of the year counted from March 1. For example, January (m=1) gives
    // (153*10+2)/5 = 306 days before it.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The last term moves the zero point so that DaysFromCivil(1970, 1, 1) is 0.
    return era * 146097 + doe - 719468;
}

int DaysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The caller must pass m in 1-12. Valid checks the month before it calls this, because &&
    // stops at the first false test.
    return m == 2 && leap ? 29 : days[m - 1];
}

} // namespace

bool TEntryTime::Valid() const
{
    // A zero date means no time. More than 199 hundredths would pass the next even second.
    if (Date == 0 || Centis > 199)
        return false;
    const TCivil c = Fields(*this);
    // A two-second count of up to 29 keeps the seconds at 58 or less, and at 59 once Centis adds
    // its second.
    return c.Month >= 1 && c.Month <= 12 && c.Day >= 1 && c.Day <= DaysInMonth(c.Year, c.Month) && c.Hour <= 23 &&
           c.Minute <= 59 && (Time & 31) <= 29;
}

int TEntryTime::OffsetMinutes() const
{
    if (!OffsetKnown())
        return 0;
    // Seven bits, two's complement.
    const int quarters = (UtcOffset & 0x40) ? int(UtcOffset & 0x7F) - 128 : int(UtcOffset & 0x7F);
    // For example, UtcOffset 0xF8 has low bits 120, and bit 6 is set, so 120 - 128 = -8 quarters,
    // which is -120 minutes.
    return quarters * 15;
}

std::string TEntryTime::Text() const
{
    if (!Valid())
        return {};
    const TCivil c = Fields(*this);
    char text[48];
    int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", c.Year, c.Month, c.Day, c.Hour, c.Minute,
                          c.Second);
    // Whole seconds from Centis are already in c.Second, so only the remainder prints.
    if (Centis % 100 != 0)
        n += std::snprintf(text + n, sizeof text - n, ".%02d", Centis % 100);
    if (OffsetKnown()) {
        const int m = OffsetMinutes();
        // Prints the sign apart from the digits. For example, -90 minutes becomes "-01:30".
        const int a = m < 0 ? -m : m;
        std::snprintf(text + n, sizeof text - n, "%c%02d:%02d", m < 0 ? '-' : '+', a / 60, a % 60);
    }
    return text;
}

bool TEntryTime::UnixTime(int64_t& Seconds, uint32_t& Nanoseconds) const
{
    if (!Valid())
        return false;
    const TCivil c = Fields(*this);
    // For example, Centis 135 gives 350,000,000 ns.
    Nanoseconds = static_cast<uint32_t>(Centis % 100) * 10'000'000u;
    if (OffsetKnown()) {
        // Subtracts the offset to reach UTC. For example, 14:00 at +120 minutes becomes 12:00.
        Seconds = DaysFromCivil(c.Year, c.Month, c.Day) * 86400 + c.Hour * 3600 + c.Minute * 60 + c.Second -
                  int64_t(OffsetMinutes()) * 60;
        return true;
    }
    std::tm tm{};
    tm.tm_year = c.Year - 1900;
    tm.tm_mon = c.Month - 1;
    tm.tm_mday = c.Day;
    tm.tm_hour = c.Hour;
    tm.tm_min = c.Minute;
    tm.tm_sec = c.Second;
    // Lets mktime decide for itself whether daylight saving time applies.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // Years start at 1980, so -1 here can only mean that mktime failed.
    if (t == static_cast<std::time_t>(-1)) {
        // No local time zone that can say: the time is taken as UTC.
        Seconds = DaysFromCivil(c.Year, c.Month, c.Day) * 86400 + c.Hour * 3600 + c.Minute * 60 + c.Second;
        return true;
    }
    Seconds = static_cast<int64_t>(t);
    return true;
}
