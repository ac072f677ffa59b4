// The Win32 control set as built and as FormCreate leaves it (no acquisition thread), read back
// through the Win32 API: its windows, fonts, menu, caption and version record. The form's logic
// on these controls is tested once, on the fake control set (tests/unit/app_form.cpp); the tables
// both control sets check are in tests/support/FormCases.h.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cwctype>

#include "app/FormDesign.h"
#include "support/Child.h"
#include "support/FormCases.h"
#include "support/Png.h"
#include "support/Win32Form.h"

namespace fs = std::filesystem;
using wintest::IniBeside;

namespace {

// Compares without regard to case because window class names are case-insensitive, and
// GetClassName returns the registered spelling, which need not match the one written in ClassFor.
bool SameClass(const std::string& a, const char* b) {
    return lstrcmpiA(a.c_str(), b) == 0;
}

// Several kinds share one system class: Panel and Label are both "Static", Button and Group both
// "Button", Edit and Memo both "Edit". A class match alone therefore does not prove the kind, so
// the control test pairs it with HasKindStyle.
const char* ClassFor(TCtlKind kind) {
    switch (kind) {
        case TCtlKind::Panel:
        case TCtlKind::Label:
            return "Static";
        case TCtlKind::Combo:
            return "ComboBox";
        case TCtlKind::Button:
        case TCtlKind::Group:
            return "Button";
        case TCtlKind::Edit:
        case TCtlKind::Memo:
            return "Edit";
    }
    return "";
}

// The style bits that make the kind.
bool HasKindStyle(TCtlKind kind, LONG style, LONG exStyle) {
    switch (kind) {
        case TCtlKind::Panel:
            // The sunken edge is what tells a panel from a label, since both are statics; the
            // Label case requires the same bit to be clear.
            return (style & SS_SUNKEN) != 0;
        case TCtlKind::Label:
            // SS_LEFT is zero, so it cannot be tested with a plain AND. The type field is masked
            // out first and compared as a whole.
            return (style & SS_TYPEMASK) == SS_LEFT && !(style & SS_SUNKEN);
        case TCtlKind::Combo:
            // The list type is a number in the low two bits, not a set of flags: CBS_DROPDOWN is 2
            // and CBS_DROPDOWNLIST is 3. Testing for any set bit would also accept a combo with an
            // editable field.
            return (style & 3) == CBS_DROPDOWNLIST;
        case TCtlKind::Button:
            // BS_PUSHBUTTON is zero too, hence the mask; a default push button or a radio button
            // gives another value and fails.
            return (style & BS_TYPEMASK) == BS_PUSHBUTTON;
        case TCtlKind::Group:
            return (style & BS_TYPEMASK) == BS_GROUPBOX;
        case TCtlKind::Edit:
            return !(style & ES_MULTILINE) && (exStyle & WS_EX_CLIENTEDGE);
        case TCtlKind::Memo:
            // Wraps, no scroll bars, editable.
            return (style & ES_MULTILINE) && !(style & (ES_AUTOHSCROLL | ES_READONLY)) &&
                   !(style & (WS_HSCROLL | WS_VSCROLL)) && (exStyle & WS_EX_CLIENTEDGE);
    }
    return false;
}

// A control found from the form's window down through its parents' control ids.
HWND FindControl(HWND form, TCtl id) {
    // Recurses up the design table until a row's parent is TCtl::Client, then resolves one level
    // at a time on the way back. An id without a row, or a missing window at any level, makes the
    // whole lookup null.
    const TCtlDesign* row = FindDesign(id);
    if (!row) return nullptr;
    HWND parent = row->Parent == TCtl::Client ? form : FindControl(form, row->Parent);
    // GetDlgItem looks at direct children only, so a control created under the wrong parent is not
    // found even if its id is right.
    return parent ? GetDlgItem(parent, kControlIdBase + int(id)) : nullptr;
}

TEST(Win32Window, EveryControlAtItsPlaceWithItsClassTextFontAndVisibility) {
    IniBeside ini("[Ustawienia]\nEnabled=1\n");
    TWin32MainFrm f(false);
    // IsWindowVisible also requires every ancestor to be visible. Without showing the form first,
    // each control would read as hidden and the visibility check at the end of the loop would
    // fail.
    ShowWindow(f.Handle(), SW_SHOWNOACTIVATE);
    UpdateWindow(f.Handle());
    const LONG height8pt = wintest::EightPointHeight();
    // Pins the size of the table, so a row lost from the design fails here instead of just making
    // the loop shorter.
    ASSERT_EQ(FormDesign().size(), 56u);
    for (const TCtlDesign& row : FormDesign()) {
        SCOPED_TRACE(row.Name);
        HWND w = FindControl(f.Handle(), row.Id);
        ASSERT_NE(w, nullptr);
        // The handle found through parents and ids must be the one the form itself keeps for that
        // id; otherwise the tests using f.Window would look at a different control.
        EXPECT_EQ(w, f.Window(row.Id));
        EXPECT_TRUE(SameClass(wintest::ClassOf(w), ClassFor(row.Kind))) << wintest::ClassOf(w);
        EXPECT_TRUE(
            HasKindStyle(row.Kind, GetWindowLongW(w, GWL_STYLE), GetWindowLongW(w, GWL_EXSTYLE)))
            << std::hex << GetWindowLongW(w, GWL_STYLE);
        const RECT r = wintest::PlaceInParent(w);
        EXPECT_EQ(r.left, row.Left);
        EXPECT_EQ(r.top, row.Top);
        EXPECT_EQ(r.bottom - r.top, row.Height);
        const std::wstring text = wintest::TextW(w);
        // A negative Width in the design marks a control that sizes itself. Its exact width
        // depends on the font, so only a lower bound is checked for it.
        if (row.Width >= 0) {
            EXPECT_EQ(r.right - r.left, row.Width);
        } else {
            // A label is as wide as its text needs.
            EXPECT_GT(r.right - r.left, 0);
            EXPECT_GE(r.right - r.left, wintest::TextWidth(w, text));
        }
        EXPECT_EQ(wintest::TextA(w), formcases::ShownText(row));
        const LOGFONTW font = wintest::FontOf(w);
        EXPECT_EQ(font.lfHeight, height8pt);
        if (row.Kind == TCtlKind::Memo) {
            EXPECT_STREQ(font.lfFaceName, L"Courier New");
            EXPECT_EQ(font.lfCharSet, EASTEUROPE_CHARSET);
        } else {
            EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif");
        }
        // Bold is the one font difference a design row can ask for; face, height and character set
        // depend on the kind alone.
        EXPECT_EQ(font.lfWeight, row.Bold ? FW_BOLD : FW_NORMAL);
        // The Filter row is hidden; every other control shows.
        EXPECT_EQ(IsWindowVisible(w) != FALSE, !row.Hidden);
    }
}

// The control test reads the font that was asked for. GDI may substitute another when the face is
// not installed, so this one measures the font actually selected into a device context.
TEST(Win32Window, TheMemosFontIsAFixedPitchOne) {
    IniBeside ini;
    TWin32MainFrm f(false);
    HWND memo = f.Window(TCtl::Memo1);
    HDC dc = GetDC(memo);
    // A DC from GetDC does not carry the control's font, so it is fetched with WM_GETFONT and
    // selected by hand. The old object goes back before the DC is released.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(memo, WM_GETFONT, 0, 0)));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(memo, dc);
    // The bit set means a variable pitch.
    EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);
    EXPECT_LE(tm.tmHeight, 13);
}

