// SPDX-License-Identifier: GPL-3.0-or-later
// The Finish page: what the run brought back, as pictures (TResultsView)
// under the page's texts; the destination folder in the desktop's file
// manager, and the run report in the desktop's application for it.
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QListView>
#include <QMessageBox>
#include <QScreen>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <iterator>

#include "app/MainForm.h"
#include "app/ResultsView.h"
#include "app/Utils.h"
#include "media/ThumbnailCache.h"
#include "recovery/RecoveryRun.h"
#include "settings/Settings.h"
#include "ui_MainForm.h"

namespace {

bool HasExtension(const std::string& name, std::initializer_list<const char*> extensions)
{
    const std::string suffix = QFileInfo(QString::fromStdString(name)).suffix().toLower().toStdString();
    return std::any_of(extensions.begin(), extensions.end(), [&](const char* e) { return suffix == e; });
}

// What a file is: as the decode check found it, else as its name says.
TResultKind KindOf(const TRecoveredFile& f)
{
    if (f.Check.Checked && f.Check.Kind == 1)
        return TResultKind::Video;
    if (f.Check.Checked && f.Check.Kind == 2)
        return TResultKind::Photo;
    if (HasExtension(f.Name, {"avi", "mov", "mp4", "m4v", "3gp", "3g2", "mpg", "mpeg", "vob", "mts", "m2ts", "ts",
                              "wmv", "asf", "flv", "webm", "mkv", "mxf", "dv"}))
        return TResultKind::Video;
    if (HasExtension(f.Name, {"jpg", "jpeg", "png", "tif", "tiff", "bmp", "gif", "webp", "heic", "cr2", "cr3", "crw",
                              "raf", "orf", "rw2", "mrw", "x3f", "nef", "arw", "dng"}))
        return TResultKind::Photo;
    return TResultKind::Other;
}

// The view's verdict for the run's: the same word in the report.
TResultVerdict VerdictOf(TFileVerdict verdict)
{
    const std::string word = VerdictName(verdict);
    for (int v = 0; v < ResultVerdictCount; ++v)
        if (word == ResultVerdictName(static_cast<TResultVerdict>(v)))
            return static_cast<TResultVerdict>(v);
    return TResultVerdict::Unidentified;
}

unsigned FlagsOf(uint32_t flags)
{
    static const std::pair<uint32_t, unsigned> pairs[] = {
        {FlagUnreadableSectors, ResultFlagUnreadableSectors},
        {FlagUnfinishedHeader, ResultFlagUnfinishedHeader},
        {FlagDecodeErrors, ResultFlagDecodeErrors},
        {FlagNoHeader, ResultFlagNoHeader},
    };
    unsigned out = 0;
    for (const auto& [run, view] : pairs)
        if (flags & run)
            out |= view;
    return out;
}

} // namespace

void TMainForm::CreateResultsView()
{
    results_ = new TResultsView(ui->TabSheetFinish);
    results_->setObjectName(QStringLiteral("FinishResults"));
    // Tab goes from the page's buttons down into the results, then to the
    // bar of buttons.
    QWidget* chain[] = {ui->FinishButtonFeedback,
                        results_->findChild<QComboBox*>(QStringLiteral("ResultsVerdictFilter")),
                        results_->findChild<QComboBox*>(QStringLiteral("ResultsKindFilter")),
                        results_->findChild<QToolButton*>(QStringLiteral("ResultsGridButton")),
                        results_->findChild<QToolButton*>(QStringLiteral("ResultsListButton")),
                        results_->View(),
                        ui->ButtonAbout};
    for (size_t i = 0; i + 1 < std::size(chain); ++i)
        if (chain[i] && chain[i + 1])
            QWidget::setTabOrder(chain[i], chain[i + 1]);
    ui->FinishButtonReport->setEnabled(false);
}

void TMainForm::PlaceResults()
{
    if (!results_)
        return;
    QWidget* sheet = ui->TabSheetFinish;
    const int top = ui->FinishLabel5->geometry().bottom() + 12;
    results_->setGeometry(8, top, std::max(0, sheet->width() - 16), std::max(0, sheet->height() - top - 8));
}

void TMainForm::FillResults()
{
    const TRunResult& result = run_->Result();
    std::vector<TResultItem> items;
    result.Files.ForEach([&](size_t, const TRecoveredFile& f) {
        if (f.BytesWritten == 0)
            return; // no file on disk
        TResultItem item;
        item.Path = result.DestinationFolder + f.Name;
        item.Name = f.Name;
        item.Kind = KindOf(f);
        item.Verdict = VerdictOf(f.Verdict);
        item.Flags = FlagsOf(f.Flags);
        item.Bytes = f.BytesWritten;
        item.Note = f.Why;
        item.OriginalName = f.OriginalPath;
        if (f.Check.Checked) {
            item.Frames = f.Check.Frames;
            item.DecodeErrors = f.Check.DecodeErrors;
            item.Duration = f.Check.Duration;
            item.Width = f.Check.Width;
            item.Height = f.Check.Height;
            item.ThumbnailPath = f.Check.Thumbnail;
        }
        // A thumbnail an earlier check of the same file made (same path,
        // size and time) serves as well.
        if (item.ThumbnailPath.empty() && item.Kind != TResultKind::Other) {
            const std::string cached = ThumbnailPath(item.Path);
            if (!cached.empty() && QFileInfo::exists(QString::fromStdString(cached)))
                item.ThumbnailPath = cached;
        }
        items.push_back(std::move(item));
    });
    results_->SetItems(std::move(items));
    ui->FinishButtonReport->setEnabled(!result.ReportFileName.empty());
}

void TMainForm::GrowForResults()
{
    // Only a window the user has not sized, and only when there is
    // something to show.
    if (size() != minimumSize() || !results_ || results_->Items().empty())
        return;
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    const QSize frame = frameGeometry().size() - size();
    const QSize want =
        QSize(std::min(900, screen.width() - frame.width()), std::min(680, screen.height() - frame.height()))
            .expandedTo(minimumSize());
    resize(want);
    // Kept on the screen: moved up and left as far as the growth needs.
    QPoint at = frameGeometry().topLeft();
    at.setX(std::max(screen.left(), std::min(at.x(), screen.right() + 1 - want.width() - frame.width())));
    at.setY(std::max(screen.top(), std::min(at.y(), screen.bottom() + 1 - want.height() - frame.height())));
    if (at != frameGeometry().topLeft())
        move(at);
}

void TMainForm::FinishButtonExploreClick()
{
    // The desktop opens a folder in its file manager: the run's, once there
    // was one.
    const std::string& folder = run_->RecoveryDone() ? run_->Result().DestinationFolder : RecoveryTargetFolder;
    ExecuteFile(QString::fromStdString(folder.empty() ? RecoveryTargetFolder : folder), QString());
}

void TMainForm::FinishButtonReportClick()
{
    // The desktop's application for the report's type (a spreadsheet, a
    // text editor); not ExecuteFile, which could start a file marked
    // executable on a FAT destination as a program.
    const QString report = QString::fromStdString(run_->Result().ReportFileName);
    if (report.isEmpty())
        return;
    if (!QFileInfo::exists(report) || !QDesktopServices::openUrl(QUrl::fromLocalFile(report)))
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Unable to open \"%1\".").arg(report));
}
