#pragma once
// Cases of the window that the form's unit tests (tests/unit/app_form.cpp, on the fake control
// set) and the control sets' own tests (tests/gui on Qt, tests/win32 on Win32) check alike: one
// table each, so that they cannot drift apart.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/PiraxTh.h"
#include "app/FormDesign.h"

namespace formcases {

// A control's kind as a control set builds it: a label is plain or bold.
enum class Kind { Panel, Label, Bold, Combo, Button, Edit, Group, Memo };

inline Kind KindOf(const TCtlDesign& row) {
    switch (row.Kind) {
        case TCtlKind::Panel:
            return Kind::Panel;
        case TCtlKind::Label:
            return row.Bold ? Kind::Bold : Kind::Label;
        case TCtlKind::Combo:
            return Kind::Combo;
        case TCtlKind::Button:
            return Kind::Button;
        case TCtlKind::Edit:
            return Kind::Edit;
        case TCtlKind::Group:
            return Kind::Group;
        case TCtlKind::Memo:
            return Kind::Memo;
    }
    return Kind::Panel;
}

// The client area's width that a settings file gives; nullptr: no file.
struct WidthCase {
    const char* ini;
    int width;
};
inline const WidthCase kWidthCases[] = {
    {nullptr, 205},  // no file
    {"[Ustawienia]\nEnabled=1\n", 397},
    {"[Ustawienia]\nEnabled=2\n", 397},
    {"[Ustawienia]\nEnabled=0\n", 205},
    {"[Ustawienia]\nEnabled=yes\n", 205},  // not a number: the default
    {"[Pirax]\nEnabled=1\n", 205},         // wrong section
};

// What a control shows once FormCreate has run on the default settings: its design text, but
// the list shows its first item and the edits other than Edit5 their start values.
inline std::string ShownText(const TCtlDesign& row) {
    switch (row.Id) {
        case TCtl::ComboBox1:
            return "COM 1";
        case TCtl::Edit1:
        case TCtl::Edit2:
            return "1";
        case TCtl::Edit7:
            return "1 (EXT)";
        case TCtl::Edit3:
        case TCtl::Edit4:
        case TCtl::Edit8:
        case TCtl::Edit9:
            return "0";
        default:
            return row.Text;
    }
}

// One refresh of the panels (ShowStatus, ShowData, ShowInputs) and what the labels show after
// it, with what the form decodes from the register image.
struct RefreshCase {
    TRegImage image;
    uint32_t code0, code1;
    double value0, value1;
    int32_t inputs;
    std::vector<std::pair<TCtl, const char*>> shown;
    uint8_t ctrlGain, ctrlVRef, ctrlUnipolar;
};
inline const std::vector<RefreshCase>& RefreshCases() {
    static const std::vector<RefreshCase> cases = {
        {{0x00008700u, 0x4600u},
         (1u << 23) | 1u,
         0,
         1234.5678,
         0.0,
         4,
         {{TCtl::Label6, "normal mode"},
          {TCtl::Label8, "2560mV  (Zakres 7)"},
          {TCtl::Label10, "0"},
          {TCtl::Label12, "normal"},
          {TCtl::Label14, "24-bit"},
          {TCtl::Label18, "1  (EXT)"},
          {TCtl::Label20, "0  (bipolar)"},
          {TCtl::Ch0_B, "100000000000000000000001"},
          {TCtl::Ch1_B, "000000000000000000000000"},
          {TCtl::Ch0_mV, "1234.57 mV"},
          {TCtl::Ch1_mV, "0.00 mV"},
          {TCtl::Label36, "off"},
          {TCtl::Label38, "on"}},
         7,
         1,
         0},
        {{0x00000800u, 0x0000u},
         5,
         0xFFFFFFFFu,
         -7.891,
         0.0,
         255,
         {{TCtl::Label6, "normal mode"},
          {TCtl::Label8, "20mV  (Zakres 0)"},
          {TCtl::Label10, "0"},
          {TCtl::Label12, "normal"},
          {TCtl::Label14, "24-bit"},
          {TCtl::Label18, "0  (INT)"},
          {TCtl::Label20, "1  (unipolar)"},
          {TCtl::Ch0_B, "000000000000000000000101"},
          {TCtl::Ch1_B, "111111111111111111111111"},
          {TCtl::Ch0_mV, "-7.89 mV"},
          {TCtl::Ch1_mV, "0.00 mV"},
          {TCtl::Label36, "off"},
          {TCtl::Label38, "off"}},
         0,
         0,
         1},
    };
    return cases;
}

// Log calls in order ('A' AddLogLine, 'E' ExtendLastLogLine) and the memo's lines after them.
struct MemoCase {
    std::vector<std::pair<char, std::string>> ops;
    std::vector<std::string> lines;
};
inline const std::vector<MemoCase>& MemoCases() {
    static const std::vector<MemoCase> cases = {
        {{{'E', "."}}, {"."}},
        {{{'A', "abc"}, {'E', "."}}, {"abc."}},
        {{{'A', "abc"}, {'E', "."}, {'E', "."}}, {"abc.."}},
        {{{'A', "a"}, {'A', "b"}, {'E', "x"}}, {"a", "bx"}},
        {{{'E', "x"}, {'A', "y"}}, {"x", "y"}},
        {{{'A', "first"}, {'A', ""}, {'A', "third"}}, {"first", "", "third"}},
        // An empty line on an empty memo is a line of its own.
        {{{'A', ""}}, {""}},
        {{{'A', ""}, {'A', "abc"}}, {"", "abc"}},
        {{{'A', ""}, {'A', ""}}, {"", ""}},
        {{{'A', ""}, {'E', "."}, {'A', "x"}}, {".", "x"}},
        {{{'A', ""}, {'E', "z"}}, {"z"}},
        // Longer than the memo is wide: wrapped on screen, still one line.
        {{{'A', std::string(80, 'w')}, {'E', "!"}}, {std::string(80, 'w') + "!"}},
    };
    return cases;
}

// A log text's bytes (the Central European code page, control characters from the board) and
// the memo's line in UTF-8; each control set draws the return mark with a character its memo's
// font has.
struct MemoTextCase {
    std::string raw, shown;
};
inline std::vector<MemoTextCase> MemoTextCases(const std::string& returnMark) {
    return {
        {"OutOrder: w d2 86\r", "OutOrder: w d2 86" + returnMark},
        {"OutOrder: ma", "OutOrder: ma"},
        {"two\nhalves", "two\u240Ahalves"},
        {"Wersja:\x8a\xb9", "Wersja:\u0160\u0105"},
    };
}

// A program's file name, its arguments, and the caption of its window where the file name's
// last four characters are dropped whatever they are (LiteralMainCaption, the Win32 window).
struct FileCaptionCase {
    const char* file;
    std::vector<std::string> args;
    const char* caption;
};
inline const std::vector<FileCaptionCase>& FileCaptionCases() {
    static const std::vector<FileCaptionCase> cases = {
        {"Pirax.exe", {}, "Pirax v3.12s"},
        {"Pirax.exe", {"D"}, "Pirax v3.12s /D"},
        {"Pirax_1.exe", {}, "Pirax_1 v3.12s"},
        {"Pirax_1.exe", {"D"}, "Pirax_1 v3.12s /D"},
        {"Test.exe", {}, "Test v3.12s"},
        {"Pirax.exe", {"D", "x"}, "Pirax v3.12s /D"},
        {"Pirax.exe", {"d"}, "Pirax v3.12s"},
        {"Pirax.exe", {"/D"}, "Pirax v3.12s"},
        {"Pirax.exe", {"x", "D"}, "Pirax v3.12s"},
        {"Pirax.exe", {""}, "Pirax v3.12s"},
        {"Pirax.com", {}, "Pirax v3.12s"},
        {"Pirax.tar.gz", {}, "Pirax.ta v3.12s"},  // the last four characters, whatever they are
        {"PiraxProg", {}, "Pirax v3.12s"},        // no extension: four characters all the same
    };
    return cases;
}

}  // namespace formcases