TEST(Win32Window, ClientAreaFollowsEnabledAndTheFormSitsAtItsPlace) {
    for (const auto& c : formcases::kWidthCases) {
        SCOPED_TRACE(c.ini ? c.ini : "(no file)");
        // A null ini in the table means no file at all, which the second argument passes on; it is
        // a different case from a file with no text in it.
        IniBeside ini(c.ini ? c.ini : "", c.ini != nullptr);
        TWin32MainFrm f(false);
        ShowWindow(f.Handle(), SW_SHOWNOACTIVATE);
        wintest::PumpOnce();
        RECT client{};
        GetClientRect(f.Handle(), &client);
        EXPECT_EQ(client.right, c.width);
        EXPECT_EQ(client.bottom, 534);
        RECT window{};
        GetWindowRect(f.Handle(), &window);
        EXPECT_EQ(window.left, 124);
        EXPECT_EQ(window.top, 134);
        // The menu lies above the client area.
        POINT origin{0, 0};
        // The client origin in screen coordinates, less the window's top, is the height of
        // everything above the client area. It has to be at least one menu bar.
        ClientToScreen(f.Handle(), &origin);
        EXPECT_GT(origin.y - window.top, GetSystemMetrics(SM_CYMENU) - 1);
        // The narrow window leaves the right column outside and cuts the memo.
        const RECT panel1 = wintest::PlaceInParent(f.Window(TCtl::Panel1));
        const RECT memo = wintest::PlaceInParent(f.Window(TCtl::Memo1));
        // Comparing two truth values checks both directions: at width 205 the panel must start at
        // or beyond the client's right edge, and at any other width it must start inside it. The
        // memo's right edge is checked the same way.
        EXPECT_EQ(panel1.left >= client.right, c.width == 205);
        EXPECT_EQ(memo.right > client.right, c.width == 205);
    }
}

