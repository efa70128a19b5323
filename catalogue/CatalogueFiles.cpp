// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue/CatalogueFiles.h"

#include "platform/AppPath.h"
#include "platform/ConfigFolder.h"
#include "platform/DataFiles.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "platform/OutputFile.h"
#include "platform/TextFile.h"

namespace {

// Why the user's copy cannot serve as the catalogue; empty when it can. A
// file the wizard wrote always has the list of formats, even an empty one,
// so a file without it is something else or was cut short.
std::string UserCopyProblem(const TCatalogueLoad& load, const std::string& fileName)
{
    if (!load.Ok())
        return load.Message;
    const TIniFile ini(fileName);
    if (ini.ReadString("options", "formats_list", "\n") == "\n")
        return "The file " + fileName + " has no list of file types.";
    return {};
}

} // namespace

std::string UserCatalogueFileName(const std::string& name)
{
    const std::string folder = ConfigFolder();
    return folder.empty() ? std::string() : FileInFolder(folder + PathSeparator, name);
}

std::string BrokenCopyName(const std::string& userCopy)
{
    std::string candidate = userCopy + ".broken";
    for (int n = 2; OutputFileExists(candidate); ++n)
        candidate = userCopy + ".broken-" + std::to_string(n);
    return candidate;
}

TCatalogueLoad LoadCatalogue(TDataStorage& storage, const std::string& name, TCatalogueFiles& files,
                             std::string& warning)
{
    warning.clear();
    files = {};
    files.Found = FindDataFile(name);
    files.UserCopy = UserCatalogueFileName(name);
    files.Loaded = files.SaveTo = files.Found;
    // A catalogue this user may replace keeps its edits in itself; so does
    // one with nowhere else to go (then saving fails as it always did).
    if (CanReplaceFile(files.Found) || files.UserCopy.empty())
        return storage.LoadFromIni(files.Found);

    files.SaveTo = files.UserCopy;
    if (OutputFileExists(files.UserCopy)) {
        const TCatalogueLoad load = storage.LoadFromIni(files.UserCopy);
        const std::string problem = UserCopyProblem(load, files.UserCopy);
        if (problem.empty()) {
            files.Loaded = files.UserCopy;
            return load;
        }
        storage.Formats.Clear();
        files.UserCopyBroken = true;
        warning = "Your own copy of the file types could not be used. " + problem +
                  " The delivered file types are used instead; your copy will be kept as " +
                  BrokenCopyName(files.UserCopy) + " when the file types are saved.";
    }
    return storage.LoadFromIni(files.Found);
}

bool SaveCatalogue(TDataStorage& storage, const TCatalogueFiles& files)
{
    if (!storage.Modified)
        return true;
    if (files.SaveTo != files.UserCopy || files.UserCopy.empty())
        return storage.SaveToIni(files.SaveTo);

    // The user's copy lives in the configuration folder.
    if (!CreateFolders(ConfigFolder(), 0700))
        return false;
    if (files.UserCopyBroken && OutputFileExists(files.UserCopy) &&
        !RenameFile(files.UserCopy, BrokenCopyName(files.UserCopy)))
        return false;
    if (!OutputFileExists(files.UserCopy)) {
        // The copy starts as the found catalogue's text, so what this
        // program does not read (comments, keys of later versions) stays.
        std::string text;
        bool exists = false;
        if (ReadTextFile(files.Found, text, exists, TIniFile::MaxFileSize) && exists &&
            !ReplaceFileAtomically(files.UserCopy, text, 0600))
            return false;
    }
    return storage.SaveToIni(files.UserCopy);
}
