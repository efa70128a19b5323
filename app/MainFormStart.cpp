// SPDX-License-Identifier: GPL-3.0-or-later
// The Start page: the drive list, the choice of the drive, the destination
// folder view.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QStyle>
#include <iterator>

#include "app/AdvancedParams.h"
#include "app/MainForm.h"
#include "drive/IORoutines.h"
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
        return params.NotReadyReason.CanAuthorize ? QStringLiteral("Needs authorization") : QStringLiteral("No access");
    // A device unplugged or an image file removed since it got its letter.
    if (params.NotReadyReason.Kind == TDriveFailureKind::NotFound)
        return QStringLiteral("Not found");
    return QStringLiteral("No media");
}

// The device's maker and model, as far as it tells them.
QString DeviceName(const TDriveDescription& d)
{
    return QString::fromStdString(d.Vendor + (d.Vendor.empty() || d.Model.empty() ? "" : " ") + d.Model);
}

// What the row's tooltip says: the device or image behind the letter, and
// the serial number of its file system.
QString DriveToolTip(const TViewDriveParams& params)
{
    const TDriveDescription& d = params.Description;
    QString where;
    if (d.Image) {
        where = QStringLiteral("Image file %1").arg(QString::fromStdString(d.Path));
    } else if (!d.Path.empty()) {
        const QString name = DeviceName(d);
        where = name.isEmpty() ? QString::fromStdString(d.Path)
                               : QStringLiteral("%1 (%2)").arg(QString::fromStdString(d.Path), name);
    }
    if (d.SystemDisk)
        where += QStringLiteral("%1On the disk the system runs from").arg(where.isEmpty() ? QString() : QStringLiteral("\n"));
    if (params.Ready && params.SerialNumber != 0)
        where += QStringLiteral("%1Volume serial number %2")
                     .arg(where.isEmpty() ? QString() : QStringLiteral("\n"))
                     .arg(QStringLiteral("%1").arg(params.SerialNumber, 8, 16, QLatin1Char('0')).toUpper());
    return where;
}

} // namespace

QString TMainForm::FormatDriveSize(int64_t size)
{
    if (size < 0)
        return QStringLiteral("not available");
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    if (size < 1000)
        return QStringLiteral("%1 bytes").arg(locale.toString(static_cast<qlonglong>(size)));
    // Decimal units, as cards and disks are sold: a 32 GB card shows 31.9 GB.
    static const char* const Units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(size) / 1000;
    size_t unit = 0;
    while (value >= 999.95 && unit + 1 < std::size(Units)) {
        value /= 1000;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(locale.toString(value, 'f', 1), QLatin1String(Units[unit]));
}

QString TMainForm::FormatDriveBytes(int64_t size)
{
    if (size < 0)
        return QStringLiteral("not available");
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return QStringLiteral("%1 bytes").arg(locale.toString(static_cast<qlonglong>(size)));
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
        if (params.NotReadyReason.CanAuthorize)
            return QStringLiteral("Corvalen may not read drive %1%2 yet. Two ways in: authorize through the system "
                                  "(choose the drive and press Start: the system asks for an administrator's "
                                  "password), or scan an image of the card made with a disk-imaging tool (Add "
                                  "Image..., or a line in the drive-map file %3).")
                .arg(drive, why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why), mapFile);
        return QStringLiteral("Corvalen may not read drive %1%2. Two ways in: start Corvalen with the right to read "
                              "disks (for example as administrator), or scan an image of the card made with a "
                              "disk-imaging tool (Add Image..., or a line in the drive-map file %3).")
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
        QString typeName = QString::fromStdString(params.TypeName);
        // An image shows its file name, so that it can be told from a card.
        if (params.Description.Image) {
            caption += QStringLiteral(" (%1)").arg(QFileInfo(QString::fromStdString(params.Description.Path)).fileName());
            typeName = QStringLiteral("Image");
        } else if (!params.VolumeLabel.empty()) {
            caption += QStringLiteral(" (%1)").arg(QString::fromStdString(params.VolumeLabel));
        }
        // The disk the system runs from is marked, so that it is not taken
        // for a card.
        if (params.Description.SystemDisk)
            typeName = QStringLiteral("System");
        auto* item = new QTreeWidgetItem(QStringList{caption, typeName, FormatDriveSize(params.TotalSize),
                                                     params.Description.Image ? QString() : DeviceName(params.Description),
                                                     StatusText(params)});
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        const QString where = DriveToolTip(params);
        for (int c = 0; c < 4; ++c)
            item->setToolTip(c, where);
        if (params.TotalSize > 0)
            item->setToolTip(2, FormatDriveBytes(params.TotalSize) + (where.isEmpty() ? QString() : QStringLiteral("\n") + where));
        const QString advice = NotReadyAdvice(params);
        item->setToolTip(4, advice.isEmpty() ? where
                                             : where.isEmpty() ? advice : where + QStringLiteral("\n\n") + advice);
        list->addTopLevelItem(item);
        drives_.push_back(std::move(params));
    }
    SizeDriveColumns();
}

