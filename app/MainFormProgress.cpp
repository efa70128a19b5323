// SPDX-License-Identifier: GPL-3.0-or-later
// The Progress page: Start, Stop and the run's values on the page.
#include "app/MainFormProgress.h"

#include <QApplication>
#include <QMessageBox>

#include "app/MainForm.h"
#include "platform/DriveTable.h"
#include "ui_MainForm.h"

TProgressPageObserver::TProgressPageObserver(TMainForm& Form) : form_(Form), ui_(*Form.ui) {}

void TProgressPageObserver::ScanSetUp(uint64_t TotalSectors)
{
    ui_.ProgressButtonStart->setEnabled(false);
    ui_.ProgressButtonStop->setEnabled(true);
    ui_.ProgressLabelReadErrors->setText(QStringLiteral("0"));
    ui_.ProgressLabelTotalSectors->setText(QString::number(TotalSectors));
    currentSector_ = 0;
    percent_ = 0;
    filesFound_ = readErrors_ = 0;
}

bool TProgressPageObserver::StopRequested()
{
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
    lastEvents_ = {};
}

void TProgressPageObserver::ProcessMessages()
{
    // Called before every sector: the clock is read every 16 calls only,
    // and after a failed read, which may have taken long.
    if (!checkClock_ && (++calls_ & 15) != 0)
        return;
    checkClock_ = false;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastEvents_ < EventInterval)
        return;
    lastEvents_ = now;
    if (now - lastPaint_ >= PaintInterval) {
        lastPaint_ = now;
        Paint();
    }
    HandleEvents();
}

void TProgressPageObserver::HandleEvents()
{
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
    if (!pendingLines_.isEmpty()) {
        ui_.ProgressMemoLog->appendPlainText(pendingLines_.join(QLatin1Char('\n')));
        pendingLines_.clear();
    }
}

void TProgressPageObserver::LogLine(const std::string& Line)
{
    pendingLines_ << QString::fromStdString(Line);
}

void TProgressPageObserver::ShowReadErrors(int32_t ReadErrorCount)
{
    readErrors_ = ReadErrorCount;
    checkClock_ = true;
}

void TProgressPageObserver::ShowWarning(const std::string& Text)
{
    Paint();
    QMessageBox::warning(&form_, QStringLiteral("Warning"), QString::fromStdString(Text));
    lastEvents_ = lastPaint_ = std::chrono::steady_clock::now();
}

bool TProgressPageObserver::Confirm(const std::string& Text)
{
    Paint();
    const auto answer = QMessageBox::question(&form_, QStringLiteral("Confirm"), QString::fromStdString(Text),
                                              QMessageBox::Yes | QMessageBox::No);
    lastEvents_ = lastPaint_ = std::chrono::steady_clock::now();
    return answer != QMessageBox::No;
}

void TProgressPageObserver::ShowPass(const std::string& Pass)
{
    ui_.LabelStatus->setText(QString::fromStdString(Pass));
    checkClock_ = true;
}

void TProgressPageObserver::ScanEnded()
{
    Paint();
    ui_.LabelStatus->setText(QStringLiteral("Idle"));
    ui_.ProgressAnimate->Stop();
    ui_.ProgressAnimate->setVisible(false);
    ui_.ProgressButtonStart->setEnabled(true);
    ui_.ProgressButtonStop->setEnabled(false);
    ui_.ProgressBar->setValue(0);
    ui_.ProgressLabelCurSector->setText(QStringLiteral("0"));
}

void TMainForm::StartRecovery()
{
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
    run_->StartRecovery(request);
}

bool TMainForm::AuthorizeChosenDrive()
{
    TDriveGeometry geometry;
    if (GetDriveGeometry(state_.DriveNumber, geometry))
        return true;
    const TDriveFailure failure = DriveSystem().LastFailure();
    if (failure.Kind != TDriveFailureKind::AccessDenied || !failure.CanAuthorize)
        return true; // nothing to ask for: the run tells what it meets
    const QString drive = QStringLiteral("%1:").arg(QLatin1Char(state_.DriveLetter));
    ui->ProgressMemoLog->appendPlainText(
        QStringLiteral("Asking the system for read access to drive %1 (it may ask for an administrator's password)...")
            .arg(drive));
    ui->ProgressButtonStart->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool granted = false;
    {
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
    if (!AuthorizeChosenDrive()) {
        CheckState();
        return;
    }
    StartRecovery();
    CheckState();
    if (closeAfterRun_)
        close();
}

void TMainForm::ProgressButtonStopClick()
{
    stopClicked_ = true;
}
