/*
 * Loads the settings record from the profile file and turns it into the start state. LoadSettings
 * takes its path from IniFilePath, which uses the name held here, so SetIniFileName must come
 * first to have effect. LoadSettingsFrom reads each key with its default, narrows numbers to the
 * field widths, cuts long texts and limits ranges; SettingsToInitState then carries over the
 * fields that the start state holds.
 */
#include "settings/_PiraxIni.h"

#include "platform/Process.h"
#include "platform/UserFolders.h"
#include "settings/ProfileFile.h"
#include "settings/SettingsLocation.h"

namespace {

std::string& FileName() {
    // Built on first use, so the name exists even for calls made during static initialisation.
    static std::string name = "Pirax.Ini";
    return name;
}

// Short strings of the record keep only their capacity's first characters.
std::string Cut(std::string s, std::size_t capacity) {
    if (s.size() > capacity) s.resize(capacity);
    return s;
}

constexpr std::size_t ExeNameCapacity = 64;
constexpr std::size_t InitTextCapacity = 8;

uint16_t ClampFilter(uint16_t n) {
    // Zero gives the default of 5, not the nearest limit; results lie in 1 to 32.
    if (n == 0) return 5;
    return n > 32 ? 32 : n;
}

}  // namespace

void SetIniFileName(const std::string& name) {
    FileName() = name;
}

const std::string& IniFileName() {
    return FileName();
}

std::string IniFilePath() {
    // Without the executable's own path there is no file beside it: read nothing.
    return SettingsFilePathFor(platform::ExecutablePath(), IniFileName(),
                               platform::UserConfigFolder());
}

const char* InitSectionName(uint16_t periodMs) {
    switch (periodMs) {
        case 4:
            return "Init 256Hz";
        case 10:
            return "Init 100Hz";
        case 20:
            return "Init 50Hz";
        case 50:
            return "Init 20Hz";
        default:
            return "Init 10Hz";
    }
}

void LoadSettings(TIniSettings& settings) {
    LoadSettingsFrom(IniFilePath(), settings);
}

void LoadSettingsFrom(const std::string& path, TIniSettings& settings) {
    TProfileFile ini;
    // With an empty path no reader is made, and each read below gives its default.
    if (!path.empty()) ini.Load(path);

    // Narrowing keeps the low bits of the 32-bit number read.
    settings.Enabled = ini.ReadBool("Ustawienia", "Enabled", false);
    settings.Reconnect = ini.ReadBool("Ustawienia", "Reconnect", false);
    settings.Range = static_cast<uint8_t>(ini.ReadInteger("Pirax", "Zakres", 1));
    // The match is exact: "ext" or an empty value gives false, while a missing key gives true.
    settings.ExtRef = ini.ReadString("Pirax", "VRef", "EXT") == "EXT";
    settings.StartExe = static_cast<uint8_t>(ini.ReadInteger("Pirax", "StartExe", 1));
    settings.ExeName = Cut(ini.ReadString("Pirax", "ExeName", "Vantrix"), ExeNameCapacity);
    settings.FilterM = static_cast<uint16_t>(ini.ReadInteger("Pirax", "FilterM", 5));
    settings.FilterS = static_cast<uint16_t>(ini.ReadInteger("Pirax", "FilterS", 5));
    settings.ComPort = static_cast<uint8_t>(ini.ReadInteger("Pirax", "COM", 9));
    settings.DelayTime = static_cast<uint16_t>(ini.ReadInteger("Pirax", "Delay Time", 15));
    settings.PeriodMs = static_cast<uint16_t>(ini.ReadInteger("Time", "Data", 100));

    // The period must have been read by now, since it names the section of the texts below.
    const char* init = InitSectionName(settings.PeriodMs);
    settings.Init2 = Cut(ini.ReadString(init, "2", "w d1 60"), InitTextCapacity);
    settings.Init4 = Cut(ini.ReadString(init, "4", "w d4 89"), InitTextCapacity);
    settings.Init5 = Cut(ini.ReadString(init, "5", "w d1 64"), InitTextCapacity);
    settings.Init6 = Cut(ini.ReadString(init, "6", "w d1 65"), InitTextCapacity);
    settings.Init7 = Cut(ini.ReadString(init, "7", "w d1 60"), InitTextCapacity);
    settings.InitStart = Cut(ini.ReadString(init, "start", "ma"), InitTextCapacity);

    // Limits apply after narrowing: 260 has already become 4 and stays so, while -1 has become 255
    // and ends as 7.
    if (settings.Range > 7) settings.Range = 7;
    settings.FilterM = ClampFilter(settings.FilterM);
    settings.FilterS = ClampFilter(settings.FilterS);
}

void SettingsToInitState(TIniSettings settings, TInitState& state) {
    // Limited again because the record need not have come from LoadSettingsFrom.
    state.Range = settings.Range > 7 ? 7 : settings.Range;
    state.ExtRef = settings.ExtRef;
    // Only exactly 1 launches the host; 2 and every other value do not.
    state.StartExe = settings.StartExe == 1;
    state.ExeName = settings.ExeName;
    // Key n sits at index n - 1, so "2" is at 1 and "7" at 6; "start" takes index 7, and indexes 0
    // and 2 stay empty because no key feeds them.
    state.InitCmd = {"",
                     settings.Init2,
                     "",
                     settings.Init4,
                     settings.Init5,
                     settings.Init6,
                     settings.Init7,
                     settings.InitStart};
    state.Reconnect = settings.Reconnect;
}
