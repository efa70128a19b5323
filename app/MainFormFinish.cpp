// SPDX-License-Identifier: GPL-3.0-or-later
// The Finish page: the destination folder in the desktop's file manager.
#include "app/MainForm.h"
#include "app/Utils.h"
#include "recovery/RecoveryRun.h"
#include "settings/Settings.h"

void TMainForm::FinishButtonExploreClick()
{
    // The desktop opens a folder in its file manager: the run's, once there
    // was one.
    const std::string& folder = run_->RecoveryDone() ? run_->Result().DestinationFolder : RecoveryTargetFolder;
    ExecuteFile(QString::fromStdString(folder.empty() ? RecoveryTargetFolder : folder), QString());
}
