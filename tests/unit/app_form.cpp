// The form's logic (TMainFrm) on the fake control set, and its display texts as pure functions:
// what the form asks of its controls whatever toolkit builds them. The control sets' own tests
// (tests/gui, tests/win32) check what only their widgets can get wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/FormDesign.h"
#include "app/PiraxMain.h"
#include "fakes/FakeFormControls.h"
#include "support/Backend.h"
#include "support/FormCases.h"
#include "support/FormFixtures.h"
#include "support/FormPeer.h"

namespace {

using fakes::FakeFormControls;
using formtest::CommandLine;
using formtest::IniBeside;
using formtest::TestBlock;
using Peer = TMainFrmTestPeer;

// ---- Display texts ----

struct CaptionCase {
    const char* exe;
    const char* firstArg;
    const char* caption;
};

TEST(MainCaption, FileNameVersionAndDiagnosticSwitch) {
    // The extension goes only when the fourth character from the end is a dot: "Test.exe" loses
    // ".exe", while "Pir.ax" ends in "r.ax" and stays whole. The switch must be exactly "D", with
    // no other case, prefix or blank.
    const CaptionCase cases[] = {
        {"Pirax", "", "Pirax v3.12s"},
        {"Pirax_1", "", "Pirax_1 v3.12s"},
        {"Pirax", "D", "Pirax v3.12s /D"},
        {"Pirax_1", "D", "Pirax_1 v3.12s /D"},
        {"Test.exe", "", "Test v3.12s"},
        {"Pirax.exe", "D", "Pirax v3.12s /D"},
        {"Pirax.bin", "", "Pirax v3.12s"},            // any dot and three characters
        {"Pirax.tar.gz", "", "Pirax.tar.gz v3.12s"},  // ".gz" is not three characters
        {"Pir.ax", "", "Pir.ax v3.12s"},
        {"Pirax", "d", "Pirax v3.12s"},
        {"Pirax", "/D", "Pirax v3.12s"},
        {"Pirax", "DD", "Pirax v3.12s"},
        {"Pirax", " D", "Pirax v3.12s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainCaption(c.exe, c.firstArg), c.caption) << c.exe << " [" << c.firstArg << "]";
}

// The rule the Win32 window follows; its tests check the same table on the real executable.
TEST(LiteralMainCaption, TheFileNamesLastFourCharactersDropped) {
    for (const auto& c : formcases::FileCaptionCases()) {
        // Here args leaves out the program's name, so the first argument is at index 0, unlike the
        // argv lists further down.
        const std::string first = c.args.empty() ? "" : c.args[0];
        EXPECT_EQ(LiteralMainCaption(c.file, first), c.caption) << c.file << " [" << first << "]";
    }
    // Nothing is left of the name, so the caption starts with the blank before the version.
    EXPECT_EQ(LiteralMainCaption("abc", ""), " v3.12s") << "shorter than four characters";
}

struct StatusCase {
    // Bits 0 to 2 are the range code and bit 3 means unipolar. 0x0C is 1100 in binary: range 4,
    // unipolar. The upper four bits do not matter, as 0xF3 shows with range 3, bipolar.
    uint8_t byte1;
    // 0x46 reads as the external reference. 0x47 and 0xC6 each differ from it in one bit and read
    // as internal.
    uint8_t byte5;
    const char* gain;
    const char* vref;
    const char* polarity;
    uint8_t gainCode, extRef, unipolar;
};

TEST(StatusTexts, DecodesRangeReferenceAndPolarity) {
    const StatusCase cases[] = {
        {0x87, 0x46, "2560mV  (Zakres 7)", "1  (EXT)", "0  (bipolar)", 7, 1, 0},
        {0x08, 0x00, "20mV  (Zakres 0)", "0  (INT)", "1  (unipolar)", 0, 0, 1},
        {0x01, 0x46, "40mV  (Zakres 1)", "1  (EXT)", "0  (bipolar)", 1, 1, 0},
        {0xF3, 0x47, "160mV  (Zakres 3)", "0  (INT)", "0  (bipolar)", 3, 0, 0},
        {0x0C, 0xC6, "320mV  (Zakres 4)", "0  (INT)", "1  (unipolar)", 4, 0, 1},
    };
    for (const auto& c : cases) {
        // Bytes 0, 2, 3 and 4 carry other settings; they must not matter.
        TRegImage image{0xA5000055u | (uint32_t(c.byte1) << 8), uint16_t(0x5A | (c.byte5 << 8))};
        // Byte 1 sits in bits 8 to 15 of the first word and byte 5 in the upper half of the
        // second. The first case gives 0xA5008755 and 0x465A.
        const TStatusTexts t = StatusTexts(image);
        SCOPED_TRACE(testing::Message() << std::hex << int(c.byte1) << "/" << int(c.byte5));
        // Mode, channel, power-down and word length are the same in every case, although the bytes
        // around the two decoded ones are not zero.
        EXPECT_EQ(t.Mode, "normal mode");
        EXPECT_EQ(t.Gain, c.gain);
        EXPECT_EQ(t.Channel, "0");
        EXPECT_EQ(t.PowerDown, "normal");
        EXPECT_EQ(t.WordLength, "24-bit");
        EXPECT_EQ(t.VRef, c.vref);
        EXPECT_EQ(t.Polarity, c.polarity);
        EXPECT_EQ(t.GainCode, c.gainCode);
        EXPECT_EQ(t.ExtRef, c.extRef);
        EXPECT_EQ(t.Unipolar, c.unipolar);
    }
}

TEST(StatusTexts, EveryRangeCodeHasItsFullScale) {
    // The full scale doubles with each code: 20 mV shifted left by the code, so code 7 gives 20 *
    // 128 = 2560.
    const char* gains[] = {"20", "40", "80", "160", "320", "640", "1280", "2560"};
    for (uint32_t code = 0; code < 8; ++code)
        EXPECT_EQ(StatusTexts(TRegImage{code << 8, 0}).Gain,
                  std::string(gains[code]) + "mV  (Zakres " + std::to_string(code) + ")");
}

TEST(BinaryDigits24, MostSignificantFirstLeadingZerosKept) {
    const struct {
        // The result has 24 digits for every input. 0xFF800000 has bits 23 to 31 set, and only bit
        // 23 shows, as the leading 1.
        uint32_t code;
        const char* digits;
    } cases[] = {
        {(1u << 23) | 1u, "100000000000000000000001"},
        {5, "000000000000000000000101"},
        {0, "000000000000000000000000"},
        {0xFFFFFF, "111111111111111111111111"},
        {0xFF800000u, "100000000000000000000000"},  // bits above 23 ignored
        {0x123456, "000100100011010001010110"},
    };
    for (const auto& c : cases) EXPECT_EQ(BinaryDigits24(c.code), c.digits) << c.code;
}

TEST(MilliVoltText, TwoDecimalsPointAndUnit) {
    const struct {
        // A value that rounds to zero loses its minus sign: -0.004 gives "0.00", while -0.005001
        // rounds away from zero and keeps it. Rounding may also add a digit, as 99999.999 does.
        double value;
        const char* text;
    } cases[] = {
        {1234.5678, "1234.57 mV"},   {0.0, "0.00 mV"},         {-0.0, "0.00 mV"},
        {-12.345, "-12.35 mV"},      {-0.004, "0.00 mV"},      {-0.005001, "-0.01 mV"},
        {2560.0, "2560.00 mV"},      {-2560.0, "-2560.00 mV"}, {0.126, "0.13 mV"},
        {99999.999, "100000.00 mV"},
    };
    for (const auto& c : cases) EXPECT_EQ(MilliVoltText(c.value), c.text) << c.value;
}

TEST(InputText, OffWhenTheInputsBitIsSet) {
    const struct {
        // Bit 2 (value 4) switches input A's text and bit 3 (value 8) input B's. The other bits
        // have no effect: 3 leaves both on, and -1, with all bits set, turns both off.
        int32_t word;
        const char* a;
        const char* b;
    } cases[] = {
        {0, "on", "on"},     {4, "off", "on"}, {8, "on", "off"},   {12, "off", "off"},
        {255, "off", "off"}, {3, "on", "on"},  {-1, "off", "off"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InputText(c.word, kInputAMask), c.a) << c.word;
        EXPECT_EQ(InputText(c.word, kInputBMask), c.b) << c.word;
    }
}

TEST(Button1TraceText, ValueInFiveCharactersAndResult) {
    // The value is padded on the left to five characters with one decimal, so 1.26 gives two
    // blanks and "1.3". Longer values widen the text and are not cut.
    EXPECT_EQ(Button1TraceText(1.26, 3), "Data:  1.3 Cnt:3");
    EXPECT_EQ(Button1TraceText(-12.34, 0), "Data:-12.3 Cnt:0");
    EXPECT_EQ(Button1TraceText(1234.56, 1023), "Data:1234.6 Cnt:1023");  // wider than 5
    // Negative results are printed as they are, with no text of their own.
    EXPECT_EQ(Button1TraceText(0.0, -1), "Data:  0.0 Cnt:-1");
    EXPECT_EQ(Button1TraceText(0.0, -2), "Data:  0.0 Cnt:-2");
}

TEST(LogDisplayPictures, ControlCharactersBecomePicturesOnOneLine) {
    const struct {
        // A carriage return becomes U+21B5. The other replaced codes below 0x20 become U+2400 plus
        // the code, so 0x1B gives U+241B, and 0x7F becomes U+2421. The tab and ordinary letters
        // pass unchanged. The string with a zero inside needs its length given, or it would end at
        // the zero.
        std::u16string raw, shown;
    } cases[] = {
        {u"OutOrder: w d2 86\r", u"OutOrder: w d2 86\u21B5"},
        {u"a\nb", u"a\u240Ab"},
        {std::u16string(u"x\0y", 3), u"x\u2400y"},
        {u"\x1b[0m\x7f", u"\u241b[0m\u2421"},
        {u"tab\there", u"tab\there"},
        {u"\u0160\u0105", u"\u0160\u0105"},
        {u"", u""},
    };
    for (const auto& c : cases) EXPECT_TRUE(LogDisplayPictures(c.raw) == c.shown);
}

// ---- The form as FormCreate leaves it (no acquisition thread here) ----

TEST(Form, CaptionFromTheProgramsNameByTheControlSetsRuleAndTheFirstArgument) {
    IniBeside ini;
    // This test program's own name: "app_unit_tests" here, "app_unit_tests.exe" on Windows.
    const std::string name = std::filesystem::path(platform::ExecutablePath()).filename().string();
    // The stems below are worked out from this name, so a renamed test program has to stop here.
    ASSERT_EQ(name, BackendIsWindows() ? "app_unit_tests.exe" : "app_unit_tests");
    // DropLastFour cuts four characters whatever they are: "app_unit_tests" loses "ests" and
    // leaves "app_unit_t". On Windows those four are ".exe", so both rules agree.
    const struct {
        TCaptionRule rule;
        const char* stem;
    } rules[] = {
        {TCaptionRule::DropExtension, "app_unit_tests"},
        {TCaptionRule::DropLastFour, BackendIsWindows() ? "app_unit_tests" : "app_unit_t"},
    };
    // Only argv[1] counts: a "D" in second place does not add the switch, and arguments after a
    // leading "D" do not remove it.
    const struct {
        std::vector<std::string> argv;
        bool slashD;
    } cases[] = {
        {{"prog"}, false},      {{"prog", "D"}, true},   {{"prog", "D", "x"}, true},
        {{"prog", "d"}, false}, {{"prog", "/D"}, false}, {{"prog", "x", "D"}, false},
        {{"prog", ""}, false},
    };
    for (const auto& r : rules) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.argv));
            // The arguments must be in place before the form is built, because its constructor
            // sets the caption.
            CommandLine args(c.argv);
            FakeFormControls controls(r.rule);
            // The false builds the form without an acquisition thread. The controls are declared
            // first so that they outlive the form, whose destructor still writes to them.
            TMainFrm f(controls, false);
            EXPECT_EQ(controls.Caption(),
                      std::string(r.stem) + " v3.12s" + (c.slashD ? " /D" : ""));
            // The caption is set once, already complete, and not first without the switch and then
            // again with it.
            EXPECT_EQ(controls.CallsOf("SetCaption", TCtl::MainFrm).size(), 1u);
        }
    }
}

