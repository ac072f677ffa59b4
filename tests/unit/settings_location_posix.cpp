// The user's folders on POSIX, from the environment: XDG_CONFIG_HOME when it is absolute, else
// ~/.config; the documents folder when there is one, else home. Each case sets the variables
// and puts them back (a test program's cases run one at a time, each in its own process).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/Process.h"
#include "platform/UserFolders.h"
#include "settings/SettingsLocation.h"
#include "support/Names.h"

namespace fs = std::filesystem;

namespace {

// Sets (or with nullopt unsets) a variable for the scope.
class EnvVar {
  public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SettingsLocationPosix, UserConfigFolderFromTheEnvironment) {
    struct Case {
        const char* name;
        std::optional<std::string> xdg, home;
        std::string expected;
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME set", "/srv/u/cfg", "/home/u", "/srv/u/cfg"},
        {"XDG_CONFIG_HOME unset", std::nullopt, "/home/u", "/home/u/.config"},
        {"XDG_CONFIG_HOME empty", "", "/home/u", "/home/u/.config"},
        {"XDG_CONFIG_HOME relative is ignored", "cfg", "/home/u", "/home/u/.config"},
        {"no home, no XDG_CONFIG_HOME", std::nullopt, std::nullopt, ""},
        {"no home, XDG_CONFIG_HOME set", "/srv/u/cfg", std::nullopt, "/srv/u/cfg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
        EnvVar home("HOME", c.home);
        EXPECT_EQ(platform::UserConfigFolder(), c.expected);
    }
}

// The whole rule as the installed driver meets it: the user's folder from the environment.
TEST(SettingsLocationPosix, InstalledProgramReadsFromXdgConfigHomeElseDotConfig) {
    const fs::path root = fs::temp_directory_path() / testsupport::UniqueName("settings_xdg");
    fs::create_directories(root / "usr/bin");
    fs::create_directories(root / "usr/share/pirax");
    const std::string exe = (root / "usr/bin/Pirax_1").string();
    {
        EnvVar xdg("XDG_CONFIG_HOME", (root / "cfg").string());
        EXPECT_EQ(fs::path(SettingsFilePathFor(exe, "Pirax1.Ini", platform::UserConfigFolder())),
                  root / "cfg/pirax/Pirax1.Ini");
    }
    {
        EnvVar xdg("XDG_CONFIG_HOME", std::nullopt);
        EnvVar home("HOME", (root / "home").string());
        EXPECT_EQ(fs::path(SettingsFilePathFor(exe, "Pirax1.Ini", platform::UserConfigFolder())),
                  root / "home/.config/pirax/Pirax1.Ini");
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

TEST(SettingsLocationPosix, DocumentsFolderWhenThereIsOneElseHome) {
    const fs::path home = fs::temp_directory_path() / testsupport::UniqueName("settings_docs");
    fs::create_directories(home);
    // No user-dirs configuration of this home: xdg-user-dir, where installed, names home.
    EnvVar config("XDG_CONFIG_HOME", (home / ".config").string());
    EnvVar h("HOME", home.string());
    EXPECT_EQ(fs::path(platform::UserDocumentsFolder()), home);
    fs::create_directories(home / "Documents");
    EXPECT_EQ(fs::path(platform::UserDocumentsFolder()), home / "Documents");
    // The desktop's own name for it wins over ~/Documents.
    fs::create_directories(home / ".config");
    fs::create_directories(home / "Dokumenty");
    std::ofstream(home / ".config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumenty\"\n";
    ASSERT_FALSE(platform::FindExecutable("xdg-user-dir").empty()) << "tools/deps.sh installs it";
    EXPECT_EQ(fs::path(platform::UserDocumentsFolder()), home / "Dokumenty");
    {
        EnvVar none("HOME", std::nullopt);
        EXPECT_EQ(platform::UserDocumentsFolder(), "");
    }
    std::error_code ec;
    fs::remove_all(home, ec);
}

}  // namespace