TEST(Win32Window, MenuListAndRadioGroupAsDesigned) {
    IniBeside ini;
    TWin32MainFrm f(false);
    HMENU menu = GetMenu(f.Handle());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(GetMenuItemCount(menu), 1);
    char text[64] = {};
    // Addressed by position because an entry that opens a submenu has no command id to look up.
    // The ampersand stays in the returned text as the mnemonic mark.
    GetMenuStringA(menu, 0, text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, "&File");
    HMENU file = GetSubMenu(menu, 0);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(GetMenuItemCount(file), 1);
    GetMenuStringA(file, 0, text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, "&Exit");
    EXPECT_EQ(GetMenuItemID(file, 0), UINT(kExitMenuId));

    HWND combo = f.Window(TCtl::ComboBox1);
    ASSERT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 9);
    for (int i = 0; i < 9; ++i) {
        char item[32] = {};
        // CB_GETLBTEXT takes no buffer length, so the buffer must be large enough beforehand; the
        // longest text expected here is five characters and the terminator.
        SendMessageA(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(item));
        EXPECT_EQ(std::string(item), "COM " + std::to_string(i + 1));
    }
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 0);

    HWND group = f.Window(TCtl::RdMode);
    EXPECT_FALSE(IsWindowEnabled(group));
    std::vector<HWND> radios;
    // Walks the group's direct children in Z order, so items[] below must list the texts in that
    // same order.
    for (HWND c = GetWindow(group, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) radios.push_back(c);
    ASSERT_EQ(radios.size(), 3u);
    const char* items[] = {" 1", " 2", " 1 i  2"};
    RECT groupRect{};
    GetClientRect(group, &groupRect);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(SameClass(wintest::ClassOf(radios[i]), "Button"));
        EXPECT_EQ(GetWindowLongW(radios[i], GWL_STYLE) & BS_TYPEMASK, BS_AUTORADIOBUTTON);
        EXPECT_EQ(wintest::TextA(radios[i]), items[i]);
        EXPECT_EQ(SendMessageA(radios[i], BM_GETCHECK, 0, 0), BST_UNCHECKED);
        // Disabling a parent blocks input to its children but leaves their own enabled state
        // unchanged. The disabled group above therefore does not imply this; each radio button
        // must have been disabled itself.
        EXPECT_FALSE(IsWindowEnabled(radios[i]));
        const RECT r = wintest::PlaceInParent(radios[i]);
        EXPECT_LE(r.bottom, groupRect.bottom);
        if (i > 0) {  // three columns side by side
            const RECT before = wintest::PlaceInParent(radios[i - 1]);
            // Starting at or after the previous button's right edge with the same top rules out
            // both overlap and a wrapped second row.
            EXPECT_GE(r.left, before.right);
            EXPECT_EQ(r.top, before.top);
        }
    }
}

