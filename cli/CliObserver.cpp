// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliObserver.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#endif

// Declared volatile sig_atomic_t so that a signal handler can set it and ordinary code can read it
// without a data race.
volatile std::sig_atomic_t InterruptRequested = 0;

namespace {

// Raised by the SIGWINCH handler on POSIX. On Windows the constructor raises it once and it is
// never cleared, so the width is asked again at every draw.
volatile std::sig_atomic_t WidthChanged = 0;

#ifndef _WIN32
// Only sets the flag, since little else is allowed inside a signal handler; the terminal is asked
// at the next draw.
void OnWindowChange(int)
{
    WidthChanged = 1;
}
#endif

std::string Duration(double seconds)
{
    // Negative values, NaN (which fails the comparison) and anything past 99:59:59 show dashes;
    // DrawProgress passes -1 while there is no rate yet.
    if (!(seconds >= 0) || seconds > 359999)
        return "--:--:--";
    // Rounds to the nearest second: 3661.6 becomes 3662, which is shown as "01:01:02".
    const auto s = static_cast<long>(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

std::string Format(const char* format, double a)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a);
    return buf;
}

// The fields in the order shown; Keep orders their dropping when the line
// is too narrow: the lowest goes first.
struct TField {
    std::string Text;
    int Keep;
};
// The highest Keep value: dropping every field below it leaves only the percentage.
constexpr int MostKept = 4;

// Fields are dropped in this order: the rate (Keep 0) first, then time left, read errors and
// files; the percentage (Keep 4) goes last.
std::vector<TField> Fields(const TProgressFigures& figures, double fraction)
{
    return {
        {Format("%5.1f%%", fraction * 100), 4},
        {Format("%8.1f MB/s", figures.BytesPerSecond / 1e6), 0},
        {"left " + Duration(figures.SecondsLeft), 1},
        {"files " + std::to_string(figures.Files), 3},
        {"read errors " + std::to_string(figures.ReadErrors), 2},
    };
}

// The fields kept when those below Drop go.
std::string Joined(const std::vector<TField>& fields, int drop)
{
    std::string text;
    for (const TField& f : fields)
        if (f.Keep >= drop)
            text += (text.empty() ? "" : "  ") + f.Text;
    return text;
}

double Clamped(double fraction)
{
    return fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
}

} // namespace

std::string ProgressLine(const TProgressFigures& Figures, int Columns)
{
    // The line stops one column short of the width; for one column or fewer, nothing is shown.
    const int limit = Columns - 1;
    if (limit <= 0)
        return {};
    const double fraction = Clamped(Figures.Fraction);
    const std::vector<TField> fields = Fields(Figures, fraction);
    constexpr int MaxBar = 30, MinBar = 10;
    // Drops fields, lowest Keep first, until a bar of at least 10 cells fits; the bar never
    // exceeds 30 cells. At 80 columns the full field text is 60 characters, so room is 79-60-3 =
    // 16 cells, and 42.5% fills int(6.8) = 6 of them.
    for (int drop = 0; drop <= MostKept; ++drop) {
        const std::string stats = Joined(fields, drop);
        const int room = limit - static_cast<int>(stats.size()) - 3; // "[", "] "
        if (room >= MinBar) {
            const int cells = room < MaxBar ? room : MaxBar;
            // Truncates, so the bar is full only at a fraction of exactly 1.
            const int filled = static_cast<int>(fraction * cells);
            return "[" + std::string(static_cast<size_t>(filled), '#') +
                   std::string(static_cast<size_t>(cells - filled), '.') + "] " + stats;
        }
    }
    // No room for a bar: the fields that fit.
    for (int drop = 0; drop <= MostKept; ++drop) {
        // Without a bar, drops fields the same way until the text fits within limit.
        const std::string stats = Joined(fields, drop);
        if (static_cast<int>(stats.size()) <= limit)
            return stats;
    }
    // Narrower than the percentage itself: its first characters.
    return Joined(fields, MostKept).substr(0, static_cast<size_t>(limit));
}

