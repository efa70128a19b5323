// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/Settings.h"

#include "platform/AppPath.h"
#include "platform/Registry.h"
#include "platform/SpecialFolder.h"

// Most of these starting values equal the defaults LoadSettings passes, so they also hold before
// it runs; RecoveryTargetFolder starts empty and gets its default folder only in LoadSettings.
int32_t GlobalLastTip = 0;
bool GlobalFirstStart = true;
std::string GlobalLanguage;
std::string RecoveryTargetFolder;
std::string RecoveryFilenamePrefix = "file";
int32_t RecoveryRetryCount = 1;
int32_t RecoverySectorsToRead = 5000;
bool RecoveryAdvancedMode = false;
int32_t RecoveryReassemblyGap = DefaultReassemblyGap;
bool RecoveryOriginalNames = false;
bool RecoveryDecodeCheck = true;
bool RecoveryRepair = true;
std::string RecoveryRepairReference;

// Each sub key starts with a backslash and is joined to this key by plain string concatenation, so
// the full path is this key followed by the sub key.
const char* const SettingsKey = "\\Software\\Tarnwick\\Corvalen";
const char* const GlobalSubKey = "\\Global";
const char* const RecoverySubKey = "\\Recovery";

int32_t ReadIntegerSetting(const std::string& SubKey, const std::string& Name, int32_t Default)
{
    TRegistry reg;
    int32_t value = 0;
    // The key is opened read-only, so a store that cannot be written still loads; a missing value,
    // or one ReadInteger cannot read as an integer, gives Default.
    if (reg.OpenKeyReadOnly(SettingsKey + SubKey) && reg.ReadInteger(Name, value))
        return value;
    return Default;
}

bool ReadBoolSetting(const std::string& SubKey, const std::string& Name, bool Default)
{
    TRegistry reg;
    int32_t value = 0;
    // Booleans are stored as integers: any nonzero value reads as true, and SaveSettings writes 1
    // or 0.
    if (reg.OpenKeyReadOnly(SettingsKey + SubKey) && reg.ReadInteger(Name, value))
        return value != 0;
    return Default;
}

std::string ReadStringSetting(const std::string& SubKey, const std::string& Name, const std::string& Default)
{
    TRegistry reg;
    std::string value;
    // The value must exist and read as a string, or Default comes back; a stored empty string
    // stays empty and is not replaced by Default.
    if (reg.OpenKeyReadOnly(SettingsKey + SubKey) && reg.ValueExists(Name) && reg.ReadString(Name, value))
        return value;
    return Default;
}

std::string GetSpecialFolderPath(int Folder) { return SpecialFolderPath(Folder); }

void LoadSettings()
{
    GlobalLastTip = ReadIntegerSetting(GlobalSubKey, "GlobalLastTip", 0);
    GlobalFirstStart = ReadBoolSetting(GlobalSubKey, "GlobalFirstStart", true);
    GlobalLanguage = ReadStringSetting(GlobalSubKey, "GlobalLanguage", "");
    // The default is built on each load from the current user's personal special folder plus a
    // fixed sub folder, so it is not stored unless SaveSettings later writes it.
    const std::string defaultFolder = GetSpecialFolderPath(CSIDL_PERSONAL) + PathSeparator + "Recovered Video Files";
    RecoveryTargetFolder = ReadStringSetting(RecoverySubKey, "RecoveryTargetFolder", defaultFolder);
    RecoveryFilenamePrefix = ReadStringSetting(RecoverySubKey, "RecoveryFilenamePrefix", "file");
    RecoveryRetryCount = ReadIntegerSetting(RecoverySubKey, "RecoveryRetryCount", 1);
    RecoverySectorsToRead = ReadIntegerSetting(RecoverySubKey, "RecoverySectorsToRead", 5000);
    RecoveryAdvancedMode = ReadBoolSetting(RecoverySubKey, "RecoveryAdvancedMode", false);
    RecoveryReassemblyGap = ReadIntegerSetting(RecoverySubKey, "RecoveryReassemblyGap", DefaultReassemblyGap);
    RecoveryOriginalNames = ReadBoolSetting(RecoverySubKey, "RecoveryOriginalNames", false);
    RecoveryDecodeCheck = ReadBoolSetting(RecoverySubKey, "RecoveryDecodeCheck", true);
    RecoveryRepair = ReadBoolSetting(RecoverySubKey, "RecoveryRepair", true);
    RecoveryRepairReference = ReadStringSetting(RecoverySubKey, "RecoveryRepairReference", "");
}

std::string CreateSettingsKeys()
{
    TRegistry reg;
    // Both paths are absolute, and each open creates its key when missing; if the Global key
    // fails, the Recovery key is not tried and the message is returned.
    if (reg.OpenKey(std::string(SettingsKey) + GlobalSubKey, true) &&
        reg.OpenKey(std::string(SettingsKey) + RecoverySubKey, true))
        return {};
    const std::string file = RegistryFileName();
    // When RegistryFileName gives a file name, the message names that settings file; otherwise it
    // names the registry key under HKEY_CURRENT_USER.
    const std::string store = file.empty() ? "The registry key HKEY_CURRENT_USER" + std::string(SettingsKey)
                                           : "The settings file " + file;
    return store + " cannot be written, so changes to the settings will not be saved.";
}

bool SaveSettings()
{
    TRegistry reg;
    // The order matters: the Global values are written while its key is open, then the Recovery
    // key is opened for the rest, and && stops at the first failed open or write.
    return reg.OpenKey(std::string(SettingsKey) + GlobalSubKey, true) &&
           reg.WriteInteger("GlobalLastTip", GlobalLastTip) &&
           reg.WriteInteger("GlobalFirstStart", GlobalFirstStart ? 1 : 0) &&
           reg.WriteString("GlobalLanguage", GlobalLanguage) &&
           reg.OpenKey(std::string(SettingsKey) + RecoverySubKey, true) &&
           reg.WriteString("RecoveryTargetFolder", RecoveryTargetFolder) &&
           reg.WriteString("RecoveryFilenamePrefix", RecoveryFilenamePrefix) &&
           reg.WriteInteger("RecoveryRetryCount", RecoveryRetryCount) &&
           reg.WriteInteger("RecoverySectorsToRead", RecoverySectorsToRead) &&
           reg.WriteInteger("RecoveryAdvancedMode", RecoveryAdvancedMode ? 1 : 0) &&
           reg.WriteInteger("RecoveryReassemblyGap", RecoveryReassemblyGap) &&
           reg.WriteInteger("RecoveryOriginalNames", RecoveryOriginalNames ? 1 : 0) &&
           reg.WriteInteger("RecoveryDecodeCheck", RecoveryDecodeCheck ? 1 : 0) &&
           reg.WriteInteger("RecoveryRepair", RecoveryRepair ? 1 : 0) &&
           reg.WriteString("RecoveryRepairReference", RecoveryRepairReference);
}
