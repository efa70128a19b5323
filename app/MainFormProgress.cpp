// SPDX-License-Identifier: GPL-3.0-or-later
// The Progress page: Start, Stop and the run's values on the page.
#include "app/MainFormProgress.h"

#include <QApplication>
#include <QMessageBox>

#include "app/MainForm.h"
#include "app/ProgressFigures.h"
#include "platform/DriveTable.h"
#include "settings/Settings.h"
#include "ui_MainForm.h"

// Keeps references, not copies: the form owns this observer through progressObserver_, and the
// form's ui must already exist when the observer is built.
TProgressPageObserver::TProgressPageObserver(TMainForm& Form) : form_(Form), ui_(*Form.ui) {}

// Called at the start of each run: every counter and time of the last run is reset before anything
// is drawn.
void TProgressPageObserver::ScanSetUp(uint64_t TotalSectors)
{
    ui_.ProgressButtonStart->setEnabled(false);
    ui_.ProgressButtonStop->setEnabled(true);
    ui_.ProgressLabelReadErrors->setText(QStringLiteral("0"));
    ui_.ProgressLabelTotalSectors->setText(QString::number(TotalSectors));
    ui_.ProgressLabelCurSector->setText(QStringLiteral("0"));
    ui_.ProgressLabelFilesFound->setText(QStringLiteral("0"));
    ui_.ProgressBar->setValue(0);
    currentSector_ = 0;
    sectorShown_ = false;
    totalSectors_ = TotalSectors;
    // Read from the form's run, so run_ must be set before the run calls ScanSetUp.
    bytesPerSector_ = form_.run_->DriveGeometry().BytesPerSector;
    started_ = std::chrono::steady_clock::now();
    scanDone_ = false;
    // Drawn after started_ and scanDone_ are reset, so the speed and times refer to this run and
    // not to an earlier run's scanDoneAt_.
    PaintFigures(false);
    percent_ = 0;
    filesFound_ = readErrors_ = 0;
}

bool TProgressPageObserver::StopRequested()
{
    // Set by the Stop button or by AskToStopOnClose; it can only change while HandleEvents runs
    // the event loop.
    return form_.stopClicked_;
}

void TProgressPageObserver::CheckState()
{
    form_.CheckState();
}

void TProgressPageObserver::ShowBusy()
{
    ui_.LabelStatus->setText(QStringLiteral("Busy"));
    ui_.ProgressAnimate->Play();
    ui_.ProgressAnimate->setVisible(true);
    // The set-up's one round of events comes next; it must not be skipped.
    checkClock_ = true;
    // A zero time point makes the next ProcessMessages pass its EventInterval test at once.
    lastEvents_ = {};
}

// With checkClock_ false, calls_ 1..15 return at once and calls 16, 32, 48 read the clock. calls_
// wraps at 2^32, which is a multiple of 16, so the pattern holds.
void TProgressPageObserver::ProcessMessages()
{
    // Called before every sector: the clock is read every 16 calls only,
    // and after a failed read, which may have taken long.
    if (!checkClock_ && (++calls_ & 15) != 0)
        return;
    checkClock_ = false;
    const auto now = std::chrono::steady_clock::now();
    // Past the clock check, events are handled at most once per 20 ms and the page is painted at
    // most once per 100 ms.
    if (now - lastEvents_ < EventInterval)
        return;
    lastEvents_ = now;
    if (now - lastPaint_ >= PaintInterval) {
        lastPaint_ = now;
        // Painted before the events are handled, so the repaints those label changes ask for run
        // in the same round.
        Paint();
    }
    HandleEvents();
}

void TProgressPageObserver::HandleEvents()
{
    // Counts rounds for EventRounds(); the count is not reset between runs.
    ++eventRounds_;
    // Stop, clicked in here, sets the run's own flag.
    QApplication::processEvents(QEventLoop::AllEvents);
}

void TProgressPageObserver::Paint()
{
    ++paints_;
    ui_.ProgressLabelCurSector->setText(QString::number(currentSector_));
    ui_.ProgressBar->setValue(percent_);
    ui_.ProgressLabelFilesFound->setText(QString::number(filesFound_));
    ui_.ProgressLabelReadErrors->setText(QString::number(readErrors_));
    PaintFigures(false);
    // LogLine only queues its lines. They reach the log here as one appended block per paint,
    // joined by newlines.
    if (!pendingLines_.isEmpty()) {
        ui_.ProgressMemoLog->appendPlainText(pendingLines_.join(QLatin1Char('\n')));
        pendingLines_.clear();
    }
}

