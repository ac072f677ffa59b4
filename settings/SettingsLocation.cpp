/*
 * Chooses where the settings file belongs and writes one there from a settings record. The choice
 * rests on the executable's path and the folders around it; the text is built whole in memory,
 * under the section and key names that LoadSettingsFrom reads. Saving checks for an existing file,
 * makes the folder, then writes, and stops at the first step that settles the result.
 */
#include "settings/SettingsLocation.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "settings/_PiraxIni.h"

namespace fs = std::filesystem;

bool RunsFromInstalledPrefix(const std::string& exePath) {
    if (exePath.empty()) return false;
    const fs::path bin = fs::path(exePath).parent_path();
    if (bin.filename() != "bin") return false;
    std::error_code ec;
    // For "/opt/p/bin/app" this looks for "/opt/p/share/pirax"; with ec given, a failed lookup
    // counts as not installed instead of throwing.
    return fs::is_directory(bin.parent_path() / "share" / "pirax", ec);
}

std::string SettingsFilePathFor(const std::string& exePath, const std::string& iniName,
                                const std::string& userConfigFolder) {
    if (exePath.empty()) return {};
    if (!userConfigFolder.empty() && RunsFromInstalledPrefix(exePath))
        return (fs::path(userConfigFolder) / "pirax" / iniName).string();
    return fs::path(exePath).replace_filename(iniName).string();
}

std::string SettingsIniText(const TIniSettings& s) {
    auto line = [](const char* key, const std::string& value) {
        return std::string(key) + "=" + value + "\n";
    };
    auto num = [&](const char* key, unsigned value) { return line(key, std::to_string(value)); };
    std::string out;
    out +=
        "; The settings Save INI wrote: every key as the driver read it. README.md tells them.\n";
    out += "[Pirax]\n";
    out += num("COM", s.ComPort) + num("Zakres", s.Range) + line("VRef", s.ExtRef ? "EXT" : "INT");
    out += num("StartExe", s.StartExe) + line("ExeName", s.ExeName);
    out += num("FilterM", s.FilterM) + num("FilterS", s.FilterS);
    out += num("Delay Time", s.DelayTime);
    out += "\n[Ustawienia]\n";
    out += num("Enabled", s.Enabled ? 1 : 0) + num("Reconnect", s.Reconnect ? 1 : 0);
    out += "\n[Time]\n";
    out += num("Data", s.PeriodMs);
    // The loader picks its section from the period too, so both sides must use InitSectionName: a
    // period of 20 goes out as Data=20 with its texts under [Init 50Hz], where the loader then
    // looks.
    out += std::string("\n[") + InitSectionName(s.PeriodMs) + "]\n";
    out += line("2", s.Init2) + line("4", s.Init4) + line("5", s.Init5) + line("6", s.Init6) +
           line("7", s.Init7) + line("start", s.InitStart);
    return out;
}

TSettingsSave SaveSettingsFile(const std::string& path, const TIniSettings& settings,
                               std::string& error) {
    if (path.empty()) {
        error = "the program's own path is unknown";
        return TSettingsSave::Failed;
    }
    const fs::path file(path);
    std::error_code ec;
    if (fs::exists(file, ec)) return TSettingsSave::Kept;
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) {
            error = file.parent_path().string() + ": " + ec.message();
            return TSettingsSave::Failed;
        }
    }
    std::ofstream out(file, std::ios::binary);
    out << SettingsIniText(settings);
    // Closing flushes the buffer, so a write that fails late, as on a full disk, shows in the
    // stream state tested next.
    out.close();
    if (!out) {
        error = path + ": cannot be written";
        // A partial file left behind would make the next save return Kept.
        fs::remove(file, ec);
        return TSettingsSave::Failed;
    }
    return TSettingsSave::Written;
}
