// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Progress page's side of a recovery run: receives every value of the
// run, keeps the window live, and draws at a human rate: the counters, the
// speed, the elapsed time and the time left (as the command line's progress
// line). After the run the page keeps its last figures and says how the run
// ended.
#include <QStringList>
#include <chrono>

#include "recovery/RecoveryRun.h"

class TMainForm;
namespace Ui {
class TMainForm;
}

class TProgressPageObserver : public TRecoveryObserver {
public:
    explicit TProgressPageObserver(TMainForm& Form);

    // Pending events are handled at least this often while sectors flow, so
    // Stop, About and repaints answer quickly.
    static constexpr std::chrono::milliseconds EventInterval{20};
    // The counters, the progress bar and the log are redrawn this often.
    static constexpr std::chrono::milliseconds PaintInterval{100};

    bool StopRequested() override;
    void ScanSetUp(uint64_t TotalSectors) override;
    void CheckState() override;
    void ShowBusy() override;
    void ProcessMessages() override;
    void LogLine(const std::string& Line) override;
    void ShowWarning(const std::string& Text) override;
    bool Confirm(const std::string& Text) override;
    void ShowReadErrors(int32_t ReadErrorCount) override;
    void ShowCurrentSector(uint64_t CurrentSector) override
    {
        currentSector_ = CurrentSector;
        sectorShown_ = true;
    }
    void ShowProgress(int Percent) override { percent_ = Percent; }
    void ShowFilesFound(int32_t FilesFound) override { filesFound_ = FilesFound; }
    void ShowPass(const std::string& Pass) override;
    // The wait for the last decode checks: counted in the status line; the
    // speed and times stay those of the scan.
    void ShowChecking(uint64_t Checked, uint64_t Total) override;
    void ScanEnded() override;
    // After the run has returned: its outcome in the status line.
    void ShowOutcome(TRecoveryOutcome Outcome);

    // The status line's word for how a run ended.
    static QString OutcomeText(TRecoveryOutcome Outcome);

    // How many times the run's values were drawn, and events handled.
    int Paints() const { return paints_; }
    int EventRounds() const { return eventRounds_; }

private:
    // Puts the values received since the last drawing into the controls.
    void Paint();
    void HandleEvents();
    // The speed and times, as of now; Final: every sector shown is done.
    void PaintFigures(bool Final);

    TMainForm& form_;
    Ui::TMainForm& ui_;
    uint64_t currentSector_ = 0;
    bool sectorShown_ = false;
    uint64_t totalSectors_ = 0;
    uint32_t bytesPerSector_ = 0;
    std::chrono::steady_clock::time_point started_{};
    bool scanDone_ = false;
    std::chrono::steady_clock::time_point scanDoneAt_{};
    int percent_ = 0;
    int32_t filesFound_ = 0;
    int32_t readErrors_ = 0;
    QStringList pendingLines_;
    uint32_t calls_ = 0;
    bool checkClock_ = true;
    std::chrono::steady_clock::time_point lastEvents_{}, lastPaint_{};
    int paints_ = 0;
    int eventRounds_ = 0;
};
