#pragma once
#include <array>
#include <cstdint>
#include <string>

// Settings file beside the executable and the acquisition thread's start parameters.

struct TIniSettings {
    uint8_t ComPort = 0;
    uint8_t Range = 0;
    bool ExtRef = false;
    bool Enabled = false;
    uint8_t StartExe = 0;
    std::string ExeName;  // at most 64 characters
    uint16_t FilterM = 0;
    uint16_t FilterS = 0;
    std::string Init2;  // each init text at most 8 characters
    std::string Init4;
    std::string Init5;
    std::string Init6;
    std::string Init7;
    std::string InitStart;
    uint16_t DelayTime = 0;
    uint16_t PeriodMs = 0;
    bool Reconnect = false;  // a lost line is opened and initialised again

    bool operator==(const TIniSettings&) const = default;
};

struct TInitState {
    bool StartExe = false;
    std::string ExeName;
    int32_t Range = 0;
    bool ExtRef = false;
    std::array<std::string, 8> InitCmd;
    bool Reconnect = false;

    bool operator==(const TInitState&) const = default;
};

// File name of the settings for this program ("Pirax.Ini" or "Pirax1.Ini"); set once at start-up.
void SetIniFileName(const std::string& name);
const std::string& IniFileName();
// Directory of the running executable plus IniFileName(), or for an installed program the
// user's configuration folder (settings/SettingsLocation.h); "" when the executable's path is
// unknown (then LoadSettings gives the defaults).
std::string IniFilePath();

// The initialisation section that a sampling period selects ("Init 10Hz" for any unlisted one).
const char* InitSectionName(uint16_t periodMs);

// Reads IniFilePath(); never fails, missing parts give the defaults.
void LoadSettings(TIniSettings& settings);
// The same from a given file (tests, fuzzing).
void LoadSettingsFrom(const std::string& path, TIniSettings& settings);

// Start parameters of the acquisition thread; the main window's SettingsToInitState calls this.
void SettingsToInitState(TIniSettings settings, TInitState& state);