TEST(Form, ClientWidthFollowsEnabled) {
    for (const auto& c : formcases::kWidthCases) {
        SCOPED_TRACE(c.ini ? c.ini : "(no file)");
        // The second argument tells a missing file from an empty one, which the text alone could
        // not.
        IniBeside ini(c.ini ? c.ini : "", c.ini != nullptr);
        FakeFormControls controls;
        TMainFrm f(controls, false);
        EXPECT_EQ(controls.ClientWidth(), c.width);
        // The wide window is the control set's own: the form only ever narrows it.
        const auto widths = controls.CallsOf("SetClientWidth", TCtl::MainFrm);
        // The width alone would not show a needless call, so the recorded calls are compared too:
        // one with 205, or none.
        EXPECT_EQ(widths,
                  c.width == 205 ? std::vector<std::string>{"205"} : std::vector<std::string>{});
    }
}

struct EditCase {
    // Null stands for no file.
    const char* ini;
    const char* edits[8];  // Edit1, 2, 3, 4, 5, 7, 8, 9
    uint8_t gain, vref;
};

TEST(Form, ControlEditsShowTheStartValues) {
    // The reference text is compared with its case: "ext" does not match and gives internal, while
    // a missing entry gives external. A range of 9 is limited to 7. Edit5 keeps its design text
    // because the form does not write it.
    const EditCase cases[] = {
        {nullptr, {"1", "1", "0", "0", "Edit5", "1 (EXT)", "0", "0"}, 1, 1},
        {"[Pirax]\nVRef=INT\n", {"1", "1", "0", "0", "Edit5", "0 (INT)", "0", "0"}, 1, 0},
        {"[Pirax]\nVRef=ext\nZakres=3\n", {"1", "3", "0", "0", "Edit5", "0 (INT)", "0", "0"}, 3, 0},
        {"[Pirax]\nZakres=9\n", {"1", "7", "0", "0", "Edit5", "1 (EXT)", "0", "0"}, 7, 1},
        {"[Pirax]\nZakres=0\nCOM=3\n", {"1", "0", "0", "0", "Edit5", "1 (EXT)", "0", "0"}, 0, 1},
    };
    // The order must match the edits array in EditCase, since both are read with the same index.
    const TCtl edits[] = {TCtl::Edit1, TCtl::Edit2, TCtl::Edit3, TCtl::Edit4,
                          TCtl::Edit5, TCtl::Edit7, TCtl::Edit8, TCtl::Edit9};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "(no file)");
        IniBeside ini(c.ini ? c.ini : "", c.ini != nullptr);
        FakeFormControls controls;
        TMainFrm f(controls, false);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(controls.Text(edits[i]), c.edits[i]) << ControlName(edits[i]);
        EXPECT_EQ(Peer::CtrlMode(f), 1);
        // The form keeps the range and the reference as numbers beside the texts, and both must
        // come from the same settings.
        EXPECT_EQ(Peer::CtrlGain(f), c.gain);
        EXPECT_EQ(Peer::CtrlVRef(f), c.vref);
        // The port box is not matched to the configured port.
        EXPECT_EQ(controls.SelectedItem(TCtl::ComboBox1), 0);
        EXPECT_EQ(controls.Text(TCtl::ComboBox1), "COM 1");
        // No thread: the first refresh did nothing.
        EXPECT_EQ(controls.Text(TCtl::Label6), "Label6");
        EXPECT_EQ(controls.Text(TCtl::Ch0_B), "Ch0_B");
        EXPECT_EQ(Peer::Thread(f), nullptr);
    }
}

