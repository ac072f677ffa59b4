// LoadSettings from real files (defaults, widths, cuts, clamps, section choice, bad files), the
// settings file's place beside the executable, and SettingsToInitState.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "platform/Process.h"
#include "settings/ProfileFile.h"
#include "settings/_PiraxIni.h"

namespace fs = std::filesystem;

// GoogleTest finds PrintTo by argument-dependent lookup, so it stands in the global namespace
// beside the type and not in the unnamed namespace below. The int() casts are for the byte-wide
// fields, which a stream would otherwise write as characters.
static void PrintTo(const TIniSettings& s, std::ostream* os) {
    *os << "{ComPort " << int(s.ComPort) << ", Range " << int(s.Range) << ", ExtRef " << s.ExtRef
        << ", Enabled " << s.Enabled << ", StartExe " << int(s.StartExe) << ", ExeName \""
        << s.ExeName << "\", FilterM " << s.FilterM << ", FilterS " << s.FilterS << ", Init \""
        << s.Init2 << "\" \"" << s.Init4 << "\" \"" << s.Init5 << "\" \"" << s.Init6 << "\" \""
        << s.Init7 << "\" \"" << s.InitStart << "\", DelayTime " << s.DelayTime << ", PeriodMs "
        << s.PeriodMs << ", Reconnect " << s.Reconnect << "}";
}

static void PrintTo(const TInitState& s, std::ostream* os) {
    *os << "{StartExe " << s.StartExe << ", ExeName \"" << s.ExeName << "\", Range " << s.Range
        << ", ExtRef " << s.ExtRef << ", InitCmd";
    // The quotes make empty slots visible, so a command that landed in the wrong slot can be told
    // from a missing one.
    for (const std::string& c : s.InitCmd) *os << " \"" << c << "\"";
    *os << ", Reconnect " << s.Reconnect << "}";
}

