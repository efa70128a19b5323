// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <string>

// What the run shows and asks. Every call happens on the thread that started
// the run, in the order of the run. The observer never holds the run: the run
// asks it whether to stop.
class TRecoveryObserver {
public:
    virtual ~TRecoveryObserver() = default;

    // Asked before each chunk is read, between attempts at a failing sector
    // and, while the scan waits for the medium, every few milliseconds (with
    // ProcessMessages before): true ends the run as cancelled once the
    // sectors in hand are written.
    virtual bool StopRequested() { return false; }

    // Set-up: Start disabled, Stop enabled, read errors "0", total sectors shown.
    virtual void ScanSetUp(uint64_t TotalSectors) { (void)TotalSectors; }
    // Running has just been set: recompute the window's buttons.
    virtual void CheckState() {}
    // Status "Busy", then the animation started and shown. An error thrown
    // here is ignored and the run goes on.
    virtual void ShowBusy() {}
    virtual void ProcessMessages() {}
    virtual void LogLine(const std::string& Line) { (void)Line; }
    // A warning with an OK button; returns when the user has closed it.
    virtual void ShowWarning(const std::string& Text) { (void)Text; }
    // A question with Yes and No; true for Yes.
    virtual bool Confirm(const std::string& Text) { (void)Text; return true; }
    virtual void ShowReadErrors(int32_t ReadErrorCount) { (void)ReadErrorCount; }
    // Before each sector: its number, then (after ProcessMessages) the percentage.
    virtual void ShowCurrentSector(uint64_t CurrentSector) { (void)CurrentSector; }
    virtual void ShowProgress(int Percent) { (void)Percent; }
    // After each sector.
    virtual void ShowFilesFound(int32_t FilesFound) { (void)FilesFound; }
    // The linear scan is through and a later pass looks at what it left:
    // its name for the status line ("Looking at unassigned data").
    virtual void ShowPass(const std::string& Pass) { (void)Pass; }
    // The passes are through and the run waits for its last decode checks:
    // Checked of Total files are checked. The scan's figures (its speed, the
    // time it took) are final from the first call on.
    virtual void ShowChecking(uint64_t Checked, uint64_t Total)
    {
        ShowPass("Checking files: " + std::to_string(Checked) + " of " + std::to_string(Total));
    }
    // Ending: status "Idle", animation stopped and hidden, Start enabled,
    // Stop disabled, progress 0, current sector "0".
    virtual void ScanEnded() {}
};
