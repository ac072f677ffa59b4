// Where the driver finds its settings file, as the programs themselves tell and use it: beside
// the program in a copied folder; in the user's configuration folder when the program runs from
// an installed prefix (bin/ with share/pirax/ beside it), $XDG_CONFIG_HOME/pirax/ else
// ~/.config/pirax/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/PiraxMain.h"
#include "support/Child.h"
#include "support/DriverRun.h"
#include "support/Names.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class Layout {
  public:
    Layout() : root_(fs::temp_directory_path() / testsupport::UniqueName("pirax_place")) {
        fs::create_directories(root_);
    }
    ~Layout() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    const fs::path& Root() const { return root_; }
    // The build's program copied to <root>/<folder>/<name>; with installed, share/pirax/ is made
    // beside the folder.
    std::string Program(const std::string& folder, const std::string& name, bool installed) {
        fs::create_directories(root_ / folder);
        if (installed) fs::create_directories((root_ / folder).parent_path() / "share/pirax");
        const fs::path exe = root_ / folder / name;
        fs::copy_file(fs::path(testsupport::BinDir()) / name, exe,
                      fs::copy_options::overwrite_existing);
        return exe.string();
    }

  private:
    fs::path root_;
};

std::map<std::string, std::string> Env(const fs::path& home, const std::string& xdg) {
    return {{"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"QT_QPA_PLATFORM", ""},
            {"HOME", home.string()},
            {"XDG_CONFIG_HOME", xdg}};
}

TEST(AppSettingsPlace, VersionNamesTheFileOfTheLayout) {
    struct Case {
        const char* name;
        const char* folder;
        bool installed, withXdg;
        const char* expected;  // under the root
    };
    const Case cases[] = {
        {"copied folder", "lab/pirax", false, true, "lab/pirax/"},
        {"installed, XDG_CONFIG_HOME set", "opt/pirax/usr/bin", true, true, "cfg/pirax/"},
        {"installed, XDG_CONFIG_HOME empty", "opt/pirax/usr/bin", true, false,
         "home/.config/pirax/"},
    };
    for (const char* program : {"Pirax", "Pirax_1"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program) + ", " + c.name);
            Layout l;
            const std::string exe = l.Program(c.folder, program, c.installed);
            const std::string ini = std::string(program) == "Pirax" ? "Pirax.Ini" : "Pirax1.Ini";
            testsupport::Child asked(
                {exe, "--version"},
                Env(l.Root() / "home", c.withXdg ? (l.Root() / "cfg").string() : ""),
                l.Root().string(), (l.Root() / "out.txt").string());
            ASSERT_TRUE(asked.WaitExit(10s));
            EXPECT_EQ(asked.ExitCode(), 0);
            const std::string line = SettingsPathLine((l.Root() / c.expected / ini).string());
            const std::string out = asked.Output();
            ASSERT_GE(out.size(), line.size()) << out;
            EXPECT_EQ(out.substr(out.size() - line.size()), line) << out;
            // Asking creates nothing: the folder comes with Save INI.
            EXPECT_FALSE(fs::exists(l.Root() / "cfg")) << out;
            EXPECT_FALSE(fs::exists(l.Root() / "home/.config")) << out;
        }
    }
}

// The installed driver runs with the user's file and not with one beside it: its port is the
// user's COM5, not the COM3 beside the program nor the default COM9.
TEST(AppSettingsPlace, InstalledDriverRunsWithTheUsersFile) {
    Layout l;
    const std::string exe = l.Program("usr/bin", "Pirax", true);
    fs::create_directories(l.Root() / "cfg/pirax");
    std::ofstream(l.Root() / "cfg/pirax/Pirax.Ini") << "[Pirax]\nCOM=5\nStartExe=0\n";
    std::ofstream(l.Root() / "usr/bin/Pirax.Ini") << "[Pirax]\nCOM=3\nStartExe=0\n";
    std::map<std::string, std::string> env = Env(l.Root() / "home", (l.Root() / "cfg").string());
    for (const char* port : {"PIRAX_COM3", "PIRAX_COM5", "PIRAX_COM9"})
        env[port] = (l.Root() / "no-such-port").string();
    testsupport::DriverRun driver(exe, l.Root().string(), (l.Root() / "driver.txt").string(), env);
    ASSERT_TRUE(driver.Up()) << driver.Output();
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return driver.Log().find("Inicjacja:COM") != std::string::npos; }, 20s))
        << driver.Output();
    const std::string log = driver.Log();
    EXPECT_NE(log.find("Inicjacja:COM5"), std::string::npos) << log;
    EXPECT_TRUE(driver.Stop(30s));
}

}  // namespace