// Every control keeps its design text and visibility but those the form sets; the radio group
// is disabled; Timer1 runs at its new interval, AutoSetCReg at its design one.
TEST(Form, FormCreateLeavesTheControlsAsTheWindowShowsThem) {
    IniBeside ini("[Ustawienia]\nEnabled=1\n");
    FakeFormControls controls;
    TMainFrm f(controls, false);
    // The walk goes over the design table itself, so a row added there is checked here without a
    // change to the test.
    for (const TCtlDesign& row : FormDesign()) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(controls.Text(row.Id), formcases::ShownText(row));
        EXPECT_EQ(controls.Visible(row.Id), !row.Hidden);
        EXPECT_EQ(controls.Enabled(row.Id), row.Id != TCtl::RdMode);
    }
    EXPECT_TRUE(controls.TimerRunning(TCtl::Timer1));
    EXPECT_EQ(controls.TimerInterval(TCtl::Timer1), 500u);
    EXPECT_TRUE(controls.TimerRunning(TCtl::AutoSetCReg));
    EXPECT_EQ(controls.TimerInterval(TCtl::AutoSetCReg), 3000u);
    // -1 means that no colour has been set.
    EXPECT_EQ(controls.TextColour(TCtl::Memo1), -1);
    EXPECT_TRUE(controls.MemoLines().empty());
    EXPECT_FALSE(controls.Closed());
}

