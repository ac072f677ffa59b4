// Save INI on the form: with no settings file yet it writes the settings the driver runs with
// (the loaded record) where the driver reads them, and says so in the log; a file that is there
// is kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/PiraxMain.h"
#include "fakes/FakeFormControls.h"
#include "support/FormFixtures.h"

namespace {

using fakes::FakeFormControls;
using formtest::IniBeside;

TEST(FormSaveIni, WritesTheRunningSettingsWhereThereIsNoFileAndKeepsOneThatIs) {
    IniBeside ini("", false);
    const std::string path = IniFilePath();
    ASSERT_FALSE(std::filesystem::exists(path));
    FakeFormControls controls;
    TMainFrm f(controls, false);
    controls.Fire(TCtl::Button3);
    ASSERT_TRUE(std::filesystem::exists(path));
    TIniSettings saved, defaults;
    LoadSettingsFrom(path, saved);
    LoadSettingsFrom("", defaults);
    EXPECT_EQ(saved, defaults);
    ASSERT_FALSE(controls.MemoLines().empty());
    EXPECT_EQ(controls.MemoLines().back(), "Zapis INI:" + path);

    // Edited by the user: the next Save INI leaves it alone.
    std::ofstream(path, std::ios::binary) << "[Pirax]\nCOM=2\n";
    controls.Fire(TCtl::Button3);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[Pirax]\nCOM=2\n");
    EXPECT_EQ(controls.MemoLines().back(), "Zapis INI:" + path + " (jest, bez zmian)");
}

// The record written is the one read at start, not the defaults.
TEST(FormSaveIni, TheFileReadAtStartIsWhatIsSaved) {
    std::string path;
    TIniSettings loaded;
    {
        IniBeside ini("[Pirax]\nCOM=4\nZakres=3\n[Time]\nData=20\n");
        path = IniFilePath();
        LoadSettings(loaded);
        FakeFormControls controls;
        TMainFrm f(controls, false);
        std::filesystem::remove(path);  // as if it had been removed while the driver ran
        controls.Fire(TCtl::Button3);
        TIniSettings saved;
        LoadSettingsFrom(path, saved);
        EXPECT_EQ(saved, loaded);
        EXPECT_EQ(saved.ComPort, 4);
        EXPECT_EQ(saved.PeriodMs, 20);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
