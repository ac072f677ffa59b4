// Where the settings file lives: beside the program in a build tree or a copied folder; in the
// user's configuration folder for a program run from an installed prefix (bin/ with
// share/pirax/ beside it, wherever the prefix is). Save INI writes the file there, creating the
// folder, and keeps a file the user already has.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings/SettingsLocation.h"
#include "settings/_PiraxIni.h"
#include "support/Names.h"

namespace fs = std::filesystem;

namespace {

class Scratch {
  public:
    Scratch() : root_(fs::temp_directory_path() / testsupport::UniqueName("settings_location")) {
        fs::create_directories(root_);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& Root() const { return root_; }
    // Makes the folders of path (relative to the root) and returns its full path.
    fs::path Folder(const std::string& rel) const {
        fs::create_directories(root_ / rel);
        return root_ / rel;
    }

  private:
    fs::path root_;
};

struct LocationCase {
    const char* name;
    std::vector<const char*> folders;  // made under the root before the lookup
    const char* exe;                   // the program, under the root
    bool withUserFolder;               // the system names a user configuration folder
    bool installed;                    // the layout marks an installed program
    const char* expected;              // under the root, or "user:" and under the user folder
};

TEST(SettingsLocation, BesideTheProgramUnlessItRunsFromAnInstalledPrefix) {
    const LocationCase cases[] = {
        {"build tree", {"build/bin"}, "build/bin/Pirax", true, false, "build/bin/Pirax.Ini"},
        {"copied folder", {"lab/pirax"}, "lab/pirax/Pirax", true, false, "lab/pirax/Pirax.Ini"},
        {"bin/ without share/pirax/",
         {"opt/bin", "opt/share/other"},
         "opt/bin/Pirax",
         true,
         false,
         "opt/bin/Pirax.Ini"},
        {"share/pirax/ beside a folder not named bin",
         {"opt/sbin", "opt/share/pirax"},
         "opt/sbin/Pirax",
         true,
         false,
         "opt/sbin/Pirax.Ini"},
        {"installed prefix",
         {"usr/bin", "usr/share/pirax"},
         "usr/bin/Pirax",
         true,
         true,
         "user:pirax/Pirax.Ini"},
        {"package unpacked into any folder",
         {"x/deb/usr/bin", "x/deb/usr/share/pirax"},
         "x/deb/usr/bin/Pirax",
         true,
         true,
         "user:pirax/Pirax.Ini"},
        {"installed, the system names no user folder (Windows)",
         {"usr/bin", "usr/share/pirax"},
         "usr/bin/Pirax",
         false,
         true,
         "usr/bin/Pirax.Ini"},
    };
    for (const LocationCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        for (const char* f : c.folders) s.Folder(f);
        const fs::path user = s.Root() / "home/.config";
        const std::string exe = (s.Root() / c.exe).string();
        const std::string got =
            SettingsFilePathFor(exe, "Pirax.Ini", c.withUserFolder ? user.string() : "");
        const std::string expected = c.expected;
        const fs::path want =
            expected.rfind("user:", 0) == 0 ? user / expected.substr(5) : s.Root() / expected;
        EXPECT_EQ(fs::path(got), want);
        EXPECT_EQ(RunsFromInstalledPrefix(exe), c.installed);
    }
}

TEST(SettingsLocation, SecondInstanceAndUnknownProgram) {
    Scratch s;
    s.Folder("usr/bin");
    s.Folder("usr/share/pirax");
    EXPECT_EQ(fs::path(SettingsFilePathFor((s.Root() / "usr/bin/Pirax_1").string(), "Pirax1.Ini",
                                           "/home/u/.config")),
              fs::path("/home/u/.config/pirax/Pirax1.Ini"));
    // A share/pirax that is a file marks nothing.
    Scratch f;
    f.Folder("usr/bin");
    f.Folder("usr/share");
    std::ofstream(f.Root() / "usr/share/pirax") << "x";
    EXPECT_FALSE(RunsFromInstalledPrefix((f.Root() / "usr/bin/Pirax").string()));
    EXPECT_EQ(SettingsFilePathFor("", "Pirax.Ini", "/home/u/.config"), "");
    EXPECT_FALSE(RunsFromInstalledPrefix(""));
}

// What Save INI writes reads back as the record it came from.
TEST(SettingsLocation, SavedTextReadsBackAsTheSameSettings) {
    TIniSettings defaults;
    Scratch s;
    LoadSettingsFrom((s.Root() / "none.ini").string(), defaults);
    TIniSettings other = defaults;
    other.ComPort = 3;
    other.Range = 7;
    other.ExtRef = false;
    other.Enabled = true;
    other.Reconnect = true;
    other.StartExe = 0;
    other.ExeName = "pirax-host";
    other.FilterM = 32;
    other.FilterS = 1;
    other.DelayTime = 0;
    other.PeriodMs = 20;
    other.Init2 = "w d1 61";
    other.InitStart = "mb";
    int n = 0;
    for (const TIniSettings& settings : {defaults, other}) {
        const fs::path file = s.Root() / ("saved" + std::to_string(n++) + ".ini");
        std::ofstream(file, std::ios::binary) << SettingsIniText(settings);
        TIniSettings read;
        LoadSettingsFrom(file.string(), read);
        EXPECT_EQ(read, settings) << SettingsIniText(settings);
    }
    EXPECT_NE(SettingsIniText(other).find("[Init 50Hz]"), std::string::npos);
}

TEST(SettingsLocation, SaveIniCreatesTheUserFolderAndKeepsAnExistingFile) {
    Scratch s;
    TIniSettings settings;
    LoadSettingsFrom("", settings);
    settings.ComPort = 4;
    const fs::path file = s.Root() / "home/.config/pirax/Pirax.Ini";
    std::string error;
    ASSERT_EQ(SaveSettingsFile(file.string(), settings, error), TSettingsSave::Written) << error;
    EXPECT_TRUE(fs::is_directory(file.parent_path()));
    TIniSettings read;
    LoadSettingsFrom(file.string(), read);
    EXPECT_EQ(read.ComPort, 4);

    // The user's file is theirs: a second Save INI leaves it as it is.
    std::ofstream(file, std::ios::binary) << "[Pirax]\nCOM=2\n; mine\n";
    settings.ComPort = 6;
    EXPECT_EQ(SaveSettingsFile(file.string(), settings, error), TSettingsSave::Kept);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[Pirax]\nCOM=2\n; mine\n");
}

TEST(SettingsLocation, SaveIniFailsWhereNoFolderCanBeMade) {
    Scratch s;
    std::ofstream(s.Root() / "config") << "a file where the folder should be";
    TIniSettings settings;
    std::string error;
    EXPECT_EQ(SaveSettingsFile((s.Root() / "config/pirax/Pirax.Ini").string(), settings, error),
              TSettingsSave::Failed);
    EXPECT_NE(error.find("config"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(s.Root() / "config/pirax"));
    error.clear();
    EXPECT_EQ(SaveSettingsFile("", settings, error), TSettingsSave::Failed);
    EXPECT_FALSE(error.empty());
}

}  // namespace