// Reads the width of the console window or terminal behind Fd. It gives 80 when Fd is no terminal
// or the query fails.
int TerminalColumns(int Fd)
{
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(_get_osfhandle(Fd)), &info) &&
        info.srWindow.Right >= info.srWindow.Left)
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize ws{};
    if (::ioctl(Fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
#endif
    return 80;
}

// Counts every file cut short (Damaged, MediumEnd, WriteFailed) or flagged with decode errors, but
// lists only the first MaxLines of them. With no such file, the result is empty.
std::string ProblemFilesText(const TRunResult& Result, size_t MaxLines)
{
    std::vector<std::string> lines;
    size_t count = 0;
    Result.Files.ForEach([&](size_t, const TRecoveredFile& f) {
        const bool cut = f.Verdict == TFileVerdict::Damaged || f.Verdict == TFileVerdict::MediumEnd ||
                         f.Verdict == TFileVerdict::WriteFailed;
        if (!cut && !(f.Flags & FlagDecodeErrors))
            return;
        // The count keeps growing past MaxLines, so the heading gives the true total and the tail
        // line gives the number left out.
        if (++count > MaxLines)
            return;
        std::string line = "  " + f.Name + ": " + VerdictName(f.Verdict);
        if (f.Verdict == TFileVerdict::Damaged)
            line += " at byte " + std::to_string(f.DamagedAt);
        if (f.Flags)
            line += ", " + FlagNames(f.Flags);
        const TFileCheck& c = f.Check;
        if (c.Checked && c.Opened)
            line += " (" + std::to_string(c.Frames) + " frame(s) decoded, " + std::to_string(c.DecodeErrors) +
                    " decode error(s))";
        else if (c.Checked)
            line += " (does not open as media)";
        lines.push_back(line);
    });
    if (count == 0)
        return {};
    std::string text = std::to_string(count) + " file(s) damaged or not decoding whole:\n";
    for (const std::string& line : lines)
        text += line + "\n";
    if (count > MaxLines)
        text += "  ... and " + std::to_string(count - MaxLines) + " more (see the report)\n";
    return text;
}

TCliObserver::TCliObserver(uint32_t BytesPerSector, bool ShowProgressBar, bool Quiet)
    : bytesPerSector_(BytesPerSector), bar_(ShowProgressBar), quiet_(Quiet)
{
    if (bar_ && !quiet_) {
#ifdef _WIN32
        // The console tells no resize: the width is asked at every redraw.
        // The bar's "\r" and erase-line sequence need the console's
        // terminal mode (Windows 10 and later).
        WidthChanged = 1;
        // Enables virtual-terminal processing on the stderr console. If the mode cannot be read,
        // the console is left as it was.
        const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        if (GetConsoleMode(console, &mode))
            SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
        struct sigaction action {};
        action.sa_handler = OnWindowChange;
        sigemptyset(&action.sa_mask);
        // SA_RESTART lets an interrupted blocking read, such as Confirm's getline, resume after a
        // resize instead of failing.
        action.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &action, nullptr);
#endif
    }
}

void TCliObserver::ScanSetUp(uint64_t TotalSectors)
{
    // Until ShowBusy, LogLine and ShowWarning hold their text. held_ is not cleared here, so lines
    // held before this call survive it.
    busy_ = false;
    totalSectors_ = TotalSectors;
    currentSector_ = 0;
    sectorShown_ = false;
    filesFound_ = readErrors_ = 0;
    pass_.clear();
    scanDone_ = false;
    started_ = lastDrawn_ = std::chrono::steady_clock::now();
}

void TCliObserver::ShowBusy()
{
    busy_ = true;
    ShowHeld();
}

