#include "cli/CliObserver.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

volatile std::sig_atomic_t InterruptRequested = 0;

namespace {

std::string Duration(double seconds)
{
    if (!(seconds >= 0) || seconds > 359999)
        return "--:--:--";
    const auto s = static_cast<long>(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

} // namespace

TCliObserver::TCliObserver(uint32_t BytesPerSector, bool ShowProgressBar, bool Quiet)
    : bytesPerSector_(BytesPerSector), bar_(ShowProgressBar), quiet_(Quiet)
{
}

void TCliObserver::ScanSetUp(uint64_t TotalSectors)
{
    totalSectors_ = TotalSectors;
    currentSector_ = 0;
    sectorShown_ = false;
    filesFound_ = readErrors_ = 0;
    started_ = lastDrawn_ = std::chrono::steady_clock::now();
}

void TCliObserver::ProcessMessages()
{
    // The clock is read once every few thousand sectors only.
    if (quiet_ || (++calls_ & 4095) != 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDrawn_ >= (bar_ ? std::chrono::milliseconds(250) : std::chrono::milliseconds(10000))) {
        lastDrawn_ = now;
        DrawProgress(false);
    }
}

void TCliObserver::DrawProgress(bool Final)
{
    if (totalSectors_ == 0)
        return;
    // At the end, every sector shown has been processed.
    const uint64_t done = Final && sectorShown_ ? currentSector_ + 1 : currentSector_;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const double bytes = static_cast<double>(done) * bytesPerSector_;
    const double rate = elapsed > 0 ? bytes / elapsed : 0;
    const double left = rate > 0 ? (static_cast<double>(totalSectors_ - done) * bytesPerSector_) / rate : -1;
    const double fraction = static_cast<double>(done) / static_cast<double>(totalSectors_);
    char stats[160];
    std::snprintf(stats, sizeof stats, "%5.1f%%  %8.1f MB/s  left %s  files %d  read errors %d", fraction * 100,
                  rate / 1e6, Duration(left).c_str(), filesFound_, readErrors_);
    if (bar_) {
        constexpr int Width = 30;
        const int filled = static_cast<int>(fraction * Width);
        std::string line = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                           std::string(static_cast<size_t>(Width - filled), '.') + "] " + stats + "\x1b[K";
        std::fputs(line.c_str(), stderr);
        lineDrawn_ = true;
    } else {
        std::fprintf(stderr, "Progress: %s\n", stats);
    }
    std::fflush(stderr);
}

void TCliObserver::ClearProgressLine()
{
    if (lineDrawn_) {
        std::fputs("\r\x1b[K", stderr);
        lineDrawn_ = false;
    }
}

void TCliObserver::LogLine(const std::string& Line)
{
    ClearProgressLine();
    if (outputClosed_)
        return;
    std::cout << Line << std::endl;
    if (!std::cout)
        outputClosed_ = true;
}

void TCliObserver::ShowWarning(const std::string& Text)
{
    ClearProgressLine();
    std::cerr << "Warning: " << Text << std::endl;
}

bool TCliObserver::Confirm(const std::string& Text)
{
    ClearProgressLine();
    std::cerr << Text;
    if (!isatty(STDIN_FILENO)) {
        std::cerr << " [y/N] n (no terminal to ask)" << std::endl;
        return false;
    }
    std::cerr << " [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

void TCliObserver::ScanEnded()
{
    if (!quiet_)
        DrawProgress(true);
    if (lineDrawn_) {
        std::fputs("\n", stderr);
        lineDrawn_ = false;
    }
}
