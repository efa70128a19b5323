// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <chrono>
#include <cstdint>
#include <csignal>
#include <string>
#include <vector>

#include "recovery/RecoveryRun.h"

// The signal (SIGINT, SIGTERM, SIGHUP) that asked the run to stop; 0 when
// none. The observer turns it into the run's Stop.
extern volatile std::sig_atomic_t InterruptRequested;

// What the progress display shows.
struct TProgressFigures {
    double Fraction = 0;        // of the sectors, 0 .. 1
    double BytesPerSecond = 0;
    double SecondsLeft = -1;    // below 0: not known yet
    int32_t Files = 0;
    int32_t ReadErrors = 0;
};

// The progress line for a terminal Columns wide, without the carriage return
// and clearing that go around it: at most Columns - 1 characters, so that it
// never reaches the last column and wraps. The bar shrinks first (to 10
// cells); then fields are dropped: the rate, the time left, the read errors,
// the files; then the bar; the percentage goes last.
std::string ProgressLine(const TProgressFigures& Figures, int Columns);

// The width of the terminal on Fd; 80 when it cannot be told.
int TerminalColumns(int Fd);

// The end of a run's summary: the files that are damaged (cut short, not
// written whole) or whose frames do not all decode, one line each with its
// verdict, flags and figures, at most MaxLines of them (then a line that
// counts the rest); empty when there are none.
std::string ProblemFilesText(const TRunResult& Result, size_t MaxLines);

// Shows a run on a terminal: log lines on standard output, the progress
// (a bar with rate and time left on a terminal, plain lines otherwise) and
// warnings on standard error. Questions are asked on the terminal; without
// one the answer is No, so nothing is ever overwritten unattended.
//
// Until the run has accepted its destination (ShowBusy) its lines and
// warnings are held: a run that refuses the destination speaks in the
// wizard's words ("Click Back ..."), and the program says it in its own
// instead (DropHeld). Any other run has them shown (ShowHeld).
class TCliObserver : public TRecoveryObserver {
public:
    // BytesPerSector of the scanned drive gives the rate in bytes. With the
    // bar, the terminal's width is followed: SIGWINCH has it read again
    // before the next line is drawn.
    TCliObserver(uint32_t BytesPerSector, bool ShowProgressBar, bool Quiet);

    // A signal, or standard output closed under the log (a pipe whose reader
    // went away), stops the run: the open file keeps what was written.
    bool StopRequested() override { return InterruptRequested != 0 || outputClosed_; }
    bool OutputClosed() const { return outputClosed_; }

    void ScanSetUp(uint64_t TotalSectors) override;
    void ShowBusy() override;
    void ProcessMessages() override;
    void LogLine(const std::string& Line) override;
    void ShowWarning(const std::string& Text) override;
    bool Confirm(const std::string& Text) override;
    void ShowReadErrors(int32_t ReadErrorCount) override { readErrors_ = ReadErrorCount; }
    void ShowCurrentSector(uint64_t CurrentSector) override
    {
        currentSector_ = CurrentSector;
        sectorShown_ = true;
    }
    void ShowFilesFound(int32_t FilesFound) override { filesFound_ = FilesFound; }
    // A pass after the scan ("Checking files: 3 of 26"): in the bar's place
    // on a terminal, else a plain line when the pass changes and every 10
    // seconds.
    void ShowPass(const std::string& Pass) override;
    // The same for the decode check's wait; the scan's figures stop there.
    void ShowChecking(uint64_t Checked, uint64_t Total) override;
    void ScanEnded() override;

    // What the run said before it accepted its destination: shown, or dropped.
    void ShowHeld();
    void DropHeld() { held_.clear(); }

private:
    void DrawProgress(bool Final);
    void ClearProgressLine();

    uint32_t bytesPerSector_;
    bool bar_;
    bool quiet_;
    bool lineDrawn_ = false;
    int columns_ = 0; // 0: to be read
    bool outputClosed_ = false;
    bool busy_ = false; // the destination is accepted: nothing more is held
    struct THeld {
        bool Warning;
        std::string Text;
    };
    std::vector<THeld> held_;
    uint64_t totalSectors_ = 0;
    uint64_t currentSector_ = 0;
    bool sectorShown_ = false;
    int32_t filesFound_ = 0;
    int32_t readErrors_ = 0;
    uint32_t calls_ = 0;
    std::chrono::steady_clock::time_point started_, lastDrawn_;
    std::string pass_;
    std::chrono::steady_clock::time_point passDrawn_;
    bool scanDone_ = false;
    std::chrono::steady_clock::time_point scanDoneAt_;
};