// Copies of this program under other names, each writing the caption its window got; the same
// table as LiteralMainCaption's own test.
TEST(Win32Window, CaptionFromTheFileNameAndTheFirstArgument) {
    const fs::path dir = fs::temp_directory_path() / testsupport::UniqueName("pirax_caption_");
    fs::create_directories(dir);
    const fs::path self = platform::ExecutablePath();
    for (const auto& c : formcases::FileCaptionCases()) {
        std::string trace = c.file;
        for (const auto& a : c.args) trace += " [" + a + "]";
        SCOPED_TRACE(trace);
        const fs::path exe = dir / c.file;
        // The caption depends on the executable's file name, so each case needs a real copy under
        // that name, started as a process of its own.
        fs::copy_file(self, exe, fs::copy_options::overwrite_existing);
        const fs::path out = dir / "caption.txt";
        // The output file is shared by all cases. Without removing it, a child that wrote nothing
        // would be judged by the previous case's caption.
        fs::remove(out);
        std::string cmd = "\"" + exe.string() + "\"";
        // Each argument is quoted so that one containing spaces still reaches the child as a
        // single argument.
        for (const auto& a : c.args) cmd += " \"" + a + "\"";
        // The child inherits this variable because CreateProcess gets no environment block of its
        // own. It is cleared straight after the start so that it does not stay set in the test
        // process.
        SetEnvironmentVariableA("PIRAX_CAPTION_OUT", out.string().c_str());
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        const BOOL started = CreateProcessA(exe.string().c_str(), cmd.data(), nullptr, nullptr,
                                            FALSE, 0, nullptr, dir.string().c_str(), &si, &pi);
        SetEnvironmentVariableA("PIRAX_CAPTION_OUT", nullptr);
        ASSERT_TRUE(started) << GetLastError();
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
        // Starts at 1 so that a failed query cannot pass for success. A child still running after
        // the wait gives STILL_ACTIVE, which is not 0 either.
        DWORD code = 1;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        EXPECT_EQ(code, 0u);
        std::ifstream in(out, std::ios::binary);
        const std::string caption((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(caption, c.caption);
    }
    // The error_code form does not throw, so a file that cannot be deleted does not fail a test
    // whose checks have passed.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(Win32Window, TheTestProgramsOwnCaption) {
    IniBeside ini;
    TWin32MainFrm f(false);
    // "app_win32_tests.exe" without its last four characters.
    EXPECT_EQ(wintest::TextA(f.Handle()), "app_win32_tests v3.12s");
}

// The labels the refresh writes take their new text, grow with it and stay one line high (the
// form's side of the refresh: Form.RefreshFillsThePanels... in app_form.cpp).
TEST(Win32Window, LabelsFollowTheirNewTextAndKeepOneLine) {
    IniBeside ini;
    for (const auto& c : formcases::RefreshCases()) {
        SCOPED_TRACE(c.inputs);
        // A new form for each case, so no text or label width carries over from the previous one.
        TWin32MainFrm f(false);
        TMainFrmTestPeer::ShowStatus(*f.Form(), c.image);
        TMainFrmTestPeer::ShowData(*f.Form(), c.code0, c.code1, c.value0, c.value1);
        TMainFrmTestPeer::ShowInputs(*f.Form(), c.inputs);
        for (const auto& [id, text] : c.shown) {
            SCOPED_TRACE(ControlName(id));
            HWND w = f.Window(id);
            EXPECT_EQ(wintest::TextA(w), text);
            const RECT r = wintest::PlaceInParent(w);
            EXPECT_GE(r.right - r.left, wintest::TextWidth(w, wintest::TextW(w)));
            EXPECT_EQ(r.bottom - r.top, 13);
        }
        // The refresh does not write the edits again.
        EXPECT_EQ(wintest::TextA(f.Window(TCtl::Edit2)), "1");
        EXPECT_FALSE(IsWindowVisible(f.Window(TCtl::Label22)));
    }
}

// Each way of closing destroys the form (FormDestroy) and then the window.
TEST(Win32Window, FileExitCloseAndSessionEndGoThroughFormDestroy) {
    const char* ways[] = {"File/Exit", "WM_CLOSE", "session end"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        IniBeside ini;
        TWin32MainFrm f(false);
        ShowWindow(f.Handle(), SW_SHOWNOACTIVATE);
        // Kept in a local because the checks after the wait need the old handle once the window is
        // gone.
        HWND hwnd = f.Handle();
        const std::string w = way;
        if (w == "File/Exit") {
            // Posted, not sent: the message is only handled when PumpUntil below runs the message
            // loop, as it would be in the running program.
            PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(kExitMenuId, 0), 0);
        } else if (w == "WM_CLOSE") {
            PostMessageW(hwnd, WM_CLOSE, 0, 0);
        } else {
            // Windows sends these two in this order: the query must be answered with nonzero, and
            // only then does WM_ENDSESSION with TRUE say that the session really ends.
            EXPECT_TRUE(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, 0));
            SendMessageW(hwnd, WM_ENDSESSION, TRUE, 0);
        }
        EXPECT_TRUE(wintest::PumpUntil([&] { return !IsWindow(hwnd); }));
        EXPECT_EQ(f.Form(), nullptr);
        EXPECT_EQ(MainFrm, nullptr);
    }
    // A session that does not end leaves the window as it is.
    IniBeside ini;
    TWin32MainFrm f(false);
    SendMessageW(f.Handle(), WM_ENDSESSION, FALSE, 0);
    wintest::PumpOnce();
    EXPECT_TRUE(IsWindow(f.Handle()));
    EXPECT_NE(f.Form(), nullptr);
}