TEST(Form, EditsAreNotWrittenAgainByTheRefresh) {
    IniBeside ini;
    FakeFormControls controls;
    TMainFrm f(controls, false);
    // A text the form would never write, so any later write to Edit2 shows.
    controls.SetText(TCtl::Edit2, "typed");
    // 0x87 in byte 1 is range 7, bipolar, and 0x46 in byte 5 is the external reference. The kept
    // range moves from 1 to 7 while the edit stays as typed.
    Peer::ShowStatus(f, TRegImage{0x8700u, 0x4600u});
    EXPECT_EQ(Peer::CtrlGain(f), 7);
    EXPECT_EQ(controls.Text(TCtl::Edit2), "typed");
    EXPECT_EQ(controls.Text(TCtl::Edit7), "1 (EXT)");
}

TEST(Form, SettingsToInitStateGivesTheDefaultStartParameters) {
    IniBeside ini;
    FakeFormControls controls;
    TMainFrm f(controls, false);
    TIniSettings s;
    LoadSettings(s);
    // A copy from before the call, to show at the end that the settings' own ExeName is left as it
    // was.
    const TIniSettings before = s;
    TInitState st;
    Peer::SettingsToInitState(f, s, st);
    EXPECT_TRUE(st.StartExe);
    EXPECT_EQ(st.ExeName, "Vantrix");
    EXPECT_EQ(st.Range, 1);
    EXPECT_TRUE(st.ExtRef);
    // The position in the array matters: entries 0 and 2 stay empty and must not be closed up.
    const std::array<std::string, 8> cmds = {"",        "w d1 60", "",        "w d4 89",
                                             "w d1 64", "w d1 65", "w d1 60", "ma"};
    EXPECT_EQ(st.InitCmd, cmds);
    EXPECT_EQ(s.ExeName, before.ExeName);
}

