// SPDX-License-Identifier: GPL-3.0-or-later
// The Start page: the drive list, the choice of the drive, the destination
// folder view.
#include <QApplication>
#include <QLocale>

#include "app/AdvancedParams.h"
#include "app/MainForm.h"
#include "platform/DriveTable.h"
#include "settings/Settings.h"
#include "ui_MainForm.h"

namespace {

QString StatusText(const TViewDriveParams& params)
{
    if (params.Ready)
        return QStringLiteral("Ready");
    // A drive this user may not read has a medium: saying "No media" would
    // send the user looking for a card that is there.
    if (params.NotReadyReason.Kind == TDriveFailureKind::AccessDenied)
        return QStringLiteral("No access");
    return QStringLiteral("No media");
}

} // namespace

QString TMainForm::FormatDriveSize(int64_t size)
{
    if (size < 0)
        return QStringLiteral("not available");
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(static_cast<qlonglong>(size));
}

QString TMainForm::NotReadyAdvice(const TViewDriveParams& params)
{
    if (params.Ready)
        return {};
    const QString drive = QStringLiteral("%1:").arg(QLatin1Char(params.Letter));
    const QString why = QString::fromStdString(params.NotReadyReason.Text);
    const QString mapFile = QString::fromStdString(DriveMapFilePath());
    switch (params.NotReadyReason.Kind) {
    case TDriveFailureKind::AccessDenied:
        return QStringLiteral("Corvalen may not read drive %1%2. Reading a card or disk sector by sector needs the "
                              "right to read disks: start Corvalen with that right (for example as administrator), "
                              "or make an image of the card with a disk-imaging tool and add the image to the "
                              "drive-map file %3, then click Rescan.")
            .arg(drive, why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why), mapFile);
    case TDriveFailureKind::NotFound:
        return QStringLiteral("Drive %1 cannot be found%2. If it comes from the drive-map file %3, check its line "
                              "there, then click Rescan.")
            .arg(drive, why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why), mapFile);
    case TDriveFailureKind::Other:
        if (!why.isEmpty())
            return QStringLiteral("Drive %1 cannot be read: %2.").arg(drive, why);
        return {};
    default:
        return {};
    }
}

void TMainForm::FillDrivesList()
{
    QTreeWidget* list = ui->StartListViewDrives;
    fillingDrives_ = true;
    list->setUpdatesEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The cursor and the list's painting come back on every path.
    struct Restore {
        TMainForm* form;
        QTreeWidget* list;
        ~Restore()
        {
            QApplication::restoreOverrideCursor();
            list->setUpdatesEnabled(true);
            form->fillingDrives_ = false;
        }
    } restore{this, list};

    list->clear();
    drives_.clear();
    const uint32_t mask = DriveSystem().LogicalDrives();
    for (int bit = 0; bit < 26; ++bit) {
        if ((mask & (1u << bit)) == 0)
            continue;
        TViewDriveParams params;
        GetViewDriveParams(static_cast<char>('A' + bit), params);
        QString caption(QLatin1Char(static_cast<char>('A' + bit)));
        if (!params.VolumeLabel.empty())
            caption += QStringLiteral(" (%1)").arg(QString::fromStdString(params.VolumeLabel));
        auto* item = new QTreeWidgetItem(
            QStringList{caption, QString::fromStdString(params.TypeName), FormatDriveSize(params.TotalSize),
                        QStringLiteral("%1").arg(params.SerialNumber, 8, 16, QLatin1Char('0')).toUpper(),
                        StatusText(params)});
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        const QString advice = NotReadyAdvice(params);
        if (!advice.isEmpty())
            item->setToolTip(4, advice);
        list->addTopLevelItem(item);
        drives_.push_back(std::move(params));
    }
}

void TMainForm::TabSheetStartShow()
{
    QTreeWidget* list = ui->StartListViewDrives;
    list->setFocus();
    if (list->topLevelItemCount() > 0) {
        fillingDrives_ = true;
        list->setCurrentItem(list->topLevelItem(0));
        list->topLevelItem(0)->setSelected(true);
        fillingDrives_ = false;
    }
    StartListViewDrivesClick();
}

void TMainForm::StartListViewDrivesClick()
{
    state_.DriveLetter = '?';
    state_.DriveNumber = 0;
    if (const QTreeWidgetItem* focused = ui->StartListViewDrives->currentItem()) {
        const QString caption = focused->text(0);
        if (!caption.isEmpty())
            state_.DriveLetter = caption.at(0).toLatin1();
    }
    const bool valid = state_.DriveLetter >= 'A' && state_.DriveLetter <= 'Z';
    state_.DriveNumber = valid ? static_cast<uint8_t>(state_.DriveLetter - 64) : 0;
    ui->ButtonNext->setEnabled(valid);
    ui->ButtonBack->setEnabled(false);
    ui->ButtonClose->setEnabled(true);
    ShowDriveAdvice();
}

void TMainForm::ShowDriveAdvice()
{
    QString advice;
    for (const TViewDriveParams& params : drives_)
        if (params.Letter == state_.DriveLetter)
            advice = NotReadyAdvice(params);
    ui->StartLabelDriveAdvice->setText(advice);
    ui->StartLabelDriveAdvice->setVisible(!advice.isEmpty());
}

void TMainForm::StartButtonRescanClick()
{
    FillDrivesList();
}

void TMainForm::StartButtonAdvParamsClick()
{
    {
        TAdvancedParamsForm form(this);
        // Modal to the wizard only, so the Help window stays usable.
        form.setWindowModality(Qt::WindowModal);
        form.exec();
    }
    // Whatever the result, the pages show the settings as they are now.
    ui->StartEditDestinationFolderView->setText(QString::fromStdString(RecoveryTargetFolder));
    ui->TypesCheckBoxShowAdvanced->setVisible(RecoveryAdvancedMode);
}
