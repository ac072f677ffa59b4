// The control table that both control sets build from holds the design, row by row.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "FormDesign.h"

namespace {

enum class Kind { Panel, Label, Bold, Combo, Button, Edit, Group, Memo };

struct ControlRow {
    const char* name;
    const char* parent;  // "Client" for the client area
    Kind kind;
    int x, y, w, h;  // w -1: a label sized to its text
    const char* text;
};

// The design's control table.
const ControlRow kControls[] = {
    {"Panel1", "Client", Kind::Panel, 208, 5, 177, 44, ""},
    {"Label1", "Panel1", Kind::Bold, 8, 4, -1, 13, "COM"},
    {"ComboBox1", "Panel1", Kind::Combo, 16, 18, 81, 21, ""},
    {"Button3", "Panel1", Kind::Button, 104, 18, 65, 21, "Save INI"},
    {"Panel2", "Client", Kind::Panel, 8, 5, 193, 153, ""},
    {"Label2", "Panel2", Kind::Bold, 8, 5, -1, 13, "Status register"},
    {"Label5", "Panel2", Kind::Label, 8, 24, -1, 13, "Operating mode:"},
    {"Label7", "Panel2", Kind::Label, 8, 40, -1, 13, "Gain:"},
    {"Label9", "Panel2", Kind::Label, 8, 56, -1, 13, "Channel:"},
    {"Label11", "Panel2", Kind::Label, 8, 72, -1, 13, "Power down:"},
    {"Label13", "Panel2", Kind::Label, 8, 88, -1, 13, "Word length:"},
    {"Label17", "Panel2", Kind::Label, 8, 104, -1, 13, "V Ref:"},
    {"Label19", "Panel2", Kind::Label, 8, 120, -1, 13, "Bipolar/unipolar:"},
    {"Label21", "Panel2", Kind::Label, 8, 136, -1, 13, "Filter:"},
    {"Label6", "Panel2", Kind::Label, 96, 24, -1, 13, "Label6"},
    {"Label8", "Panel2", Kind::Label, 96, 40, -1, 13, "Label8"},
    {"Label10", "Panel2", Kind::Label, 96, 56, -1, 13, "Label10"},
    {"Label12", "Panel2", Kind::Label, 96, 72, -1, 13, "Label12"},
    {"Label14", "Panel2", Kind::Label, 96, 88, -1, 13, "Label14"},
    {"Label18", "Panel2", Kind::Label, 96, 104, -1, 13, "Label18"},
    {"Label20", "Panel2", Kind::Label, 96, 120, -1, 13, "Label20"},
    {"Label22", "Panel2", Kind::Label, 96, 136, -1, 13, "Label22"},
    {"RdMode", "Client", Kind::Group, 8, 158, 193, 33, " Kanal "},
    {"Panel3", "Client", Kind::Panel, 8, 194, 193, 73, ""},
    {"Label3", "Panel3", Kind::Bold, 8, 5, -1, 13, "Data register"},
    {"Ch0_B", "Panel3", Kind::Label, 8, 24, -1, 13, "Ch0_B"},
    {"Ch1_B", "Panel3", Kind::Label, 8, 40, -1, 13, "Ch0_B"},
    {"Ch0_mV", "Panel3", Kind::Label, 8, 56, -1, 13, "Ch0_mV"},
    {"Ch1_mV", "Panel3", Kind::Label, 80, 56, -1, 13, "Ch1_mV"},
    {"Panel4", "Client", Kind::Panel, 208, 56, 177, 273, ""},
    {"Label4", "Panel4", Kind::Bold, 8, 8, -1, 13, "Control register"},
    {"Button1", "Panel4", Kind::Button, 8, 24, 161, 25, "Set control register"},
    {"Button2", "Panel4", Kind::Button, 8, 50, 161, 25, "Sat Channel 0 , 1"},
    {"Label25", "Panel4", Kind::Label, 8, 84, -1, 13, "Mode (0..7):"},
    {"Label26", "Panel4", Kind::Label, 8, 108, -1, 13, "Gain (0..7):"},
    {"Label27", "Panel4", Kind::Label, 8, 132, -1, 13, "Channel (0..1):"},
    {"Label28", "Panel4", Kind::Label, 8, 156, -1, 13, "Power down (0..1):"},
    {"Label29", "Panel4", Kind::Label, 8, 180, -1, 13, "Word length (0..1):"},
    {"Label31", "Panel4", Kind::Label, 8, 204, -1, 13, "V Ref (0..1):"},
    {"Label32", "Panel4", Kind::Label, 8, 228, -1, 13, "Bipolar/unipol (0..1):"},
    {"Label33", "Panel4", Kind::Label, 8, 252, -1, 13, "Filter (0..4095):"},
    {"Edit1", "Panel4", Kind::Edit, 112, 80, 57, 21, "Edit1"},
    {"Edit2", "Panel4", Kind::Edit, 112, 104, 57, 21, "Edit2"},
    {"Edit3", "Panel4", Kind::Edit, 112, 128, 57, 21, "Edit3"},
    {"Edit4", "Panel4", Kind::Edit, 112, 152, 57, 21, "Edit4"},
    {"Edit5", "Panel4", Kind::Edit, 112, 176, 57, 21, "Edit5"},
    {"Edit7", "Panel4", Kind::Edit, 112, 200, 57, 21, "Edit7"},
    {"Edit8", "Panel4", Kind::Edit, 112, 224, 57, 21, "Edit8"},
    {"Edit9", "Panel4", Kind::Edit, 112, 248, 57, 21, "Edit9"},
    {"Panel5", "Client", Kind::Panel, 8, 272, 193, 57, ""},
    {"Label34", "Panel5", Kind::Bold, 8, 5, -1, 13, "Digital inputs"},
    {"Label35", "Panel5", Kind::Label, 8, 24, -1, 13, "Input A:"},
    {"Label37", "Panel5", Kind::Label, 8, 40, -1, 13, "Input B:"},
    {"Label36", "Panel5", Kind::Label, 64, 24, -1, 13, "Label36"},
    {"Label38", "Panel5", Kind::Label, 64, 40, -1, 13, "Label38"},
    {"Memo1", "Client", Kind::Memo, 0, 344, 209, 169, ""},
};

bool IsKind(const TCtlDesign& row, Kind kind) {
    switch (kind) {
        case Kind::Panel:
            return row.Kind == TCtlKind::Panel;
        case Kind::Label:
            return row.Kind == TCtlKind::Label && !row.Bold;
        case Kind::Bold:
            return row.Kind == TCtlKind::Label && row.Bold;
        case Kind::Combo:
            return row.Kind == TCtlKind::Combo;
        case Kind::Button:
            return row.Kind == TCtlKind::Button;
        case Kind::Edit:
            return row.Kind == TCtlKind::Edit;
        case Kind::Group:
            return row.Kind == TCtlKind::Group;
        case Kind::Memo:
            return row.Kind == TCtlKind::Memo;
    }
    return false;
}

TEST(FormDesign, EveryRowAsDesigned) {
    const auto design = FormDesign();
    ASSERT_EQ(design.size(), std::size(kControls));
    for (size_t i = 0; i < design.size(); ++i) {
        const TCtlDesign& row = design[i];
        const ControlRow& want = kControls[i];
        SCOPED_TRACE(want.name);
        EXPECT_STREQ(row.Name, want.name);
        EXPECT_STREQ(ControlName(row.Id), want.name);
        EXPECT_STREQ(ControlName(row.Parent), want.parent);
        EXPECT_TRUE(IsKind(row, want.kind));
        EXPECT_EQ(row.Left, want.x);
        EXPECT_EQ(row.Top, want.y);
        EXPECT_EQ(row.Width, want.w);
        EXPECT_EQ(row.Height, want.h);
        EXPECT_STREQ(row.Text, want.text);
        // Only the Filter row is hidden.
        EXPECT_EQ(row.Hidden,
                  std::string(want.name) == "Label21" || std::string(want.name) == "Label22");
    }
}

TEST(FormDesign, ParentsComeFirstAndEveryControlHasOneRow) {
    std::set<TCtl> seen{TCtl::Client};
    for (const TCtlDesign& row : FormDesign()) {
        SCOPED_TRACE(row.Name);
        EXPECT_TRUE(seen.count(row.Parent));
        EXPECT_TRUE(seen.insert(row.Id).second);
        EXPECT_EQ(FindDesign(row.Id), &row);
        // Children of a panel lie inside it.
        if (const TCtlDesign* parent = FindDesign(row.Parent)) {
            EXPECT_EQ(parent->Kind, TCtlKind::Panel);
            EXPECT_LE(row.Top + row.Height, parent->Height);
            if (row.Width >= 0) {
                EXPECT_LE(row.Left + row.Width, parent->Width);
            }
        }
    }
    // The form, its client area, the menu and the timers have names but no row.
    const std::pair<TCtl, const char*> others[] = {
        {TCtl::MainFrm, "MainFrm"},
        {TCtl::Client, "Client"},
        {TCtl::MainMenu1, "MainMenu1"},
        {TCtl::File1, "File1"},
        {TCtl::Exit1, "Exit1"},
        {TCtl::Timer1, "Timer1"},
        {TCtl::AutoSetCReg, "AutoSetCReg"},
    };
    for (const auto& [id, name] : others) {
        EXPECT_EQ(FindDesign(id), nullptr) << name;
        EXPECT_STREQ(ControlName(id), name);
    }
    EXPECT_EQ(seen.size() + 6, size_t(TCtl::Count));
}

TEST(FormDesign, LeftColumnWithinTheNarrowWidth) {
    // With the narrow width the right column lies outside and the memo loses 4 pixels.
    for (const TCtlDesign& row : FormDesign()) {
        if (row.Parent != TCtl::Client) continue;
        SCOPED_TRACE(row.Name);
        if (row.Left >= 208) {
            EXPECT_GE(row.Left, kNarrowClientWidth);
        } else {
            EXPECT_LE(row.Left + row.Width, 209);
        }
        EXPECT_LE(row.Left + row.Width, kClientWidth);
        EXPECT_LE(row.Top + row.Height, kClientHeight);
    }
    EXPECT_EQ(FindDesign(TCtl::Memo1)->Left + FindDesign(TCtl::Memo1)->Width - kNarrowClientWidth,
              4);
}

}  // namespace