// ---- The panels' refresh ----

TEST(Form, RefreshFillsThePanelsAndDecodesTheImage) {
    IniBeside ini;
    for (const auto& c : formcases::RefreshCases()) {
        SCOPED_TRACE(c.inputs);
        // Each case gets a new form, so a text left by the case before cannot pass for one written
        // now.
        FakeFormControls controls;
        TMainFrm f(controls, false);
        Peer::ShowStatus(f, c.image);
        Peer::ShowData(f, c.code0, c.code1, c.value0, c.value1);
        Peer::ShowInputs(f, c.inputs);
        // Each pair names a control and the text it must show after the three calls above.
        for (const auto& [id, text] : c.shown)
            EXPECT_EQ(controls.Text(id), text) << ControlName(id);
        // ShowStatus also stores the decoded codes in the form, so these must agree with the texts
        // just checked.
        EXPECT_EQ(Peer::CtrlGain(f), c.ctrlGain);
        EXPECT_EQ(Peer::CtrlVRef(f), c.ctrlVRef);
        EXPECT_EQ(Peer::CtrlUnipolar(f), c.ctrlUnipolar);
        // The Filter row is never written.
        EXPECT_EQ(controls.Text(TCtl::Label22), "Label22");
        EXPECT_FALSE(controls.Visible(TCtl::Label22));
    }
}

TEST(Form, ShowDataWritesDigitsAndMillivolts) {
    IniBeside ini;
    FakeFormControls controls;
    TMainFrm f(controls, false);
    Peer::ShowData(f, (1u << 23) | 1u, 0, 1234.5678, 0.0);
    EXPECT_EQ(controls.Text(TCtl::Ch0_B), "100000000000000000000001");
    EXPECT_EQ(controls.Text(TCtl::Ch1_B), "000000000000000000000000");
    EXPECT_EQ(controls.Text(TCtl::Ch0_mV), "1234.57 mV");
    EXPECT_EQ(controls.Text(TCtl::Ch1_mV), "0.00 mV");
    // The second call runs on labels already filled: a shorter text must replace the longer one
    // completely. Code 0xFFFFFFFF shows 24 ones, its upper eight bits dropped.
    Peer::ShowData(f, 5, 0xFFFFFFFFu, -7.891, 0.0);
    EXPECT_EQ(controls.Text(TCtl::Ch0_B), "000000000000000000000101");
    EXPECT_EQ(controls.Text(TCtl::Ch1_B), "111111111111111111111111");
    EXPECT_EQ(controls.Text(TCtl::Ch0_mV), "-7.89 mV");
}