void TProgressPageObserver::PaintFigures(bool Final)
{
    // At the end, every sector shown has been processed.
    const uint64_t done = Final && sectorShown_ ? currentSector_ + 1 : currentSector_;
    // Once ShowChecking has frozen scanDoneAt_, the elapsed time and speed stop growing during the
    // checking passes.
    const auto until = scanDone_ ? scanDoneAt_ : std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(until - started_).count();
    // For example, with Final and sector 999 of 1000 shown, done is 1000. Without Final it stays
    // 999, because that sector may still be in progress.
    const TScanFigures figures = ScanFigures(done, totalSectors_, bytesPerSector_, elapsed);
    ui_.ProgressLabelSpeed->setText(QString::fromStdString(RateText(figures.BytesPerSecond)));
    // Once the run has ended, nothing is left to wait for.
    const double left = Final && done < totalSectors_ ? -1 : figures.SecondsLeft;
    ui_.ProgressLabelTime->setText(QStringLiteral("Elapsed: %1   Time left: %2")
                                       .arg(QString::fromStdString(DurationText(figures.ElapsedSeconds)),
                                            QString::fromStdString(DurationText(left))));
    // Between paints the bar follows the percent the run sends. Only the final drawing sets it
    // from the figures, for example Fraction 0.5 gives 50.
    if (Final)
        ui_.ProgressBar->setValue(static_cast<int>(figures.Fraction * 100));
}

void TProgressPageObserver::LogLine(const std::string& Line)
{
    pendingLines_ << QString::fromStdString(Line);
}

void TProgressPageObserver::ShowReadErrors(int32_t ReadErrorCount)
{
    readErrors_ = ReadErrorCount;
    // The next ProcessMessages reads the clock whatever calls_ is.
    checkClock_ = true;
}

void TProgressPageObserver::ShowWarning(const std::string& Text)
{
    Paint();
    QMessageBox::warning(&form_, QStringLiteral("Warning"), QString::fromStdString(Text));
    // The dialog ran its own event loop, so both clocks restart from now. Without this, the next
    // ProcessMessages would paint and handle events again at once.
    lastEvents_ = lastPaint_ = std::chrono::steady_clock::now();
}

bool TProgressPageObserver::Confirm(const std::string& Text)
{
    Paint();
    const auto answer = QMessageBox::question(&form_, QStringLiteral("Confirm"), QString::fromStdString(Text),
                                              QMessageBox::Yes | QMessageBox::No);
    lastEvents_ = lastPaint_ = std::chrono::steady_clock::now();
    // Any answer other than No counts as consent.
    return answer != QMessageBox::No;
}

void TProgressPageObserver::ShowPass(const std::string& Pass)
{
    ui_.LabelStatus->setText(QString::fromStdString(Pass));
    checkClock_ = true;
}

void TProgressPageObserver::ShowChecking(uint64_t Checked, uint64_t Total)
{
    // Only the first call records the time; later calls update the status line only.
    if (!scanDone_) {
        scanDone_ = true;
        scanDoneAt_ = std::chrono::steady_clock::now();
    }
    ShowPass(QStringLiteral("Checking %1 of %2").arg(Checked).arg(Total).toStdString());
}

void TProgressPageObserver::ScanEnded()
{
    // The last figures stay on the page: the sector reached, the share done,
    // the average speed and the time the run took.
    Paint();
    // Paint draws the last values first; PaintFigures(true) then overwrites the speed, times and
    // bar with the final figures.
    PaintFigures(true);
    ui_.ProgressLabelCurSector->setText(QString::number(currentSector_));
    ui_.LabelStatus->setText(QStringLiteral("Ending"));
    ui_.ProgressAnimate->Stop();
    ui_.ProgressAnimate->setVisible(false);
    ui_.ProgressButtonStart->setEnabled(true);
    ui_.ProgressButtonStop->setEnabled(false);
}

// NothingToScan and NoDestination fall through to "Idle", as does any value the switch does not
// list.
QString TProgressPageObserver::OutcomeText(TRecoveryOutcome Outcome)
{
    switch (Outcome) {
    case TRecoveryOutcome::Finished:
        return QStringLiteral("Finished");
    case TRecoveryOutcome::Cancelled:
        return QStringLiteral("Stopped");
    case TRecoveryOutcome::DestinationOnSource:
        return QStringLiteral("Cancelled");
    case TRecoveryOutcome::DestinationUnusable:
    case TRecoveryOutcome::Fatal:
        return QStringLiteral("Failed");
    case TRecoveryOutcome::NothingToScan:
    case TRecoveryOutcome::NoDestination:
        break;
    }
    return QStringLiteral("Idle");
}

void TProgressPageObserver::ShowOutcome(TRecoveryOutcome Outcome)
{
    ui_.LabelStatus->setText(OutcomeText(Outcome));
}

