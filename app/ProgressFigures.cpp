// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ProgressFigures.h"

#include <cstdio>

TScanFigures ScanFigures(uint64_t DoneSectors, uint64_t TotalSectors, uint32_t BytesPerSector, double ElapsedSeconds)
{
    TScanFigures f;
    // Clamping keeps Fraction at most 1 and stops TotalSectors - DoneSectors from wrapping.
    if (DoneSectors > TotalSectors)
        DoneSectors = TotalSectors;
    // A negative elapsed time counts as 0, which leaves the rate at 0 and the time left at -1.
    f.ElapsedSeconds = ElapsedSeconds > 0 ? ElapsedSeconds : 0;
    f.Fraction = TotalSectors ? static_cast<double>(DoneSectors) / static_cast<double>(TotalSectors) : 0;
    const double bytes = static_cast<double>(DoneSectors) * BytesPerSector;
    f.BytesPerSecond = f.ElapsedSeconds > 0 ? bytes / f.ElapsedSeconds : 0;
    // For example, 500 of 1000 sectors of 512 bytes after 10 s give 25600 B/s and 10 s left.
    f.SecondsLeft = f.BytesPerSecond > 0
                        ? static_cast<double>(TotalSectors - DoneSectors) * BytesPerSector / f.BytesPerSecond
                        : -1;
    return f;
}

std::string DurationText(double Seconds)
{
    // The negated test also rejects NaN; 359999 s is 99:59:59.
    if (!(Seconds >= 0) || Seconds > 359999)
        return "--:--:--";
    // Rounds to the nearest second: 3661.4 gives "01:01:01".
    const auto s = static_cast<long>(Seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

std::string RateText(double BytesPerSecond)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB/s", BytesPerSecond > 0 ? BytesPerSecond / 1e6 : 0.0);
    return text;
}
