/*
 * Holds the form's layout as one constant table and answers three questions from it: all the rows
 * in order, the row of one component, and the name of a component. An index of row pointers, built
 * by the compiler from the table, makes the lookup by id a single array access. Components without
 * a row, such as the menu and the timers, have their names in a second list, which is searched
 * only after the index has given nothing. All the data is constant and nothing is set up at run
 * time, so no call has to come first.
 */
#include "app/FormDesign.h"

#include <array>

namespace {

using K = TCtlKind;
// Stands in the width column of the label rows, whose width follows from their text; being
// negative, it cannot be mistaken for a designed width.
constexpr int kAuto = -1;
// The label rows share this height, but their tops are fixed numbers. In Panel2 and Panel3 the
// labels stand 16 apart (24, 40, 56), so a height above 16 would make them overlap.
constexpr int kH = kLabelHeight;

// Positions count from the parent named in the third column, not from the window: Label1 at 8, 4
// inside Panel1 at 208, 5 lies at 216, 9 of the client area, borders aside. A parent's row stands
// before those of its children, so a builder that goes through the table in order has the panel
// when its controls need it; keep that when adding rows. The two columns of panels end level:
// Panel4 at 56 + 273 = 329 and Panel5 at 272 + 57 = 329, so a change of one height needs the other
// column adjusted too.
constexpr TCtlDesign kDesign[] = {
    {TCtl::Panel1, "Panel1", TCtl::Client, K::Panel, 208, 5, 177, 44, "", false, false},
    {TCtl::Label1, "Label1", TCtl::Panel1, K::Label, 8, 4, kAuto, kH, "COM", true, false},
    {TCtl::ComboBox1, "ComboBox1", TCtl::Panel1, K::Combo, 16, 18, 81, 21, "", false, false},
    {TCtl::Button3, "Button3", TCtl::Panel1, K::Button, 104, 18, 65, 21, "Save INI", false, false},

    {TCtl::Panel2, "Panel2", TCtl::Client, K::Panel, 8, 5, 193, 153, "", false, false},
    {TCtl::Label2, "Label2", TCtl::Panel2, K::Label, 8, 5, kAuto, kH, "Status register", true,
     false},
    {TCtl::Label5, "Label5", TCtl::Panel2, K::Label, 8, 24, kAuto, kH, "Operating mode:", false,
     false},
    {TCtl::Label7, "Label7", TCtl::Panel2, K::Label, 8, 40, kAuto, kH, "Gain:", false, false},
    {TCtl::Label9, "Label9", TCtl::Panel2, K::Label, 8, 56, kAuto, kH, "Channel:", false, false},
    {TCtl::Label11, "Label11", TCtl::Panel2, K::Label, 8, 72, kAuto, kH, "Power down:", false,
     false},
    {TCtl::Label13, "Label13", TCtl::Panel2, K::Label, 8, 88, kAuto, kH, "Word length:", false,
     false},
    {TCtl::Label17, "Label17", TCtl::Panel2, K::Label, 8, 104, kAuto, kH, "V Ref:", false, false},
    {TCtl::Label19, "Label19", TCtl::Panel2, K::Label, 8, 120, kAuto, kH,
     "Bipolar/unipolar:", false, false},
    {TCtl::Label21, "Label21", TCtl::Panel2, K::Label, 8, 136, kAuto, kH, "Filter:", false, true},
    {TCtl::Label6, "Label6", TCtl::Panel2, K::Label, 96, 24, kAuto, kH, "Label6", false, false},
    {TCtl::Label8, "Label8", TCtl::Panel2, K::Label, 96, 40, kAuto, kH, "Label8", false, false},
    {TCtl::Label10, "Label10", TCtl::Panel2, K::Label, 96, 56, kAuto, kH, "Label10", false, false},
    {TCtl::Label12, "Label12", TCtl::Panel2, K::Label, 96, 72, kAuto, kH, "Label12", false, false},
    {TCtl::Label14, "Label14", TCtl::Panel2, K::Label, 96, 88, kAuto, kH, "Label14", false, false},
    {TCtl::Label18, "Label18", TCtl::Panel2, K::Label, 96, 104, kAuto, kH, "Label18", false, false},
    {TCtl::Label20, "Label20", TCtl::Panel2, K::Label, 96, 120, kAuto, kH, "Label20", false, false},
    {TCtl::Label22, "Label22", TCtl::Panel2, K::Label, 96, 136, kAuto, kH, "Label22", false, true},

    {TCtl::RdMode, "RdMode", TCtl::Client, K::Group, 8, 158, 193, 33, " Kanal ", false, false},

    {TCtl::Panel3, "Panel3", TCtl::Client, K::Panel, 8, 194, 193, 73, "", false, false},
    {TCtl::Label3, "Label3", TCtl::Panel3, K::Label, 8, 5, kAuto, kH, "Data register", true, false},
    {TCtl::Ch0_B, "Ch0_B", TCtl::Panel3, K::Label, 8, 24, kAuto, kH, "Ch0_B", false, false},
    {TCtl::Ch1_B, "Ch1_B", TCtl::Panel3, K::Label, 8, 40, kAuto, kH, "Ch0_B", false, false},
    {TCtl::Ch0_mV, "Ch0_mV", TCtl::Panel3, K::Label, 8, 56, kAuto, kH, "Ch0_mV", false, false},
    {TCtl::Ch1_mV, "Ch1_mV", TCtl::Panel3, K::Label, 80, 56, kAuto, kH, "Ch1_mV", false, false},

    {TCtl::Panel4, "Panel4", TCtl::Client, K::Panel, 208, 56, 177, 273, "", false, false},
    {TCtl::Label4, "Label4", TCtl::Panel4, K::Label, 8, 8, kAuto, kH, "Control register", true,
     false},
    {TCtl::Button1, "Button1", TCtl::Panel4, K::Button, 8, 24, 161, 25, "Set control register",
     false, false},
    {TCtl::Button2, "Button2", TCtl::Panel4, K::Button, 8, 50, 161, 25, "Sat Channel 0 , 1", false,
     false},
    {TCtl::Label25, "Label25", TCtl::Panel4, K::Label, 8, 84, kAuto, kH, "Mode (0..7):", false,
     false},
    {TCtl::Label26, "Label26", TCtl::Panel4, K::Label, 8, 108, kAuto, kH, "Gain (0..7):", false,
     false},
    {TCtl::Label27, "Label27", TCtl::Panel4, K::Label, 8, 132, kAuto, kH, "Channel (0..1):", false,
     false},
    {TCtl::Label28, "Label28", TCtl::Panel4, K::Label, 8, 156, kAuto, kH,
     "Power down (0..1):", false, false},
    {TCtl::Label29, "Label29", TCtl::Panel4, K::Label, 8, 180, kAuto, kH,
     "Word length (0..1):", false, false},
    {TCtl::Label31, "Label31", TCtl::Panel4, K::Label, 8, 204, kAuto, kH, "V Ref (0..1):", false,
     false},
    {TCtl::Label32, "Label32", TCtl::Panel4, K::Label, 8, 228, kAuto, kH,
     "Bipolar/unipol (0..1):", false, false},
    {TCtl::Label33, "Label33", TCtl::Panel4, K::Label, 8, 252, kAuto, kH,
     "Filter (0..4095):", false, false},
    {TCtl::Edit1, "Edit1", TCtl::Panel4, K::Edit, 112, 80, 57, 21, "Edit1", false, false},
    {TCtl::Edit2, "Edit2", TCtl::Panel4, K::Edit, 112, 104, 57, 21, "Edit2", false, false},
    {TCtl::Edit3, "Edit3", TCtl::Panel4, K::Edit, 112, 128, 57, 21, "Edit3", false, false},
    {TCtl::Edit4, "Edit4", TCtl::Panel4, K::Edit, 112, 152, 57, 21, "Edit4", false, false},
    {TCtl::Edit5, "Edit5", TCtl::Panel4, K::Edit, 112, 176, 57, 21, "Edit5", false, false},
    {TCtl::Edit7, "Edit7", TCtl::Panel4, K::Edit, 112, 200, 57, 21, "Edit7", false, false},
    {TCtl::Edit8, "Edit8", TCtl::Panel4, K::Edit, 112, 224, 57, 21, "Edit8", false, false},
    {TCtl::Edit9, "Edit9", TCtl::Panel4, K::Edit, 112, 248, 57, 21, "Edit9", false, false},

    {TCtl::Panel5, "Panel5", TCtl::Client, K::Panel, 8, 272, 193, 57, "", false, false},
    {TCtl::Label34, "Label34", TCtl::Panel5, K::Label, 8, 5, kAuto, kH, "Digital inputs", true,
     false},
    {TCtl::Label35, "Label35", TCtl::Panel5, K::Label, 8, 24, kAuto, kH, "Input A:", false, false},
    {TCtl::Label37, "Label37", TCtl::Panel5, K::Label, 8, 40, kAuto, kH, "Input B:", false, false},
    {TCtl::Label36, "Label36", TCtl::Panel5, K::Label, 64, 24, kAuto, kH, "Label36", false, false},
    {TCtl::Label38, "Label38", TCtl::Panel5, K::Label, 64, 40, kAuto, kH, "Label38", false, false},

    {TCtl::Memo1, "Memo1", TCtl::Client, K::Memo, 0, 344, 209, 169, "", false, false},
};

// Names of the components that have no row.
constexpr std::pair<TCtl, const char*> kOtherNames[] = {
    {TCtl::MainFrm, "MainFrm"},
    {TCtl::Client, "Client"},
    {TCtl::MainMenu1, "MainMenu1"},
    {TCtl::File1, "File1"},
    {TCtl::Exit1, "Exit1"},
    {TCtl::Timer1, "Timer1"},
    {TCtl::AutoSetCReg, "AutoSetCReg"},
};

// Runs at compile time, so an Id at or beyond TCtl::Count would stop the build instead of writing
// past the array. Count must therefore stay greater than the Ids used in the table.
constexpr std::array<const TCtlDesign*, size_t(TCtl::Count)> MakeIndex() {
    // The empty braces set the slots to null, and a null left over is what marks a component
    // without a row.
    std::array<const TCtlDesign*, size_t(TCtl::Count)> index{};
    // The row must be taken by reference: the address of a copy would be gone after the loop. Row
    // order does not matter here, but of two rows with the same Id the later one would silently
    // win.
    for (const TCtlDesign& row : kDesign) index[size_t(row.Id)] = &row;
    return index;
}
// Has to come after kDesign, whose row addresses it stores; they are constants because the table
// has static storage.
constexpr auto kIndex = MakeIndex();

}  // namespace

// The span refers to the table itself, so nothing is copied and it stays valid as long as the
// program runs. Its length follows the table when rows are added.
std::span<const TCtlDesign> FormDesign() {
    return kDesign;
}

// Null is a normal answer here, given for MainMenu1 or Timer1 for example, so a caller has to test
// it before use.
const TCtlDesign* FindDesign(TCtl id) {
    // The bound check comes before the access: TCtl::Count or a larger value cast to TCtl gives
    // null and does not read past the index.
    return size_t(id) < kIndex.size() ? kIndex[size_t(id)] : nullptr;
}

// The result is never null and points to constant text that the caller must not free.
const char* ControlName(TCtl id) {
    // The row goes first, so a component entered in both places would get the name from its row.
    if (const TCtlDesign* row = FindDesign(id)) return row->Name;
    // A plain search is enough for so short a list. Exit1, for example, has no row and is found at
    // the fifth entry.
    for (const auto& [other, name] : kOtherNames)
        if (other == id) return name;
    // Reached by an id in neither place, so a new component without a row needs an entry in
    // kOtherNames or its name comes out empty.
    return "";
}