void TCliObserver::ShowHeld()
{
    std::vector<THeld> held;
    // Swapping first empties held_, and marking busy makes LogLine and ShowWarning print each line
    // instead of holding it again; the old busy_ is restored after.
    held.swap(held_);
    const bool busy = busy_;
    busy_ = true; // shown now, not held again
    for (const THeld& h : held) {
        if (h.Warning)
            ShowWarning(h.Text);
        else
            LogLine(h.Text);
    }
    busy_ = busy;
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
    // With no total there is no fraction to show, and no division by zero.
    if (totalSectors_ == 0)
        return;
    // At the end, every sector shown has been processed.
    const uint64_t done = Final && sectorShown_ ? currentSector_ + 1 : currentSector_;
    // The time the scan took: not the wait for the last decode checks.
    const auto until = scanDone_ ? scanDoneAt_ : std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(until - started_).count();
    const double bytes = static_cast<double>(done) * bytesPerSector_;
    const double rate = elapsed > 0 ? bytes / elapsed : 0;
    // -1 while nothing has been read yet; Duration shows it as dashes.
    const double left = rate > 0 ? (static_cast<double>(totalSectors_ - done) * bytesPerSector_) / rate : -1;
    const double fraction = static_cast<double>(done) / static_cast<double>(totalSectors_);
    const TProgressFigures figures{fraction, rate, left, filesFound_, readErrors_};
    if (bar_) {
        // columns_ 0 means the width has never been asked.
        if (WidthChanged != 0 || columns_ == 0) {
#ifndef _WIN32
            WidthChanged = 0;
#endif
            columns_ = TerminalColumns(STDERR_FILENO);
        }
        // "\r" returns to the start of the line and "\x1b[K" erases what a longer earlier line
        // left behind.
        const std::string line = "\r" + ProgressLine(figures, columns_) + "\x1b[K";
        std::fputs(line.c_str(), stderr);
        lineDrawn_ = true;
    } else {
        // Plain lines are never redrawn: they carry every field.
        std::fprintf(stderr, "Progress: %s\n", Joined(Fields(figures, Clamped(fraction)), 0).c_str());
    }
    std::fflush(stderr);
}

void TCliObserver::ShowPass(const std::string& Pass)
{
    if (quiet_ || Pass == pass_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The pass's name is the text before its counts.
    const bool newPass = Pass.substr(0, Pass.find(':')) != pass_.substr(0, pass_.find(':'));
    // Stored even when not drawn, so repeating this exact text returns at the top.
    pass_ = Pass;
    if (!newPass && now - passDrawn_ < (bar_ ? std::chrono::milliseconds(250) : std::chrono::milliseconds(10000)))
        return;
    passDrawn_ = now;
    if (bar_) {
        if (WidthChanged != 0 || columns_ == 0) {
#ifndef _WIN32
            WidthChanged = 0;
#endif
            columns_ = TerminalColumns(STDERR_FILENO);
        }
        // Cut to columns_-1 bytes, counting bytes and not display width.
        const std::string text = Pass.substr(0, columns_ > 1 ? static_cast<size_t>(columns_ - 1) : 0);
        std::fputs(("\r" + text + "\x1b[K").c_str(), stderr);
        lineDrawn_ = true;
    } else {
        std::fprintf(stderr, "Progress: %s\n", Pass.c_str());
    }
    std::fflush(stderr);
}

void TCliObserver::ShowChecking(uint64_t Checked, uint64_t Total)
{
    // The first call marks the end of the scan, so later progress figures measure elapsed time
    // without the decode checks.
    if (!scanDone_) {
        scanDone_ = true;
        scanDoneAt_ = std::chrono::steady_clock::now();
    }
    TRecoveryObserver::ShowChecking(Checked, Total);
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
    if (!busy_) {
        held_.push_back({false, Line});
        return;
    }
    ClearProgressLine();
    // After one failed write to standard output, later lines are dropped; the progress line is
    // still cleared.
    if (outputClosed_)
        return;
    std::cout << Line << std::endl;
    if (!std::cout)
        outputClosed_ = true;
}

void TCliObserver::ShowWarning(const std::string& Text)
{
    if (!busy_) {
        held_.push_back({true, Text});
        return;
    }
    ClearProgressLine();
    std::cerr << "Warning: " << Text << std::endl;
}

bool TCliObserver::Confirm(const std::string& Text)
{
    ClearProgressLine();
    std::cerr << Text;
    // Without a terminal on standard input, the answer is no and nothing is read.
    if (!isatty(STDIN_FILENO)) {
        std::cerr << " [y/N] n (no terminal to ask)" << std::endl;
        return false;
    }
    std::cerr << " [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    // Only an answer starting with "y" or "Y" is a yes; an empty line or end of input is a no.
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

void TCliObserver::ScanEnded()
{
    // A run that never got to read shows no progress.
    if (!quiet_ && busy_)
        DrawProgress(true);
    // Ends the progress line with a newline so that it stays on screen above later output.
    if (lineDrawn_) {
        std::fputs("\n", stderr);
        lineDrawn_ = false;
    }
}