TEST(Form, ShowInputsWritesBothRows) {
    IniBeside ini;
    FakeFormControls controls;
    TMainFrm f(controls, false);
    // The words run one after another on the same form, so the labels have to change in both
    // directions: A goes off with 4 and comes back on with 8.
    const struct {
        int32_t word;
        const char *a, *b;
    } cases[] = {{0, "on", "on"}, {4, "off", "on"}, {255, "off", "off"}, {8, "on", "off"}};
    for (const auto& c : cases) {
        Peer::ShowInputs(f, c.word);
        EXPECT_EQ(controls.Text(TCtl::Label36), c.a) << c.word;
        EXPECT_EQ(controls.Text(TCtl::Label38), c.b) << c.word;
    }
}

// ---- The user and the timers ----

TEST(Form, FileExitClosesTheWindow) {
    IniBeside ini;
    FakeFormControls controls;
    TMainFrm f(controls, false);
    EXPECT_FALSE(controls.Closed());
    // Fire stands in for the user's click. The form does not end the program itself but asks the
    // control set to close, which Closed reports.
    controls.Fire(TCtl::Exit1);
    EXPECT_TRUE(controls.Closed());
}

TEST(Form, Button1TakesExactlyOneValueWhenValuesWait) {
    IniBeside ini;
    TestBlock block;
    FakeFormControls controls;
    TMainFrm f(controls, false);
    // A result below zero would mean that the value was not stored.
    for (double v : {10.5, 11.5}) ASSERT_GE(block.Mem().PutSample(0, v), 0);
    // The handler takes the oldest value, 10.5, so the count falls from 2 to 1 and 11.5 stays.
    controls.Fire(TCtl::Button1);
    EXPECT_EQ(block.Mem().GetCount(0), 1);
    double v = 0;
    // GetSample returns how many values are left after the one it takes: 0 here, and 1 in the next
    // test, where two were waiting.
    EXPECT_EQ(block.Mem().GetSample(0, v), 0);
    EXPECT_EQ(v, 11.5);
}

TEST(Form, AutoSetCRegFiresOnceAndTakesOneValue) {
    IniBeside ini;
    TestBlock block;
    // The values wait before the form exists, and building it must not take any of them.
    for (double v : {1.0, 2.0, 3.0}) ASSERT_GE(block.Mem().PutSample(0, v), 0);
    FakeFormControls controls;
    TMainFrm f(controls, false);
    ASSERT_TRUE(controls.TimerRunning(TCtl::AutoSetCReg));
    controls.Fire(TCtl::AutoSetCReg);
    // Its tick stops it: it does not come back.
    EXPECT_FALSE(controls.TimerRunning(TCtl::AutoSetCReg));
    // The stop is asked for once, by the handler itself, and the refresh timer keeps running.
    EXPECT_EQ(controls.CallsOf("StopTimer", TCtl::AutoSetCReg).size(), 1u);
    EXPECT_TRUE(controls.TimerRunning(TCtl::Timer1));
    EXPECT_EQ(block.Mem().GetCount(0), 2);
    double v = 0;
    EXPECT_EQ(block.Mem().GetSample(0, v), 1);
    EXPECT_EQ(v, 2.0);  // the oldest was the one taken
}

// Without a thread the refresh has nothing to show: the panels keep their texts.
TEST(Form, Timer1WithoutAThreadLeavesThePanelsAlone) {
    IniBeside ini;
    FakeFormControls controls;
    TMainFrm f(controls, false);
    // Building the form has already made calls, so only growth from this point counts.
    const size_t before = controls.Calls().size();
    for (int i = 0; i < 3; ++i) controls.Fire(TCtl::Timer1);
    EXPECT_EQ(controls.Calls().size(), before);
    EXPECT_EQ(controls.Text(TCtl::Label6), "Label6");
}

// ---- The log sink ----

