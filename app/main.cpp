// SPDX-License-Identifier: GPL-3.0-or-later
// corvalen: the recovery wizard. Start-up and exit run in a fixed order:
// help viewer, version strings, drive access, settings, catalogue, window;
// at exit drive handles, catalogue, settings, version strings, help windows.
#include <QApplication>
#include <QMessageBox>
#include <memory>

#include "app/HelpViewer.h"
#include "app/MainForm.h"
#include "app/Utils.h"
#include "catalogue/CatalogueFiles.h"
#include "catalogue/DataStorage.h"
#include "drive/IORoutines.h"
#include "settings/Settings.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("Corvalen"));
    application.setDesktopFileName(QStringLiteral("io.github.corvalen.Corvalen"));

    RegisterHelpViewer(std::make_unique<THelpViewer>());
    ReadVersionInfo();
    InitializeIORoutines();
    LoadSettings();
    // A settings file that can be read but not written still gives its
    // values; that changes will not be kept is said once, here.
    const std::string settingsWarning = CreateSettingsKeys();
    if (!settingsWarning.empty())
        QMessageBox::warning(nullptr, QStringLiteral("Warning"), QString::fromStdString(settingsWarning));
    DataStorage = std::make_unique<TDataStorage>();
    TCatalogueFiles catalogueFiles;
    std::string catalogueWarning;
    const TCatalogueLoad load = LoadCatalogue(*DataStorage, "Corvalen.ini", catalogueFiles, catalogueWarning);
    // The user's own copy that could not be used is said at once; it is
    // kept aside, not written over, when the file types are saved.
    if (!catalogueWarning.empty())
        QMessageBox::warning(nullptr, QStringLiteral("Warning"), QString::fromStdString(catalogueWarning));
    // A catalogue that is there but cannot be read (too large, no access) or
    // is no catalogue at all is said at once; the program goes on with an
    // empty one and never writes over a file it could not read. What was
    // wrong in a damaged one that loaded is said too.
    if (!load.Message.empty() && load.Status != TCatalogueLoad::Missing)
        QMessageBox::warning(nullptr, QStringLiteral("Warning"), QString::fromStdString(load.Message));

    ApplicationHelpFile = QString::fromLatin1(HelpFileName);
    ApplicationTitle = QStringLiteral("Corvalen");
    auto mainForm = std::make_unique<TMainForm>();
    mainForm->show();
    const int exitCode = application.exec();

    FinalizeIORoutines();
    if (!SaveCatalogue(*DataStorage, catalogueFiles))
        QMessageBox::warning(nullptr, QStringLiteral("Error"),
                             QStringLiteral("The file types could not be saved to \"%1\". The file was left as it was.")
                                 .arg(QString::fromLocal8Bit(catalogueFiles.SaveTo.c_str())));
    DataStorage.reset();
    if (!SaveSettings() && settingsWarning.empty())
        qWarning("corvalen: the settings could not all be saved");
    ReleaseVersionInfo();
    ShutDownHelpViewer();
    mainForm.reset();
    return exitCode;
}