namespace {

TIniSettings Defaults() {
    // Reconnect is not set below, so its expected value comes from the type's own initialiser;
    // cases such as ReconnectZero need that to be false.
    TIniSettings s;
    s.ComPort = 9;
    s.Range = 1;
    s.ExtRef = true;
    s.Enabled = false;
    s.StartExe = 1;
    s.ExeName = "Vantrix";
    s.FilterM = 5;
    s.FilterS = 5;
    s.Init2 = "w d1 60";
    s.Init4 = "w d4 89";
    s.Init5 = "w d1 64";
    s.Init6 = "w d1 65";
    s.Init7 = "w d1 60";
    s.InitStart = "ma";
    s.DelayTime = 15;
    s.PeriodMs = 100;
    return s;
}

// What LoadSettings must overwrite: no field may keep a value from before.
TIniSettings Dirty() {
    // Each value below differs from its counterpart in Defaults(), so a field the loader skips
    // shows up as a mismatch in EmptyFile. A new setting needs such a value here too.
    TIniSettings s;
    s.ComPort = 77;
    s.Range = 200;
    s.ExtRef = false;
    s.Enabled = true;
    s.StartExe = 99;
    s.ExeName = "old";
    s.FilterM = s.FilterS = 999;
    s.Init2 = s.Init4 = s.Init5 = s.Init6 = s.Init7 = s.InitStart = "old";
    s.DelayTime = s.PeriodMs = 1234;
    s.Reconnect = true;
    return s;
}

// Two random draws joined as decimal text keep test processes that run at the same time from
// sharing a path.
std::string UniqueSuffix() {
    std::random_device rd;
    return std::to_string(rd()) + std::to_string(rd());
}

// Each test gets its own temporary directory, removed afterwards.
class TempDirTest {
  protected:
    TempDirTest() {
        dir_ = fs::temp_directory_path() / ("pirax-settings-" + UniqueSuffix());
        fs::create_directories(dir_);
    }
    ~TempDirTest() {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Write(const std::string& bytes, const std::string& name = "Pirax.Ini") const {
        const fs::path p = dir_ / name;
        // Binary mode keeps CR, LF and zero bytes exactly as given. The stream is a temporary, so
        // it is flushed and closed at the end of this statement, before a caller can open the
        // returned path.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    TIniSettings Load(const std::string& bytes) const {
        // Starting from the dirty record makes each load prove that missing or unusable keys are
        // set to defaults and not merely left alone.
        TIniSettings s = Dirty();
        LoadSettingsFrom(Write(bytes), s);
        return s;
    }
    fs::path dir_;
};

struct LoadCase {
    // Also becomes the generated test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::string text;
    std::function<void(TIniSettings&)> change;  // applied to the defaults
};

// Prints the name alone, because the text may hold zero bytes and line ends that would garble a
// failure message.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

// TempDirTest is no GoogleTest fixture itself, so the test base comes in as a second parent.
// GoogleTest builds a new fixture object for each case, and with it a new directory.
class LoadSettingsCase : public TempDirTest, public testing::TestWithParam<LoadCase> {};

TEST_P(LoadSettingsCase, GivesTheStoredValues) {
    const LoadCase& c = GetParam();
    // A case names only what differs from the defaults. The comparison covers the whole record, so
    // a key that disturbs some other field fails as well.
    TIniSettings expected = Defaults();
    // Calling an empty std::function throws, so cases that expect plain defaults pass nullptr and
    // are skipped here.
    if (c.change) c.change(expected);
    EXPECT_EQ(Load(c.text), expected);
}

using S = TIniSettings;
// Six characters more than the 64 that ExeName keeps, so the cut is visible.
const std::string k70(70, 'x');

// An ASCII text as Notepad saves it as "Unicode": UTF-16 little-endian after its byte-order mark.
std::string NotepadUnicode(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    // Each character becomes its own byte followed by a zero high byte: '[' is written as 5B 00.
    // This holds for ASCII only.
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// The numeric cases fix an order: parse as 32 bits, cut to the field's width, then apply the range
// rule. Zakres=-1 becomes 255 and is clamped to 7, while 256 becomes 0 and stays 0. FilterM=65539
// leaves 65539 - 65536 = 3, but 65536 leaves 0, which means the default 5. COM=300 gives 300 - 256
// = 44, and Delay Time=70000 gives 4464. Text that is no number, or one too big for 32 bits, gives
// the default. Clamping before the cut would change several of these results.
INSTANTIATE_TEST_SUITE_P(
    Keys, LoadSettingsCase,
    testing::Values(
        LoadCase{"EmptyFile", "", nullptr},
        LoadCase{"ZakresAboveSeven", "[Pirax]\nZakres=9\n", [](S& s) { s.Range = 7; }},
        LoadCase{"ZakresMinusOneIsLowByte255", "[Pirax]\nZakres=-1\n", [](S& s) { s.Range = 7; }},
        LoadCase{"Zakres256IsLowByte0", "[Pirax]\nZakres=256\n", [](S& s) { s.Range = 0; }},
        LoadCase{"ZakresHex0x", "[Pirax]\nZakres=0x03\n", [](S& s) { s.Range = 3; }},
        LoadCase{"ZakresHexDollar", "[Pirax]\nZakres=$5\n", [](S& s) { s.Range = 5; }},
        LoadCase{"ZakresSeven", "[Pirax]\nZakres=7\n", [](S& s) { s.Range = 7; }},
        LoadCase{"ZakresWordIsDefault", "[Pirax]\nZakres=two\n", nullptr},
        LoadCase{"ZakresEmptyIsDefault", "[Pirax]\nZakres=\n", nullptr},
        LoadCase{"ZakresBeyond32BitsIsDefault", "[Pirax]\nZakres=2147483648\n", nullptr},
        LoadCase{"ZakresInlineCommentIsNoNumber", "[Pirax]\nZakres=3 ; range\n", nullptr},
        LoadCase{"VRefLowerCase", "[Pirax]\nVRef=ext\n", [](S& s) { s.ExtRef = false; }},
        LoadCase{"VRefEmpty", "[Pirax]\nVRef=\n", [](S& s) { s.ExtRef = false; }},
        LoadCase{"VRefOther", "[Pirax]\nVRef=INT\n", [](S& s) { s.ExtRef = false; }},
        LoadCase{"VRefQuotedBlankInside", "[Pirax]\nVRef=\"EXT \"\n",
                 [](S& s) { s.ExtRef = false; }},
        LoadCase{"VRefQuotedAndTrimmed", "[Pirax]\nVRef =  'EXT'  \n", nullptr},
        LoadCase{"StartExeTwo", "[Pirax]\nStartExe=2\n", [](S& s) { s.StartExe = 2; }},
        LoadCase{"StartExe257IsLowByte1", "[Pirax]\nStartExe=257\n", [](S& s) { s.StartExe = 1; }},
        LoadCase{"StartExeZero", "[Pirax]\nStartExe=0\n", [](S& s) { s.StartExe = 0; }},
        LoadCase{"ExeNameCutTo64", "[Pirax]\nExeName=" + k70 + "\n",
                 [](S& s) { s.ExeName = k70.substr(0, 64); }},
        LoadCase{"ExeNameEmpty", "[Pirax]\nExeName=\n", [](S& s) { s.ExeName = ""; }},
        LoadCase{"ExeNameQuotedKeepsBlanks", "[Pirax]\nExeName=\" my host \"\n",
                 [](S& s) { s.ExeName = " my host "; }},
        LoadCase{"FilterMZeroIsFive", "[Pirax]\nFilterM=0\n", nullptr},
        LoadCase{"FilterMAbove32", "[Pirax]\nFilterM=33\n", [](S& s) { s.FilterM = 32; }},
        LoadCase{"FilterMMinusOne", "[Pirax]\nFilterM=-1\n", [](S& s) { s.FilterM = 32; }},
        LoadCase{"FilterMOne", "[Pirax]\nFilterM=1\n", [](S& s) { s.FilterM = 1; }},
        LoadCase{"FilterM32", "[Pirax]\nFilterM=32\n", [](S& s) { s.FilterM = 32; }},
        LoadCase{"FilterMLow16Bits", "[Pirax]\nFilterM=65539\n", [](S& s) { s.FilterM = 3; }},
        LoadCase{"FilterMLow16BitsZero", "[Pirax]\nFilterM=65536\n", nullptr},
        LoadCase{"FilterSZeroIsFive", "[Pirax]\nFilterS=0\nFilterM=7\n",
                 [](S& s) { s.FilterM = 7; }},
        LoadCase{"FilterSAbove32", "[Pirax]\nFilterS=0xFFFF\n", [](S& s) { s.FilterS = 32; }},
        LoadCase{"FilterSTen", "[Pirax]\nFilterS=10\n", [](S& s) { s.FilterS = 10; }},
        LoadCase{"Com300IsLowByte44", "[Pirax]\nCOM=300\n", [](S& s) { s.ComPort = 44; }},
        LoadCase{"ComAllOnes", "[Pirax]\nCOM=0xFFFFFFFF\n", [](S& s) { s.ComPort = 255; }},
        LoadCase{"ComTooManyHexDigits", "[Pirax]\nCOM=0x1FFFFFFFF\n", nullptr},
        LoadCase{"ComQuotedNumber", "[Pirax]\nCOM=\"3\"\n", [](S& s) { s.ComPort = 3; }},
        LoadCase{"DelayTimeLow16Bits", "[Pirax]\nDelay Time=70000\n",
                 [](S& s) { s.DelayTime = 4464; }},
        LoadCase{"DelayTimeBlanksAroundKey", "[Pirax]\n  delay time  = 20\n",
                 [](S& s) { s.DelayTime = 20; }},
        LoadCase{"DataThirty", "[Time]\nData=30\n", [](S& s) { s.PeriodMs = 30; }},
        LoadCase{"DataLow16Bits", "[Time]\nData=65546\n", [](S& s) { s.PeriodMs = 10; }},
        LoadCase{"EnabledTwo", "[Ustawienia]\nEnabled=2\n", [](S& s) { s.Enabled = true; }},
        LoadCase{"EnabledMinusOne", "[Ustawienia]\nEnabled=-1\n", [](S& s) { s.Enabled = true; }},
        LoadCase{"EnabledZero", "[Ustawienia]\nEnabled=0x0\n", nullptr},
        LoadCase{"EnabledWordIsFalse", "[Ustawienia]\nEnabled=true\n", nullptr},
        LoadCase{"ReconnectOne", "[Ustawienia]\nReconnect=1\n", [](S& s) { s.Reconnect = true; }},
        LoadCase{"ReconnectHex", "[ustawienia]\nreconnect=0x10\n",
                 [](S& s) { s.Reconnect = true; }},
        LoadCase{"ReconnectZero", "[Ustawienia]\nReconnect=0\n", nullptr},
        LoadCase{"ReconnectWordIsFalse", "[Ustawienia]\nReconnect=yes\n", nullptr},
        LoadCase{"ReconnectInTheWrongSection", "[Pirax]\nReconnect=1\n", nullptr},
        LoadCase{"InitTextCutTo8", "[Init 10Hz]\n2=0123456789\nstart=ma mb mc\n",
                 [](S& s) {
                     // Ten digits lose their last two, while "ma mb mc" is exactly eight
                     // characters long and passes whole. With no Data key the period is 100, which
                     // is why "Init 10Hz" is the section read.
                     s.Init2 = "01234567";
                     s.InitStart = "ma mb mc";
                 }},
        LoadCase{"InitTextsEmpty", "[Init 10Hz]\n4=\n5=\n6=\n7=\nstart=\n",
                 [](S& s) { s.Init4 = s.Init5 = s.Init6 = s.Init7 = s.InitStart = ""; }},
        LoadCase{"NamesIgnoreCase",
                 "[pirax]\ncom=3\nEXENAME=h\n[USTAWIENIA]\nenabled=1\n[init 10hz]\nSTART=mb\n",
                 [](S& s) {
                     // Section and key names match in any mix of case.
                     s.ComPort = 3;
                     s.ExeName = "h";
                     s.Enabled = true;
                     s.InitStart = "mb";
                 }},
        LoadCase{"CommentedKeys", "[Pirax]\n;COM=3\n   ;Zakres=2\n", nullptr},
        LoadCase{"FirstSectionWins",
                 "[Pirax]\nCOM=3\n[Time]\nData=20\n[Pirax]\nCOM=4\nZakres=2\n[Time]\nData=50\n",
                 [](S& s) {
                     // A repeated section is not merged into the first: Zakres=2 stands only in
                     // the second [Pirax], so Range keeps its default 1 even though the first one
                     // lacks that key.
                     s.ComPort = 3;
                     s.PeriodMs = 20;
                 }},
        LoadCase{"FirstKeyWins", "[Pirax]\nCOM=3\ncom=4\n", [](S& s) { s.ComPort = 3; }},
        LoadCase{"KeysInTheWrongSection", "[Time]\nCOM=3\n[Pirax]\nData=20\nEnabled=1\n", nullptr},
        LoadCase{"BomAndCrLf",
                 "\xEF\xBB\xBF[Pirax]\r\nCOM=2\r\nExeName=Host\r\n[Time]\r\nData=20\r\n[Init "
                 "50Hz]\r\n2=w d1 61\r\n",
                 [](S& s) {
                     // The byte-order mark must be dropped for the first line to count as a
                     // section header, and the CR must not end up in ExeName. Data=20 selects
                     // "Init 50Hz", so the "2" there is used.
                     s.ComPort = 2;
                     s.ExeName = "Host";
                     s.PeriodMs = 20;
                     s.Init2 = "w d1 61";
                 }},
        LoadCase{"CrOnlyLineEnds", "[Pirax]\rCOM=2\rExeName=Host\r[Time]\rData=20\r",
                 [](S& s) {
                     s.ComPort = 2;
                     s.ExeName = "Host";
                     s.PeriodMs = 20;
                 }},
        LoadCase{"LoneCrInsideAnLfFile", "[Pirax]\nCOM=2\rZakres=3\n",
                 [](S& s) {
                     // The lone CR ends the line even though the file uses LF. Were it kept in the
                     // value, COM would be no number and fall back to 9, and Zakres would not be
                     // seen.
                     s.ComPort = 2;
                     s.Range = 3;
                 }},
        LoadCase{"Utf16WithByteOrderMark",
                 NotepadUnicode("[Pirax]\r\nCOM=4\r\nExeName=Host\r\n[Init 10Hz]\r\nstart=mb\r\n"),
                 [](S& s) {
                     // Both bytes of each character have to be decoded together; read byte by
                     // byte, the zero bytes would keep section and key names from matching.
                     s.ComPort = 4;
                     s.ExeName = "Host";
                     s.InitStart = "mb";
                 }},
        LoadCase{"FullFile",
                 "; bench "
                 "set-up\n[Ustawienia]\nEnabled=1\n[Pirax]\nCOM=3\nZakres=4\nVRef=INT\nStartExe=0\n"
                 "ExeName=/opt/rec/host\nFilterM=9\nFilterS=3\nDelay Time=30\n[Time]\nData=10\n"
                 "[Init 100Hz]\n2=w d1 62\n4=w d4 8a\n5=w d1 66\n6=w d1 67\n7=w d1 62\nstart=mb\n",
                 [](S& s) {
                     // The values follow the declaration order of TIniSettings, so moving or
                     // inserting a member there changes what this list means. Reconnect is left
                     // out and takes its initialiser. Data=10 is what selects the "Init 100Hz"
                     // texts.
                     s = {3,         4,    false,     true,      0,         "/opt/rec/host",
                          9,         3,    "w d1 62", "w d4 8a", "w d1 66", "w d1 67",
                          "w d1 62", "mb", 30,        10};
                 }}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

struct SectionCase {
    // Wider than the 16 bits that are stored, so that a case can hold a value beyond them: 65540
    // is cut to 65540 - 65536 = 4 and selects "Init 256Hz".
    uint32_t data;
    // Must begin with "Init ", since the test skips those five characters to get the expected
    // text.
    const char* section;
};

void PrintTo(const SectionCase& c, std::ostream* os) {
    *os << "Data=" << c.data;
}

class InitSectionChoice : public TempDirTest, public testing::TestWithParam<SectionCase> {};

TEST_P(InitSectionChoice, StoredPeriodSelectsTheSection) {
    const SectionCase& c = GetParam();
    EXPECT_STREQ(InitSectionName(static_cast<uint16_t>(c.data)), c.section);
    // Every section marks its own "2"; only "Init 10Hz" has a "4", and "Init 30Hz" is no choice.
    std::string text = "[Time]\nData=" + std::to_string(c.data) + "\n";
    // name + 5 skips "Init ", so [Init 50Hz] gets 2=50Hz. These markers must stay within eight
    // characters, or the loader's cut would make them differ from the expected text.
    for (const char* name :
         {"Init 256Hz", "Init 100Hz", "Init 50Hz", "Init 20Hz", "Init 10Hz", "Init 30Hz"})
        text += std::string("[") + name + "]\n2=" + (name + 5) + "\n";
    // Both sections repeat a name already written above. Neither "4" may be read, not even when
    // "Init 10Hz" is the chosen section.
    text += "[Init 10Hz]\n4=late\n[init 10HZ]\n4=also\n";
    const TIniSettings s = Load(text);
    EXPECT_EQ(s.PeriodMs, static_cast<uint16_t>(c.data));
    EXPECT_EQ(s.Init2, std::string(c.section + 5));
    // A key missing in the chosen (first) section gives its default.
    EXPECT_EQ(s.Init4, "w d4 89");
    // No section in the text has a start key, so the default is expected for each period.
    EXPECT_EQ(s.InitStart, "ma");
}

INSTANTIATE_TEST_SUITE_P(Periods, InitSectionChoice,
                         testing::Values(SectionCase{4, "Init 256Hz"},
                                         SectionCase{10, "Init 100Hz"},
                                         SectionCase{20, "Init 50Hz"}, SectionCase{50, "Init 20Hz"},
                                         SectionCase{100, "Init 10Hz"},
                                         SectionCase{30, "Init 10Hz"}, SectionCase{0, "Init 10Hz"},
                                         SectionCase{1, "Init 10Hz"},
                                         SectionCase{65540, "Init 256Hz"}),
                         [](const testing::TestParamInfo<SectionCase>& info) {
                             return "Data" + std::to_string(info.param.data);
                         });

class BadFiles : public TempDirTest, public testing::Test {
  protected:
    static std::string Garbage(std::size_t n) {
        // The fixed seed gives the same bytes on every run with a given standard library, so a
        // failure can be repeated.
        std::mt19937 gen(20020);
        std::uniform_int_distribution<int> byte(0, 255);
        std::string s(n, '\0');
        for (char& c : s) c = static_cast<char>(byte(gen));
        return s;
    }
};

TEST_F(BadFiles, MissingOrUnreadableGiveDefaults) {
    // Three ways to have no file: a name that does not exist, a directory in place of a file, and
    // an empty path.
    for (const std::string& path : {(dir_ / "none.ini").string(), dir_.string(), std::string()}) {
        SCOPED_TRACE(path);
        TIniSettings s = Dirty();
        LoadSettingsFrom(path, s);
        EXPECT_EQ(s, Defaults());
    }
}

TEST_F(BadFiles, NoReadPermissionGivesDefaults) {
    const std::string path = Write("[Pirax]\nCOM=3\n");
    // The fixture can still delete the file afterwards, since on POSIX removal needs rights on the
    // directory and not on the file.
    fs::permissions(path, fs::perms::none);
    // Some accounts, such as root, can open the file in spite of its mode. Trying to open it shows
    // whether the case can be tested at all.
    if (std::ifstream(path).is_open()) GTEST_SKIP() << "running with rights that read any file";
    TIniSettings s = Dirty();
    LoadSettingsFrom(path, s);
    EXPECT_EQ(s, Defaults());
}

TEST_F(BadFiles, BinaryGarbageGivesDefaults) {
    EXPECT_EQ(Load(Garbage(1 << 16)), Defaults());
}

TEST_F(BadFiles, LinesAfterGarbageStillCount) {
    TIniSettings expected = Defaults();
    expected.ComPort = 3;
    // The leading line end closes the last garbage line; without it [Pirax] would be the tail of
    // that line and no header.
    EXPECT_EQ(Load(Garbage(4096) + "\n[Pirax]\nCOM=3\n"), expected);
}

class SettingsFilePlace : public testing::Test {
  protected:
    // The file name is shared by the whole process, so it is put back here, which also happens
    // when an ASSERT leaves a test early.
    ~SettingsFilePlace() override { SetIniFileName("Pirax.Ini"); }
};

TEST_F(SettingsFilePlace, BesideTheExecutable) {
    EXPECT_EQ(IniFileName(), "Pirax.Ini");
    const fs::path exe = platform::ExecutablePath();
    ASSERT_FALSE(exe.empty());
    // Comparing as fs::path goes element by element, so a doubled separator in the text makes no
    // difference.
    EXPECT_EQ(fs::path(IniFilePath()), exe.parent_path() / "Pirax.Ini");
    // Checked only when the environment names the folder. fs::equivalent asks whether both paths
    // lead to the same directory, so a symbolic link or another spelling still passes.
    if (const char* bin = std::getenv("PIRAX_BIN")) {
        EXPECT_TRUE(fs::equivalent(exe.parent_path(), bin));
    }

    // Only the name changes; the folder must still be the executable's.
    SetIniFileName("Pirax1.Ini");
    EXPECT_EQ(IniFileName(), "Pirax1.Ini");
    EXPECT_EQ(fs::path(IniFilePath()), exe.parent_path() / "Pirax1.Ini");
}

TEST_F(SettingsFilePlace, LoadSettingsReadsTheFileBesideTheExecutable) {
    // A name of its own, so no program's real settings file is touched.
    const std::string name = "settings-test-" + UniqueSuffix() + ".Ini";
    // The test needs write access to the executable's folder.
    const fs::path path = fs::path(platform::ExecutablePath()).parent_path() / name;
    std::ofstream(path, std::ios::binary) << "[Pirax]\nCOM=4\n[Time]\nData=50\n";
    SetIniFileName(name);
    TIniSettings s = Dirty();
    LoadSettings(s);
    // Removed before the comparison, as this file lies outside the temporary directories that a
    // fixture clears.
    fs::remove(path);
    TIniSettings expected = Defaults();
    expected.ComPort = 4;
    expected.PeriodMs = 50;
    EXPECT_EQ(s, expected);
}

TEST(SettingsToInitState, FromTheDefaults) {
    TInitState expected;
    expected.StartExe = true;
    expected.ExeName = "Vantrix";
    expected.Range = 1;
    expected.ExtRef = true;
    // Slot n - 1 holds the text of key n, so Init2 is in slot 1 and Init7 in slot 6. Slots 0 and 2
    // have no setting and stay empty, and slot 7 holds InitStart.
    expected.InitCmd = {"", "w d1 60", "", "w d4 89", "w d1 64", "w d1 65", "w d1 60", "ma"};

    TIniSettings settings;
    LoadSettingsFrom("", settings);
    // An ASSERT, because the expected state below means nothing unless the record really holds the
    // defaults.
    ASSERT_EQ(settings, Defaults());
    TInitState state;
    SettingsToInitState(settings, state);
    EXPECT_EQ(state, expected);
}

TEST(SettingsToInitState, LaunchOnlyForExactlyOneAndRangeClamped) {
    struct Case {
        uint8_t startExe;
        bool launch;
        uint8_t range;
        int32_t stateRange;
        bool extRef;
    };
    // The settings record is filled by hand here, so values the loader would have clamped arrive
    // as they are: ranges 8 and 255 must both become 7. Of the StartExe values only 1 launches; 2
    // and 255 do not, though they are non-zero.
    const Case cases[] = {
        {0, false, 0, 0, false},
        {1, true, 7, 7, true},
        {2, false, 8, 7, false},
        {255, false, 255, 7, true},
    };
    for (const Case& c : cases) {
        // Cast to int because a uint8_t would be traced as a character.
        SCOPED_TRACE(int(c.startExe));
        TIniSettings settings = Defaults();
        settings.StartExe = c.startExe;
        settings.Range = c.range;
        settings.ExtRef = c.extRef;
        settings.ExeName = "rec";
        settings.Init2 = "a";
        settings.Init4 = "b";
        settings.Init5 = "c";
        settings.Init6 = "d";
        settings.Init7 = "e";
        settings.InitStart = "f";
        TInitState state;
        // Fills all slots beforehand, so the test fails if slots 0 and 2 are left alone and not
        // cleared.
        state.InitCmd.fill("stale");
        SettingsToInitState(settings, state);
        EXPECT_EQ(state.StartExe, c.launch);
        EXPECT_EQ(state.Range, c.stateRange);
        EXPECT_EQ(state.ExtRef, c.extRef);
        EXPECT_EQ(state.ExeName, "rec");
        // The extra parentheses around the array keep the macro from taking the commas in the
        // braces as argument separators.
        EXPECT_EQ(state.InitCmd,
                  (std::array<std::string, 8>{"", "a", "", "b", "c", "d", "e", "f"}));
    }
}

TEST(SettingsToInitState, ReconnectIsHandedOn) {
    for (bool reconnect : {false, true}) {
        TIniSettings settings = Defaults();
        settings.Reconnect = reconnect;
        TInitState state;
        // Starts from the opposite value, so a conversion that leaves the field alone fails in
        // both rounds.
        state.Reconnect = !reconnect;
        SettingsToInitState(settings, state);
        EXPECT_EQ(state.Reconnect, reconnect);
    }
}

}  // namespace
