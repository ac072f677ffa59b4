#pragma once
// The main window as designed: every control with its place and design text, as data that the
// control sets (Qt Widgets, plain Win32) build from and their tests check against.
#include <cstdint>
#include <span>

// The form and its components, by their design names.
enum class TCtl : uint8_t {
    MainFrm,  // the form itself
    Client,   // its client area below the menu
    Panel1,
    Label1,
    ComboBox1,
    Button3,
    Panel2,
    Label2,
    Label5,
    Label7,
    Label9,
    Label11,
    Label13,
    Label17,
    Label19,
    Label21,
    Label6,
    Label8,
    Label10,
    Label12,
    Label14,
    Label18,
    Label20,
    Label22,
    RdMode,
    Panel3,
    Label3,
    Ch0_B,
    Ch1_B,
    Ch0_mV,
    Ch1_mV,
    Panel4,
    Label4,
    Button1,
    Button2,
    Label25,
    Label26,
    Label27,
    Label28,
    Label29,
    Label31,
    Label32,
    Label33,
    Edit1,
    Edit2,
    Edit3,
    Edit4,
    Edit5,
    Edit7,
    Edit8,
    Edit9,
    Panel5,
    Label34,
    Label35,
    Label37,
    Label36,
    Label38,
    Memo1,
    MainMenu1,
    File1,
    Exit1,
    Timer1,
    AutoSetCReg,
    Count
};

enum class TCtlKind : uint8_t {
    Panel,  // a frame with a lowered outer bevel
    Label,  // one line of text, as wide as its text
    Combo,  // drop-down list, no typing
    Button,
    Edit,   // one-line edit box
    Group,  // radio group
    Memo,   // multi-line text box
};

struct TCtlDesign {
    TCtl Id;
    const char* Name;
    TCtl Parent;  // Client, or the panel it lies in (places are relative to it)
    TCtlKind Kind;
    int Left, Top, Width, Height;  // Width -1: a label sized to its text
    const char* Text;              // design text (caption of a group, "" for panels and memo)
    bool Bold;
    bool Hidden;
};

// Every visual control, parents before their children.
std::span<const TCtlDesign> FormDesign();
// The row of one control; nullptr for the form, the menu and the timers.
const TCtlDesign* FindDesign(TCtl id);
const char* ControlName(TCtl id);

// The form.
constexpr const char* kDesignCaption = "AD7712";
constexpr int kFormLeft = 124;
constexpr int kFormTop = 134;
constexpr int kClientWidth = 397;
constexpr int kNarrowClientWidth = 205;  // Enabled false: the left column only
constexpr int kClientHeight = 534;
constexpr int kLabelHeight = 13;
constexpr const char* kFormFontName = "MS Sans Serif";
constexpr int kFormFontPoints = 8;
constexpr const char* kMemoFontName = "Courier New";
constexpr int kMemoFontPoints = 8;  // in the Central European character set
// The log keeps its last lines only: a day of the statistics (argument "D") stays well under it,
// a lab that leaves the program running for weeks does not fill the memory.
constexpr int kMemoMaxLines = 10000;

// ComboBox1's items; the first is selected at start.
constexpr const char* kComboItems[] = {"COM 1", "COM 2", "COM 3", "COM 4", "COM 5",
                                       "COM 6", "COM 7", "COM 8", "COM 9"};
// RdMode's items, in three columns, none selected.
constexpr const char* kRadioItems[] = {" 1", " 2", " 1 i  2"};
constexpr int kRadioColumns = 3;

// The menu: "&File" with the one item "&Exit".
constexpr const char* kFileMenuText = "&File";
constexpr const char* kExitItemText = "&Exit";

// The timers run from the window's creation with these intervals (FormCreate sets Timer1's).
constexpr unsigned kTimer1DesignMs = 1000;
constexpr unsigned kTimer1Ms = 500;
constexpr unsigned kAutoSetCRegMs = 3000;

// The memo's text colour after SetLogAlert, as 0xRRGGBB.
constexpr uint32_t kAlertColour = 0xFF0000;
