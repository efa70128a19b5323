// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The figures of a running scan, as the command line's progress line shows
// them (cli/CliObserver.cpp): share done, speed, elapsed time and time left.
// Qt-free, so the command line can take it up too.
#include <cstdint>
#include <string>

struct TScanFigures {
    double Fraction = 0;       // of the sectors, 0 .. 1
    double BytesPerSecond = 0; // since the scan started
    double ElapsedSeconds = 0;
    double SecondsLeft = -1;   // below 0: not known yet
};

// DoneSectors of TotalSectors, BytesPerSector each, in ElapsedSeconds: the
// rate is the average since the start, the time left what the sectors not
// done take at that rate.
TScanFigures ScanFigures(uint64_t DoneSectors, uint64_t TotalSectors, uint32_t BytesPerSector, double ElapsedSeconds);

// "hh:mm:ss"; "--:--:--" when not known (below 0) or beyond 99:59:59.
std::string DurationText(double Seconds);
// "12.3 MB/s" (decimal megabytes, one decimal).
std::string RateText(double BytesPerSecond);
