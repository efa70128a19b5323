// SPDX-License-Identifier: GPL-3.0-or-later
// The Finish page: the destination folder in the desktop's file manager.
#include "app/MainForm.h"
#include "app/Utils.h"
#include "settings/Settings.h"

void TMainForm::FinishButtonExploreClick()
{
    // The desktop opens a folder in its file manager.
    ExecuteFile(QString::fromStdString(RecoveryTargetFolder), QString());
}
