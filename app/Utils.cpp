// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Utils.h"

#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include "app/platform/VersionResource.h"

QString FileDescription;
QString FileVersion;
QString ProductName;
QString ProductVersion;
QString BuildNumber;

QString ApplicationTitle;
QString ApplicationHelpFile;

QString BuildNumberOf(const QString& fileVersion)
{
    int pos = -1;
    for (int points = 0; points < 3; ++points) {
        pos = fileVersion.indexOf(QLatin1Char('.'), pos + 1);
        if (pos < 0)
            return fileVersion;
    }
    return fileVersion.mid(pos + 1);
}

void ReadVersionInfoFrom(const std::string& programFile)
{
    // Cleared first, so a missing file or version block leaves all five strings empty rather than
    // keeping values from an earlier read.
    ReleaseVersionInfo();
    if (programFile.empty())
        return;
    const std::vector<char> block = GetFileVersionInfo(programFile);
    if (block.empty())
        return;
    auto query = [&](const char* key) {
        // Each key is a full query path into the block, made of the fixed StringFileInfo prefix
        // shown here and the entry name.
        const auto value = VerQueryValue(block, std::string("\\StringFileInfo\\040904E4\\") + key);
        return value ? QString::fromStdString(*value) : QString();
    };
    FileDescription = query("FileDescription");
    FileVersion = query("FileVersion");
    ProductName = query("ProductName");
    ProductVersion = query("ProductVersion");
    // Derived from FileVersion, so it is empty whenever FileVersion is.
    BuildNumber = BuildNumberOf(FileVersion);
}

void ReadVersionInfo()
{
    ReadVersionInfoFrom(ModuleFileName());
}

void ReleaseVersionInfo()
{
    FileDescription.clear();
    FileVersion.clear();
    ProductName.clear();
    ProductVersion.clear();
    BuildNumber.clear();
}

namespace {

// "https://...", "mailto:...": a scheme of two letters or more (so that
// "C:\..." stays a path).
bool IsAddress(const QString& text)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(text).hasMatch();
}

bool StartProgram(const QString& program, const QString& parameters)
{
    // splitCommand splits the parameters at spaces, keeping quoted parts together; empty
    // parameters give no arguments.
    return QProcess::startDetached(program, QProcess::splitCommand(parameters));
}

} // namespace

bool ExecuteFile(const QString& fileName, const QString& parameters)
{
    bool accepted = false;
    // An existing file takes precedence over an address-like name, so a local path that looks like
    // "scheme:..." is opened as a file.
    if (IsAddress(fileName) && !QFileInfo::exists(fileName)) {
        accepted = QDesktopServices::openUrl(QUrl(fileName));
    } else if (!fileName.isEmpty()) {
        const QFileInfo info(fileName);
        // Only an executable regular file receives the parameters. Documents and folders go to the
        // desktop's default handler, and the parameters are not passed on.
        if (info.isFile() && info.isExecutable())
            accepted = StartProgram(info.absoluteFilePath(), parameters);
        else if (info.exists())
            accepted = QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
        else if (!fileName.contains(QLatin1Char('/'))) {
            // A bare program name is looked up on the search path.
            const QString program = QStandardPaths::findExecutable(fileName);
            // findExecutable returns an empty string when nothing on the search path matches, and
            // that counts as a refusal.
            accepted = !program.isEmpty() && StartProgram(program, parameters);
        }
    }
    // Every refusal ends up here, as does an empty fileName, so each false return comes after the
    // error box.
    if (!accepted)
        QMessageBox::critical(nullptr, QStringLiteral("Error"),
                              QStringLiteral("Unable to execute external program \"%1\".").arg(fileName));
    return accepted;
}

QIcon GetFileTypeIcon(const QString& fileName, bool small)
{
    const int size = small ? 16 : 32;
    QString probe = fileName;
    // "*.mp4" becomes "file.mp4", a name the extension match can use. MatchExtension looks at the
    // name only, so the file need not exist.
    probe.replace(QLatin1Char('*'), QStringLiteral("file"));
    const QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForFile(probe, QMimeDatabase::MatchExtension);
    QIcon icon;
    // The default type is what an unknown extension yields, and it falls through to the generic
    // file icon.
    if (type.isValid() && !type.isDefault()) {
        icon = QIcon::fromTheme(type.iconName());
        if (icon.isNull())
            icon = QIcon::fromTheme(type.genericIconName());
    }
    if (icon.isNull())
        icon = QFileIconProvider().icon(QFileIconProvider::File);
    // One image of the asked size, so the caller gets what the shell would give.
    QIcon sized;
    sized.addPixmap(icon.pixmap(size, size));
    return sized;
}
