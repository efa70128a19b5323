// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AdvancedParams.h"

#include <QDir>
#include <QFileDialog>
#include <QShortcut>
#include <QFileInfo>

#include "app/DialogFont.h"
#include "app/HelpViewer.h"
#include "media/MediaCheck.h"
#include "settings/Settings.h"
#include "ui_AdvancedParams.h"

// Signals are connected before FormCreate, so the repair toggle handler is already in place when
// the settings are loaded.
TAdvancedParamsForm::TAdvancedParamsForm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TAdvancedParamsForm>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFont(DialogFont());
    // Freezes the window at its designer size; FitLabelsToText then widens labels inside that
    // fixed window.
    setFixedSize(size());
    FitLabelsToText(this);
    ui->PageControl->setCurrentIndex(0);
    ui->EditRetryCount->SetBounds(0, 0);
    // The sectors-to-read field is limited to MinSectorsToRead..MaxSectorsToRead, that is 1 to
    // 10000.
    ui->EditSectorsToRead->SetBounds(MinSectorsToRead, MaxSectorsToRead);

    connect(ui->ButtonOk, &QPushButton::clicked, this, &TAdvancedParamsForm::ButtonOkClick);
    connect(ui->ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->ButtonHelp, &QPushButton::clicked, this, &TAdvancedParamsForm::ButtonHelpClick);
    connect(ui->ButtonBrowse, &QPushButton::clicked, this, &TAdvancedParamsForm::ButtonBrowseClick);
    // F1: the dialog's help, as its Help button.
    auto* help = new QShortcut(QKeySequence(QKeySequence::HelpContents), this);
    connect(help, &QShortcut::activated, this, &TAdvancedParamsForm::ButtonHelpClick);
    connect(ui->ButtonBrowseReference, &QPushButton::clicked, this, &TAdvancedParamsForm::ButtonBrowseReferenceClick);
    connect(ui->CheckBoxRepair, &QCheckBox::toggled, this, &TAdvancedParamsForm::RepairToggled);
    FormCreate();
}

TAdvancedParamsForm::~TAdvancedParamsForm() = default;

void TAdvancedParamsForm::FormCreate()
{
    ui->EditDestinationFolder->setText(QString::fromStdString(RecoveryTargetFolder));
    ui->EditFilenamePrefix->setText(QString::fromStdString(RecoveryFilenamePrefix));
    ui->EditRetryCount->SetValue(RecoveryRetryCount);
    ui->EditSectorsToRead->SetValue(RecoverySectorsToRead);
    ui->CheckBoxAdvancedMode->setChecked(RecoveryAdvancedMode);
    ui->CheckBoxOriginalNames->setChecked(RecoveryOriginalNames);
    ui->CheckBoxDecodeCheck->setChecked(RecoveryDecodeCheck);
    // Without the media check, the box is greyed out but keeps the stored value, and the hint
    // label explains why.
    if (!MediaCheckAvailable()) {
        // The setting is kept as it is for a build that has the check.
        ui->CheckBoxDecodeCheck->setEnabled(false);
        ui->Label9->setText(QStringLiteral("The check is not available in this build of Corvalen (built without "
                                           "FFmpeg): runs go without it."));
    }
    ui->CheckBoxRepair->setChecked(RecoveryRepair);
    ui->EditReferenceFile->setText(QString::fromStdString(RecoveryRepairReference));
    // setChecked emits toggled only when the state changes. An unchecked box set to unchecked
    // emits nothing, so this explicit call brings the reference controls in line in every case.
    RepairToggled(RecoveryRepair);
}