void TMainForm::SizeDriveColumns()
{
    QTreeWidget* list = ui->StartListViewDrives;
    // Each column as wide as its header and its widest cell, with the
    // margins a cell draws on both sides and a little room between
    // neighbours. What is left of the list's width goes to the last column.
    const int margin = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1) + 4;
    int total = 0;
    for (int c = 0; c < list->columnCount(); ++c) {
        int width = list->header()->sectionSizeHint(c);
        for (int row = 0; row < list->topLevelItemCount(); ++row)
            width = std::max(width, list->fontMetrics().horizontalAdvance(list->topLevelItem(row)->text(c)) + margin);
        list->header()->resizeSection(c, width);
        total += width;
    }
    const int last = list->columnCount() - 1;
    const int spare = list->viewport()->width() - total;
    if (last >= 0 && spare > 0)
        list->header()->resizeSection(last, list->header()->sectionSize(last) + spare);
}

void TMainForm::TabSheetStartShow()
{
    QTreeWidget* list = ui->StartListViewDrives;
    list->setFocus();
    // The first showing, before any choice, chooses the first drive. Coming
    // back to the page (Back, or the window shown again) keeps the drive the
    // user chose and highlights it; a chosen drive the list no longer holds
    // leaves no choice, rather than quietly another drive to scan.
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < list->topLevelItemCount() && !row; ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        if (state_.DriveLetter == 0 || item->text(0).startsWith(QLatin1Char(state_.DriveLetter)))
            row = item;
    }
    fillingDrives_ = true;
    list->setCurrentItem(row);
    if (row)
        row->setSelected(true);
    else
        list->clearSelection();
    fillingDrives_ = false;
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

void TMainForm::StartButtonAddImageClick()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Add Disk Image"), QString(),
        QStringLiteral("Disk images (*.img *.dd *.raw *.bin *.iso *.dmg *.ima);;All files (*)"));
    if (!path.isEmpty())
        AddImage(path);
}

void TMainForm::AddImage(const QString& path)
{
    const uint8_t drive = AttachDrivePath(path.toStdString());
    if (drive == 0) {
        QMessageBox::warning(this, QStringLiteral("Add Image"),
                             QStringLiteral("%1 cannot be scanned as a drive: %2.")
                                 .arg(path, QString::fromStdString(DriveSystem().LastFailure().Text)));
        return;
    }
    const char letter = DriveLetterOf(drive);
    const QString name = QFileInfo(path).fileName();
    // The path as the table holds it (absolute, links resolved); an image the
    // drive-map file names already needs no new line.
    std::string mapped;
    bool fromMap = false;
    for (const TDriveEntry& entry : CurrentDriveTable()) {
        if (entry.Letter == letter) {
            mapped = entry.Path;
            fromMap = entry.Origin == TDriveOrigin::DriveMap;
        }
    }
    if (!fromMap && !mapped.empty() &&
        QMessageBox::question(this, QStringLiteral("Add Image"),
                              QStringLiteral("%1 is drive %2: until Corvalen closes. Keep it as drive %2: next time "
                                             "too? (This adds a line to the drive-map file %3.)")
                                  .arg(name, QString(QLatin1Char(letter)), QString::fromStdString(DriveMapFilePath())),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes) {
        const QString why = QString::fromStdString(AddDriveMapEntry(TDriveMapEntry{letter, mapped}));
        if (!why.isEmpty())
            QMessageBox::warning(this, QStringLiteral("Add Image"),
                                 QStringLiteral("%1 stays drive %2: for this session only: %3.")
                                     .arg(name, QString(QLatin1Char(letter)), why));
    }
    FillDrivesList();
    QTreeWidget* list = ui->StartListViewDrives;
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        if (list->topLevelItem(row)->text(0).startsWith(QLatin1Char(letter))) {
            fillingDrives_ = true;
            list->setCurrentItem(list->topLevelItem(row));
            fillingDrives_ = false;
        }
    }
    StartListViewDrivesClick();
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