// Two values are queued and one click must leave one. The survivor is 11.5, so it was the older
// 10.5 that the click took.
TEST(Win32Window, Button1TakesExactlyOneValue) {
    IniBeside ini;
    wintest::TestBlock block;
    TWin32MainFrm f(false);
    for (double v : {10.5, 11.5}) ASSERT_GE(block.Mem().PutSample(0, v), 0);
    // BM_CLICK is sent, so the button's handler has finished by the time the count is read.
    SendMessageW(f.Window(TCtl::Button1), BM_CLICK, 0, 0);
    EXPECT_EQ(block.Mem().GetCount(0), 1);
    double v = 0;
    EXPECT_EQ(block.Mem().GetSample(0, v), 0);
    EXPECT_EQ(v, 11.5);
}

TEST(Win32Window, AutoSetCRegFiresOnceAndTakesOneValue) {
    IniBeside ini;
    wintest::TestBlock block;
    // The values are queued before the form exists, so all three are waiting when it fires. One
    // firing leaves 2 of 3, and the later read gives 2.0 because 1.0 went first.
    for (double v : {1.0, 2.0, 3.0}) ASSERT_GE(block.Mem().PutSample(0, v), 0);
    TWin32MainFrm f(false);
    // About 3 s after creation; the limit is loose.
    ASSERT_TRUE(wintest::PumpUntil([&] { return block.Mem().GetCount(0) == 2; }));
    // Another period and more: it does not come back.
    wintest::PumpFor(std::chrono::milliseconds(3500));
    EXPECT_EQ(block.Mem().GetCount(0), 2);
    double v = 0;
    EXPECT_EQ(block.Mem().GetSample(0, v), 1);
    EXPECT_EQ(v, 2.0);  // the oldest was the one taken
}