void Apply(TMainFrm& f, const std::vector<std::pair<char, std::string>>& ops) {
    // Replays a case's steps through the sink's interface: 'A' adds a line, and any other letter
    // extends the last one.
    for (const auto& [op, text] : ops) {
        if (op == 'A')
            f.AddLogLine(text);
        else
            f.ExtendLastLogLine(text);
    }
}

TEST(FormLog, TheFormIsTheProcessWideSink) {
    IniBeside ini;
    {
        FakeFormControls controls;
        TMainFrm f(controls, false);
        EXPECT_EQ(LogSink(), &f);
        EXPECT_EQ(MainFrm, &f);
    }
    // Leaving the block destroyed the form. Both globals must be cleared with it, or the next log
    // call would go through a pointer to a dead object.
    EXPECT_EQ(LogSink(), nullptr);
    EXPECT_EQ(MainFrm, nullptr);
}

TEST(FormLog, ExtendLastLogLine) {
    IniBeside ini;
    for (const auto& c : formcases::MemoCases()) {
        FakeFormControls controls;
        TMainFrm f(controls, false);
        Apply(f, c.ops);
        EXPECT_EQ(controls.MemoLines(), c.lines);
        // Each call reached the memo as it was made, on this thread at once.
        std::vector<std::string> calls;
        // A recorded call reads as its name, the control and the text, for example "AddMemoLine
        // Memo1 abc". The blanks on both sides keep the match to the control's own name.
        for (const std::string& call : controls.Calls())
            if (call.find(" Memo1 ") != std::string::npos) calls.push_back(call);
        // The loop below indexes both lists together, so their lengths must match first. It also
        // shows that no step was merged with another or dropped.
        ASSERT_EQ(calls.size(), c.ops.size());
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_EQ(calls[i],
                      std::string(c.ops[i].first == 'A' ? "AddMemoLine" : "ExtendMemoLine") +
                          " Memo1 " + c.ops[i].second);
    }
}

TEST(FormLog, TextsReachTheMemoAsTheirBytes) {
    IniBeside ini;
    FakeFormControls controls;
    TMainFrm f(controls, false);
    // The pictures and the code page are the control set's: the form passes the bytes on.
    for (const auto& c : formcases::MemoTextCases("")) f.AddLogLine(c.raw);
    std::vector<std::string> raw;
    // The expected lines are the very bytes passed in, so any conversion inside the form would
    // show as a difference.
    for (const auto& c : formcases::MemoTextCases("")) raw.push_back(c.raw);
    EXPECT_EQ(controls.MemoLines(), raw);
}

// Both threads number their calls under one lock, so the call order is known; the memo must
// show every line in that order.
TEST(FormLog, CallsFromAnotherThreadInterleaveInCallOrder) {
    IniBeside ini;
    FakeFormControls controls;
    TMainFrm f(controls, false);
    std::mutex order;
    int next = 0;
    constexpr int kPerThread = 400;
    auto call = [&](const char* who, int i) {
        // The lock covers both taking the number and logging the line. With the number alone under
        // it, a thread could take 5 and be overtaken by the line numbered 6.
        std::lock_guard guard(order);
        const int n = next++;
        f.AddLogLine(std::to_string(n) + who);
        // The extension stays under the same lock, so it cannot land on a line the other thread
        // added in between.
        if (i % 3 == 0) {
            f.ExtendLastLogLine("+");
            ++next;  // the extension is a call of its own
        }
    };
    std::thread worker([&] {
        for (int i = 0; i < kPerThread; ++i) {
            call("w", i);
            // Gives the other thread a chance to run, so that the calls mix instead of coming in
            // two blocks.
            if (i % 50 == 0) std::this_thread::yield();
        }
    });
    for (int i = 0; i < kPerThread; ++i) {
        call("g", i);
        // Draining partway makes the queue empty and fill again while the worker is still logging.
        if (i % 20 == 0) controls.RunPosted();
    }
    // Join first: lines logged after the last drain would still be queued and missing from the
    // count.
    worker.join();
    controls.RunPosted();
    const std::vector<std::string>& lines = controls.MemoLines();
    // An extension adds no line, so 2 * 400 calls to AddLogLine leave 800.
    ASSERT_EQ(lines.size(), size_t(2 * kPerThread));
    int expected = 0;
    // Taken by copy, because the marks are stripped from the end: "0w+" becomes "0w", then "0".
    for (std::string line : lines) {
        SCOPED_TRACE(line);
        const bool extended = !line.empty() && line.back() == '+';
        if (extended) line.pop_back();
        ASSERT_TRUE(!line.empty() && (line.back() == 'w' || line.back() == 'g'));
        line.pop_back();
        EXPECT_EQ(std::stoi(line), expected);
        // An extended line used two numbers, so after "0w+" the next line must carry 2.
        expected += extended ? 2 : 1;
    }
    // Each thread extends 134 of its lines (i = 0, 3, up to 399), so both counters end at 2 * (400
    // + 134) = 1068.
    EXPECT_EQ(expected, next);
}