// Copies every field back to the recovery settings and then accepts; Cancel goes straight to
// reject and leaves the settings as they were.
void TAdvancedParamsForm::ButtonOkClick()
{
    RecoveryTargetFolder = ui->EditDestinationFolder->text().toStdString();
    RecoveryFilenamePrefix = ui->EditFilenamePrefix->text().toStdString();
    RecoveryRetryCount = ui->EditRetryCount->Value();
    RecoverySectorsToRead = ui->EditSectorsToRead->Value();
    RecoveryAdvancedMode = ui->CheckBoxAdvancedMode->isChecked();
    RecoveryOriginalNames = ui->CheckBoxOriginalNames->isChecked();
    // When the check is unavailable, RecoveryDecodeCheck keeps its stored value rather than the
    // greyed-out box's state.
    if (ui->CheckBoxDecodeCheck->isEnabled())
        RecoveryDecodeCheck = ui->CheckBoxDecodeCheck->isChecked();
    RecoveryRepair = ui->CheckBoxRepair->isChecked();
    RecoveryRepairReference = ui->EditReferenceFile->text().toStdString();
    accept();
}

// A cancelled chooser returns empty, and the field is left unchanged.
void TAdvancedParamsForm::ButtonBrowseClick()
{
    const QString folder = ChooseFolder(this, ui->EditDestinationFolder->text());
    if (folder.isEmpty())
        return;
    QString path = QDir::toNativeSeparators(folder);
    // The folder always ends in a separator: "/data/out" becomes "/data/out/", and on Windows
    // "C:\out" becomes "C:\out\".
    if (!path.endsWith(QDir::separator()))
        path += QDir::separator();
    ui->EditDestinationFolder->setText(path);
}

// An empty result (cancel) leaves the reference field unchanged; a chosen file is shown with
// native separators.
void TAdvancedParamsForm::ButtonBrowseReferenceClick()
{
    const QString file = ChooseReference(this, ui->EditReferenceFile->text());
    if (!file.isEmpty())
        ui->EditReferenceFile->setText(QDir::toNativeSeparators(file));
}

// The reference serves only the repair: its field is off with it.
void TAdvancedParamsForm::RepairToggled(bool on)
{
    ui->LabelReferenceFile->setEnabled(on);
    ui->EditReferenceFile->setEnabled(on);
    ui->ButtonBrowseReference->setEnabled(on);
    ui->LabelReferenceHint->setEnabled(on);
}

void TAdvancedParamsForm::ButtonHelpClick()
{
    ShowHelpTopic(QStringLiteral("advanced.html"));
}

// The dialog lists folders only and labels its name field "Folder:".
QString TAdvancedParamsForm::ChooseFolder(QWidget* parent, const QString& initial)
{
    QFileDialog dialog(parent, QStringLiteral("Select Folder"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("Folder:"));
    // An empty or non-existent initial folder falls back to the file system root.
    dialog.setDirectory(!initial.isEmpty() && QDir(initial).exists() ? initial : QDir::rootPath());
    // Cancel, or acceptance with nothing selected, yields an empty string, which the callers treat
    // as "no change".
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return QDir(dialog.selectedFiles().front()).absolutePath();
}

// Offers recordings by extension, with a fallback for all files. Only an existing file can be
// chosen. The result is its absolute path, or empty on cancel.
QString TAdvancedParamsForm::ChooseReference(QWidget* parent, const QString& initial)
{
    QFileDialog dialog(parent, QStringLiteral("Select Reference Recording"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Recordings (*.mp4 *.mov *.3gp *.3g2 *.m4v)"), QStringLiteral("All files (*)")});
    // The chooser opens in the folder that contains the current reference, e.g. "/rec/a.mp4" gives
    // "/rec"; when that folder is missing it opens in the home folder.
    const QString folder = initial.isEmpty() ? QString() : QFileInfo(initial).absolutePath();
    dialog.setDirectory(!folder.isEmpty() && QDir(folder).exists() ? folder : QDir::homePath());
    // The current reference is preselected only when it still exists as a file.
    if (!initial.isEmpty() && QFileInfo(initial).isFile())
        dialog.selectFile(initial);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return QFileInfo(dialog.selectedFiles().front()).absoluteFilePath();
}
