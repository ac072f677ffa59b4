#pragma once
#include <string>

// Where the settings file lives. A program run from a build tree or a copied folder reads the
// file beside itself. An installed program (in a prefix's bin/, with the prefix's share/pirax/
// beside it, wherever the prefix is) may not write there and serves every user of the machine:
// it reads the file from the user's configuration folder, in pirax/ there.

// True when exePath is <prefix>/bin/<name> and <prefix>/share/pirax/ is a folder.
bool RunsFromInstalledPrefix(const std::string& exePath);

// The settings file's full path for the executable at exePath: beside it, or, when it runs
// installed and the system names a user configuration folder (userConfigFolder not empty),
// userConfigFolder/pirax/iniName. "" when exePath is empty.
std::string SettingsFilePathFor(const std::string& exePath, const std::string& iniName,
                                const std::string& userConfigFolder);

struct TIniSettings;

// The settings as a file that LoadSettingsFrom reads back into the same record: every key with
// its value, the initialisation texts in the section the period chooses.
std::string SettingsIniText(const TIniSettings& settings);

enum class TSettingsSave { Written, Kept, Failed };
// Save INI: writes SettingsIniText(settings) to path, creating its folder, when no file is
// there yet; a file that is there is the user's and is kept (Kept). Failed when the folder or
// the file cannot be made or written; error then says why.
TSettingsSave SaveSettingsFile(const std::string& path, const TIniSettings& settings,
                               std::string& error);
