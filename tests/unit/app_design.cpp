// The control table that both control sets build from: its structure (parents before children
// and around them, one row per control, the narrow width between the columns) and the rows the
// design fixes where it matters.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/FormDesign.h"
#include "support/FormCases.h"

namespace {

using formcases::Kind;
using formcases::KindOf;

struct AnchorRow {
    TCtl id;
    const char* name;
    TCtl parent;
    Kind kind;
    int x, y, w, h;  // w -1: a label sized to its text
    const char* text;
};

// Rows where the design fixes what the window's users rely on: the columns' panels (the narrow
// width cuts between them), the memo that the narrow width cuts, the radio group, and the
// design's own slips that are kept (Ch1_B's text, Button2's caption). The control sets' tests
// check every row against their widgets.
TEST(FormDesign, AnchorRowsAsDesigned) {
    const AnchorRow anchors[] = {
        {TCtl::Panel1, "Panel1", TCtl::Client, Kind::Panel, 208, 5, 177, 44, ""},
        {TCtl::Panel2, "Panel2", TCtl::Client, Kind::Panel, 8, 5, 193, 153, ""},
        {TCtl::RdMode, "RdMode", TCtl::Client, Kind::Group, 8, 158, 193, 33, " Kanal "},
        {TCtl::Panel3, "Panel3", TCtl::Client, Kind::Panel, 8, 194, 193, 73, ""},
        {TCtl::Panel4, "Panel4", TCtl::Client, Kind::Panel, 208, 56, 177, 273, ""},
        {TCtl::Panel5, "Panel5", TCtl::Client, Kind::Panel, 8, 272, 193, 57, ""},
        {TCtl::Memo1, "Memo1", TCtl::Client, Kind::Memo, 0, 344, 209, 169, ""},
        {TCtl::ComboBox1, "ComboBox1", TCtl::Panel1, Kind::Combo, 16, 18, 81, 21, ""},
        {TCtl::Label2, "Label2", TCtl::Panel2, Kind::Bold, 8, 5, -1, 13, "Status register"},
        {TCtl::Label6, "Label6", TCtl::Panel2, Kind::Label, 96, 24, -1, 13, "Label6"},
        {TCtl::Ch1_B, "Ch1_B", TCtl::Panel3, Kind::Label, 8, 40, -1, 13, "Ch0_B"},
        {TCtl::Button2, "Button2", TCtl::Panel4, Kind::Button, 8, 50, 161, 25, "Sat Channel 0 , 1"},
        {TCtl::Edit9, "Edit9", TCtl::Panel4, Kind::Edit, 112, 248, 57, 21, "Edit9"},
        {TCtl::Label38, "Label38", TCtl::Panel5, Kind::Label, 64, 40, -1, 13, "Label38"},
    };
    for (const AnchorRow& want : anchors) {
        SCOPED_TRACE(want.name);
        const TCtlDesign* row = FindDesign(want.id);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->Name, want.name);
        EXPECT_STREQ(ControlName(want.id), want.name);
        EXPECT_EQ(row->Parent, want.parent);
        EXPECT_EQ(KindOf(*row), want.kind);
        EXPECT_EQ(row->Left, want.x);
        EXPECT_EQ(row->Top, want.y);
        EXPECT_EQ(row->Width, want.w);
        EXPECT_EQ(row->Height, want.h);
        EXPECT_STREQ(row->Text, want.text);
    }
    // 56 controls; only the Filter row is hidden, only the panels' titles are bold, and every
    // label is one line high and sized to its text.
    EXPECT_EQ(FormDesign().size(), 56u);
    std::set<std::string> hidden, bold;
    for (const TCtlDesign& row : FormDesign()) {
        if (row.Hidden) hidden.insert(row.Name);
        if (row.Bold) bold.insert(row.Name);
        if (row.Kind == TCtlKind::Label) {
            EXPECT_EQ(row.Width, -1) << row.Name;
            EXPECT_EQ(row.Height, 13) << row.Name;
        }
    }
    EXPECT_EQ(hidden, std::set<std::string>({"Label21", "Label22"}));
    EXPECT_EQ(bold, std::set<std::string>({"Label1", "Label2", "Label3", "Label4", "Label34"}));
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
