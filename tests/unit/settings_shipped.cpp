// The commented Pirax.Ini that the Windows package ships (configured into the build folder's
// packaging/, CR LF as in the package), read by the driver's own reader (GetPrivateProfileStringA
// in the Windows build): it gives exactly the defaults but for the host program, which is the
// package's recorder, for every period's section; every key line in it is one the driver reads;
// and it has a line for every setting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "settings/_PiraxIni.h"

namespace fs = std::filesystem;

namespace {

fs::path ShippedIniPath() {
    return fs::path(platform::ExecutablePath()).parent_path().parent_path() / "packaging" /
           "Pirax.Ini";
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A copy of a settings text beside the test program, read as the driver reads its file.
TIniSettings Load(const std::string& text) {
    static int serial = 0;
    const fs::path p = fs::path(platform::ExecutablePath()).parent_path() /
                       ("shipped_ini_" + std::to_string(platform::CurrentProcessId()) + "_" +
                        std::to_string(serial++) + ".Ini");
    std::ofstream(p, std::ios::binary) << text;
    TIniSettings s;
    LoadSettingsFrom(p.string(), s);
    fs::remove(p);
    return s;
}

TIniSettings Defaults() {
    TIniSettings s;
    LoadSettingsFrom((fs::temp_directory_path() / "no_such_pirax_settings.Ini").string(), s);
    return s;
}

// What the shipped file gives: the defaults, and the recorder beside the driver as its host.
TIniSettings ShippedSettings() {
    TIniSettings s = Defaults();
    s.ExeName = "pirax-host.exe";
    return s;
}

// The text's lines (CR LF) and the key lines among them.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}
std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}
bool IsKeyLine(const std::string& l) {
    return !l.empty() && l[0] != ';' && l[0] != '[' && l.find('=') != std::string::npos;
}

// Each setting, by the field it fills.
const std::vector<
    std::pair<const char*, std::function<bool(const TIniSettings&, const TIniSettings&)>>>&
Fields() {
    using S = const TIniSettings&;
    static const std::vector<std::pair<const char*, std::function<bool(S, S)>>> fields = {
        {"ComPort", [](S a, S b) { return a.ComPort == b.ComPort; }},
        {"Range", [](S a, S b) { return a.Range == b.Range; }},
        {"ExtRef", [](S a, S b) { return a.ExtRef == b.ExtRef; }},
        {"Enabled", [](S a, S b) { return a.Enabled == b.Enabled; }},
        {"StartExe", [](S a, S b) { return a.StartExe == b.StartExe; }},
        {"ExeName", [](S a, S b) { return a.ExeName == b.ExeName; }},
        {"FilterM", [](S a, S b) { return a.FilterM == b.FilterM; }},
        {"FilterS", [](S a, S b) { return a.FilterS == b.FilterS; }},
        {"Init2", [](S a, S b) { return a.Init2 == b.Init2; }},
        {"Init4", [](S a, S b) { return a.Init4 == b.Init4; }},
        {"Init5", [](S a, S b) { return a.Init5 == b.Init5; }},
        {"Init6", [](S a, S b) { return a.Init6 == b.Init6; }},
        {"Init7", [](S a, S b) { return a.Init7 == b.Init7; }},
        {"InitStart", [](S a, S b) { return a.InitStart == b.InitStart; }},
        {"DelayTime", [](S a, S b) { return a.DelayTime == b.DelayTime; }},
        {"PeriodMs", [](S a, S b) { return a.PeriodMs == b.PeriodMs; }},
        {"Reconnect", [](S a, S b) { return a.Reconnect == b.Reconnect; }},
    };
    return fields;
}

class ShippedIni : public ::testing::Test {
  protected:
    void SetUp() override {
        text_ = ReadAll(ShippedIniPath());
        ASSERT_FALSE(text_.empty()) << ShippedIniPath();
    }
    std::string text_;
};

TEST_F(ShippedIni, EndsItsLinesWithCrLf) {
    EXPECT_EQ(text_.substr(text_.size() - 2), "\r\n");
    size_t bare = 0;
    for (size_t i = 0; i < text_.size(); ++i)
        bare += text_[i] == '\n' && (i == 0 || text_[i - 1] != '\r');
    EXPECT_EQ(bare, 0u) << "line ends without their CR";
}

// With its Data line set to each period, so that each period's initialisation section is read.
TEST_F(ShippedIni, ReadsAsTheDefaultsForEveryPeriod) {
    // A missing file keeps the driver's own default host name.
    EXPECT_EQ(Defaults().ExeName, "Vantrix");
    EXPECT_EQ(Load(text_), ShippedSettings());
    for (const char* period : {"4", "10", "20", "50", "100"}) {
        SCOPED_TRACE(std::string("Data=") + period);
        std::vector<std::string> lines = Lines(text_);
        for (std::string& l : lines)
            if (l == "Data=100") l = std::string("Data=") + period;
        TIniSettings expected = ShippedSettings();
        expected.PeriodMs = uint16_t(std::stoi(period));
        const TIniSettings got = Load(Join(lines));
        EXPECT_EQ(got, expected);
    }
}

// Every key line changes the settings when its value changes (no key the driver ignores, no
// misspelt one), and between them they reach every setting.
TEST_F(ShippedIni, EveryKeyLineIsReadAndEverySettingHasOne) {
    const std::vector<std::string> lines = Lines(text_);
    std::vector<bool> reached(Fields().size(), false);
    int keyLines = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!IsKeyLine(lines[i])) continue;
        ++keyLines;
        const std::string key = lines[i].substr(0, lines[i].find('='));
        // An init line only counts in the section of the period it is read for.
        std::string section;
        for (size_t j = i; j-- > 0;)
            if (!lines[j].empty() && lines[j][0] == '[') {
                section = lines[j].substr(1, lines[j].find(']') - 1);
                break;
            }
        std::vector<std::string> changed = lines;
        const uint16_t period = section == "Init 256Hz"   ? 4
                                : section == "Init 100Hz" ? 10
                                : section == "Init 50Hz"  ? 20
                                : section == "Init 20Hz"  ? 50
                                                          : 100;
        for (std::string& l : changed)
            if (l == "Data=100") l = "Data=" + std::to_string(period);
        TIniSettings before = Load(Join(changed));
        changed[i] = key + "=" +
                     (key == "VRef"                            ? "INT"
                      : key == "Enabled" || key == "Reconnect" ? "1"
                                                               : "7");
        const TIniSettings after = Load(Join(changed));
        SCOPED_TRACE("[" + section + "] " + lines[i]);
        EXPECT_NE(after, before) << "a key line the driver does not read";
        for (size_t f = 0; f < Fields().size(); ++f)
            if (!Fields()[f].second(after, before)) reached[f] = true;
    }
    EXPECT_GT(keyLines, 0);
    for (size_t f = 0; f < Fields().size(); ++f)
        EXPECT_TRUE(reached[f]) << "no line of the file sets " << Fields()[f].first;
}

}  // namespace