void TMainForm::AskToStopOnClose()
{
    // Asked once; after Yes (or Stop) the window closes when the run has ended.
    if (closeAfterRun_ || stopClicked_) {
        closeAfterRun_ = true;
        return;
    }
    const QString drive = QStringLiteral("%1:").arg(QLatin1Char(state_.DriveLetter));
    const uint64_t total = run_->DriveGeometry().TotalSectors;
    // Every sector read: the run is in its passes after the scan, or waits
    // for the last decode checks.
    const QString text = run_->CurrentSector() >= total && total > 0
        ? QStringLiteral("A recovery is running on drive %1: every sector is read, and the recovered files are being "
                         "looked at again and checked.\n\nStop it and close Corvalen? The files written so far are "
                         "kept in %2; those not yet checked keep empty figures in the run report.")
              .arg(drive, QString::fromStdString(run_->Result().DestinationFolder))
        : QStringLiteral("A recovery is running on drive %1 (at sector %2 of %3).\n\n"
                         "Stop it and close Corvalen? The run stops after the sectors it is reading now, at about "
                         "sector %2. The files written so far are kept in %4, and the run report says where the "
                         "run stopped.")
              .arg(drive, QString::number(run_->CurrentSector()), QString::number(total),
                   QString::fromStdString(run_->Result().DestinationFolder));
    const auto answer = QMessageBox::question(this, QStringLiteral("Stop the recovery?"), text,
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // The run may have ended while the question was open; then the flags stay as they are and the
    // window simply closes.
    if (answer != QMessageBox::Yes || !run_->Running())
        return;
    stopClicked_ = true;
    closeAfterRun_ = true;
}

void TMainForm::StartRecovery()
{
    // Cleared first, so a Stop left over from an earlier run does not end this one at its first
    // check.
    stopClicked_ = false;
    // The run's request from the settings and the ticked formats; the
    // settings themselves stay as they are.
    TRunRequest request = RequestFromSettings();
    request.DriveLetter = state_.DriveLetter;
    request.DriveNumber = state_.DriveNumber;
    // The device or image behind the letter, so that a destination on it is
    // refused as well; known only for the system's own drives.
    if (&DriveSystem() == &SystemDriveSystem())
        for (const TDriveEntry& entry : CurrentDriveTable())
            if (entry.Letter == state_.DriveLetter)
                request.SourcePath = entry.Path;
    // Returns only when the run has ended. Meanwhile the observer's ProcessMessages keeps the
    // window answering, and this call can be re-entered through those events.
    const TRecoveryOutcome outcome = run_->StartRecovery(request);
    progressObserver_->ShowOutcome(outcome);
    // Filled after every outcome, including failures, so the Finish page never shows an earlier
    // run's files.
    FillResults();
}

bool TMainForm::AuthorizeChosenDrive()
{
    TDriveGeometry geometry;
    // A first probe succeeds for drives this user can already read. Any failure other than
    // AccessDenied that can be authorized is left for the run to report.
    if (GetDriveGeometry(state_.DriveNumber, geometry))
        return true;
    const TDriveFailure failure = DriveSystem().LastFailure();
    if (failure.Kind != TDriveFailureKind::AccessDenied || !failure.CanAuthorize)
        return true; // nothing to ask for: the run tells what it meets
    const QString drive = QStringLiteral("%1:").arg(QLatin1Char(state_.DriveLetter));
    ui->ProgressMemoLog->appendPlainText(
        QStringLiteral("Asking the system for read access to drive %1 (it may ask for an administrator's password)...")
            .arg(drive));
    // Start stays disabled while the system dialog may be open; the caller's CheckState afterwards
    // sets it again.
    ui->ProgressButtonStart->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool granted = false;
    {
        // Only this second probe is made while an AccessRequestScope is alive; the first probe
        // above runs without one.
        AccessRequestScope allow;
        granted = GetDriveGeometry(state_.DriveNumber, geometry);
    }
    QApplication::restoreOverrideCursor();
    if (granted) {
        ui->ProgressMemoLog->appendPlainText(QStringLiteral("Read access to drive %1 granted.").arg(drive));
        return true;
    }
    ui->ProgressMemoLog->appendPlainText(QStringLiteral("No read access to drive %1: %2")
                                             .arg(drive, QString::fromStdString(DriveSystem().LastFailure().Text)));
    return false;
}

void TMainForm::ProgressButtonStartClick()
{
    // A close asked for during an earlier run does not carry over into this one.
    closeAfterRun_ = false;
    if (!AuthorizeChosenDrive()) {
        CheckState();
        return;
    }
    StartRecovery();
    CheckState();
    // Set by AskToStopOnClose while the run was going; the window closes only here, once
    // StartRecovery has returned.
    if (closeAfterRun_)
        close();
}

void TMainForm::ProgressButtonStopClick()
{
    // The run sees this flag only through StopRequested at its next check, so it stops after the
    // sectors it is reading now.
    stopClicked_ = true;
}
