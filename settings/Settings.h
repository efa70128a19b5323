// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <string>

// The user's settings, held in memory while the program runs. Each variable
// bears the name of its registry value under the settings key plus its sub
// key. LoadSettings fills them at start-up, SaveSettings writes them back at
// exit; in between they are read and changed directly.
extern int32_t GlobalLastTip;
extern bool GlobalFirstStart;
extern std::string GlobalLanguage;
extern std::string RecoveryTargetFolder;
extern std::string RecoveryFilenamePrefix;
extern int32_t RecoveryRetryCount;
extern int32_t RecoverySectorsToRead;
extern bool RecoveryAdvancedMode;
// How far from where a fragmented file broke its next piece is looked for,
// each way, in MiB; 0 rebuilds no fragmented files.
extern int32_t RecoveryReassemblyGap;
inline constexpr int32_t DefaultReassemblyGap = 1024;
// Name recovered files by their original path where the medium's directory
// entries still give it (off where a settings file lacks it).
extern bool RecoveryOriginalNames;
// Whether a run checks the videos and photos it recovers by decoding them
// (on unless switched off: the check only adds figures).
extern bool RecoveryDecodeCheck;
// Whether a run writes a repaired copy beside each recovered recording whose
// index was never written. On unless the store says otherwise: the repair
// only adds files and changes none, so a store written before it existed
// gets it too.
extern bool RecoveryRepair;
// A healthy recording named by the user, used by the repair where the medium
// holds no recording of the same set-up; empty: none.
extern std::string RecoveryRepairReference;

// The settings key under HKEY_CURRENT_USER and its two sub keys.
extern const char* const SettingsKey;
extern const char* const GlobalSubKey;
extern const char* const RecoverySubKey;

// Sets all the variables from the registry; each value that is missing,
// of the wrong type, or under a key that cannot be read takes its default.
// Only reads: a store that cannot be written (a read-only file) is read all
// the same, and nothing is created or written.
void LoadSettings();

// Creates the settings key and both sub keys when missing, as the wizard
// does at start-up. Empty when the settings can be saved; otherwise the
// reason they cannot, for the user (the store cannot be written, so what
// changes in this session stays in memory).
std::string CreateSettingsKeys();

// Writes all the variables. Stops at the first sub key that cannot be
// opened or value that cannot be written: what was written before stays,
// the rest keep their old contents. false: the save stopped early.
bool SaveSettings();

// One value under the settings key plus `SubKey`, or `Default` on any failure.
int32_t ReadIntegerSetting(const std::string& SubKey, const std::string& Name, int32_t Default);
bool ReadBoolSetting(const std::string& SubKey, const std::string& Name, bool Default);
std::string ReadStringSetting(const std::string& SubKey, const std::string& Name, const std::string& Default);

// The file-system path of a shell special folder (a CSIDL value); empty when
// the system has none.
std::string GetSpecialFolderPath(int Folder);
