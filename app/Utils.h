// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's environment: its version strings, its title and help file,
// and the desktop helpers the windows call.
#include <QIcon>
#include <QString>
#include <string>

#include "platform/AppPath.h"

// Filled once at start-up by ReadVersionInfo; empty when the program file
// carries no version information or lacks the entry.
extern QString FileDescription;
extern QString FileVersion;
extern QString ProductName;
extern QString ProductVersion;
extern QString BuildNumber;

// Fills the version strings from the running program's file.
void ReadVersionInfo();
// The same from any program file (used at start-up with the running one).
void ReadVersionInfoFrom(const std::string& programFile);
// Empties the version strings (exit).
void ReleaseVersionInfo();
// The text after the third "." of a file version; the whole text when it
// has fewer than three.
QString BuildNumberOf(const QString& fileVersion);

// The application's title ("Corvalen") and help file. The help file is the
// bare name until the wizard window makes it absolute.
extern QString ApplicationTitle;
extern QString ApplicationHelpFile;
inline constexpr const char* HelpFileName = "Corvalen.help";

// Asks the desktop to open a program, document, folder, or web or mail
// address, with command-line parameters for a program. false: the desktop
// refused, after the error box "Unable to execute external program "%s"."
// has been shown and closed.
bool ExecuteFile(const QString& fileName, const QString& parameters);

// The desktop's icon for files named like `fileName` (a pattern such as
// "*.mp4"), 16 pixels when `small`, else 32; the generic file icon when the
// desktop has none for that kind.
QIcon GetFileTypeIcon(const QString& fileName, bool small);