TEST(FormLog, AnotherThreadNeverWaitsForTheGuiThread) {
    IniBeside ini;
    FakeFormControls controls;
    TMainFrm f(controls, false);
    constexpr int kLines = 2000;
    // The GUI thread runs nothing while the worker logs: the calls must still return.
    std::thread worker([&] {
        for (int i = 0; i < kLines; ++i) f.AddLogLine("line " + std::to_string(i));
        f.SetLogAlert();
    });
    // If a log call waited for the GUI thread, this join would never return, because the GUI
    // thread is the one blocked in it.
    worker.join();
    EXPECT_TRUE(controls.MemoLines().empty());
    EXPECT_GE(controls.PostedCount(), 1u) << "the GUI thread was asked to drain";
    // A call on the GUI thread applies what is queued first, then its own.
    f.AddLogLine("own");
    // The 2000 queued lines come out ahead of the new one, so the memo holds 2001 and "own" is
    // last.
    const std::vector<std::string>& lines = controls.MemoLines();
    ASSERT_EQ(lines.size(), size_t(kLines + 1));
    EXPECT_EQ(lines.front(), "line 0");
    EXPECT_EQ(lines[kLines - 1], "line " + std::to_string(kLines - 1));
    EXPECT_EQ(lines.back(), "own");
    // The alert came from the worker as well and went through the same queue, so the call above
    // applied it too.
    EXPECT_EQ(controls.TextColour(TCtl::Memo1), kAlertColour);
    // What was posted finds nothing left to apply.
    controls.RunPosted();
    // An unchanged count shows that no line was applied twice.
    EXPECT_EQ(controls.MemoLines().size(), size_t(kLines + 1));
}

TEST(FormLog, AlertTurnsTheTextRedForTheRestOfTheRun) {
    IniBeside ini;
    FakeFormControls controls;
    TMainFrm f(controls, false);
    EXPECT_EQ(controls.TextColour(TCtl::Memo1), -1);
    std::thread([&] { f.SetLogAlert(); }).join();
    EXPECT_EQ(controls.TextColour(TCtl::Memo1), -1) << "applied on the GUI thread only";
    controls.RunPosted();
    // The literal fixes the colour's value itself, which a comparison with kAlertColour would not.
    EXPECT_EQ(controls.TextColour(TCtl::Memo1), 0xFF0000);
    f.AddLogLine("after");
    f.ExtendLastLogLine(".");
    EXPECT_EQ(controls.TextColour(TCtl::Memo1), 0xFF0000);
    // Later log calls neither reset the colour nor set it again.
    EXPECT_EQ(controls.CallsOf("SetTextColour", TCtl::Memo1).size(), 1u);
    EXPECT_EQ(controls.MemoLines(), std::vector<std::string>({"after."}));
}

// The stop runs while the controls still exist; what it logs reaches the memo, and nothing
// reaches the controls after the form is gone.
TEST(FormLog, NothingReachesTheControlsAfterTheForm) {
    IniBeside ini;
    FakeFormControls controls;
    {
        TMainFrm f(controls, false);
        // The line is queued from another thread and nothing in this block drains it, so only the
        // form's destructor can bring it to the memo.
        std::thread([&] { f.AddLogLine("late"); }).join();
    }
    EXPECT_EQ(controls.MemoLines(), std::vector<std::string>({"late"})) << "drained at the end";
    const size_t calls = controls.Calls().size();
    // The request to drain posted by the worker is still waiting in the control set. Run now, it
    // must not reach the destroyed form, and neither may the timer's handler below.
    controls.RunPosted();
    controls.Fire(TCtl::Timer1);
    EXPECT_EQ(controls.Calls().size(), calls);
}

}  // namespace