// The version record: Pirax.exe carries one, Pirax_1.exe none.
TEST(Win32Window, OnlyPiraxCarriesTheVersionRecord) {
    const fs::path pirax = fs::path(testsupport::BinDir()) / "Pirax.exe";
    const fs::path pirax1 = fs::path(testsupport::BinDir()) / "Pirax_1.exe";
    // GetFileVersionInfoSize returns 0 for a missing file as well as for one without a record, so
    // the check on Pirax_1.exe means something only once both files are known to exist.
    ASSERT_TRUE(fs::exists(pirax));
    ASSERT_TRUE(fs::exists(pirax1));
    DWORD ignored = 0;
    EXPECT_EQ(GetFileVersionInfoSizeA(pirax1.string().c_str(), &ignored), 0u);
    const DWORD size = GetFileVersionInfoSizeA(pirax.string().c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(pirax.string().c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    // The returned pointers lead into data, so they are valid only as long as that vector is and
    // are not freed separately.
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &len));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    struct Lang {
        WORD language, codePage;
    }* langs = nullptr;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&langs), &len));
    ASSERT_GE(len, sizeof(Lang));
    char block[64];
    // The text table is named by the language and code page as eight hex digits, so the first pair
    // of the translation list is read before any string; 0x0409 with 0x04B0, for example, would
    // give 040904b0.
    std::snprintf(block, sizeof block, "\\StringFileInfo\\%04x%04x\\", langs->language,
                  langs->codePage);
    auto text = [&](const char* key) {
        char* value = nullptr;
        UINT n = 0;
        const std::string path = std::string(block) + key;
        // A missing key yields "(none)", which keeps it apart from a key that is present with an
        // empty value. The last loop requires the second.
        if (!VerQueryValueA(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &n) ||
            !value)
            return std::string("(none)");
        return std::string(value);
    };
    EXPECT_EQ(text("ProductVersion"), "1.0.0.0");
    EXPECT_EQ(text("FileVersion"), "1.0.0.1");
    for (const char* key : {"CompanyName", "FileDescription", "InternalName", "LegalCopyright",
                            "LegalTrademarks", "OriginalFilename", "ProductName", "Comments"})
        EXPECT_EQ(text(key), "") << key;
}

// A picture of the window for people: build-win/window-win32.png.
TEST(Win32Window, SavesAPictureOfTheWindow) {
    IniBeside ini("[Ustawienia]\nEnabled=1\n");
    TWin32MainFrm f(false);
    ShowWindow(f.Handle(), SW_SHOWNORMAL);
    SetForegroundWindow(f.Handle());
    TMainFrmTestPeer::ShowStatus(*f.Form(), TRegImage{0x00008700u, 0x4600u});
    TMainFrmTestPeer::ShowData(*f.Form(), 0x7FA3C1u, 0, 1234.5678, 0.0);
    TMainFrmTestPeer::ShowInputs(*f.Form(), 0);
    f.Form()->AddLogLine("Inicjacja:COM9");
    f.Form()->AddLogLine("Wersja:AD7712 board v1.0");
    f.Form()->AddLogLine("OutOrder: w d2 86\r");
    f.Form()->ExtendLastLogLine(".");
    // Repaints the frame, the form and all its children before returning, so the capture shows the
    // values just written.
    RedrawWindow(f.Handle(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    wintest::PumpFor(std::chrono::milliseconds(300));
    int width = 0, height = 0;
    const auto pixels = wintest::Capture(f.Handle(), width, height, true);
    const fs::path file = fs::path(testsupport::BinDir()).parent_path() / "window-win32.png";
    ASSERT_TRUE(testsupport::WritePng(file.string(), width, height, pixels));
    RECT window{};
    GetWindowRect(f.Handle(), &window);
    // The captured width must be that of the whole window with its borders, not of the client
    // area.
    EXPECT_EQ(width, window.right - window.left);
    EXPECT_GT(fs::file_size(file), 1000u);
}

}  // namespace
