// The Win32 window from the keyboard and its labels' widths, at the screen's DPI (run under Wine
// at 96 and at 144 DPI): Tab and Shift+Tab walk the combo box, the buttons, the edits and the
// memo in the table's order (the key posted to the focused control, the message loop's dialog
// navigation, the focus read back); a label is wide enough for its new text before the text is
// shown, and shows every pixel of its last glyph; the closed combo box has its designed height.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/FormDesign.h"
#include "platform/win32/Dpi.h"
#include "support/Win32Form.h"

namespace {

using wintest::IniBeside;

// The controls a user reaches with Tab, in the table's order (parents before children).
std::vector<TCtl> TabOrder() {
    std::vector<TCtl> order;
    for (const TCtlDesign& row : FormDesign())
        if (!row.Hidden && (row.Kind == TCtlKind::Combo || row.Kind == TCtlKind::Button ||
                            row.Kind == TCtlKind::Edit || row.Kind == TCtlKind::Memo))
            order.push_back(row.Id);
    return order;
}

// A key pressed on the focused control, as the program's message loop serves it; the focus after.
// The tests beside this one show windows on the same Wine desktop, and a window shown takes the
// activation: a press made while the form was not active says nothing of its navigation, so the
// form is made active again and the key pressed again then.
HWND PressTab(HWND form, bool shift) {
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(keys);
    const HWND focus = GetFocus();
    for (int press = 0; press < 5; ++press) {
        if (GetForegroundWindow() != form || GetFocus() != focus) {
            SetForegroundWindow(form);
            SetFocus(focus);
        }
        PostMessageW(focus, WM_KEYDOWN, VK_TAB, 1);
        PostMessageW(focus, WM_KEYUP, VK_TAB, LPARAM(0xC0000001u));
        // The loop of RunMainWindow: the dialog navigation first.
        const DWORD end = GetTickCount() + 2000;
        bool lostActivation = false;
        while (GetTickCount() < end) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (IsDialogMessageW(form, &msg)) continue;
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (GetForegroundWindow() != form || GetFocus() == nullptr) {
                lostActivation = true;
                break;
            }
            if (GetFocus() != focus) break;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        if (!lostActivation) break;  // the form was active throughout: its answer stands
    }
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    return GetFocus();
}

TEST(Win32Keyboard, TabAndShiftTabWalkTheControlsInTheTablesOrder) {
    IniBeside ini("[Ustawienia]\nEnabled=1\n");
    TWin32MainFrm f(false);
    ShowWindow(f.Handle(), SW_SHOWNORMAL);
    SetForegroundWindow(f.Handle());
    const std::vector<TCtl> order = TabOrder();
    ASSERT_GE(order.size(), 13u);  // the combo, 3 buttons, 8 edits, the memo
    EXPECT_EQ(order.front(), TCtl::ComboBox1);
    EXPECT_EQ(order.back(), TCtl::Memo1);
    SetFocus(f.Window(order.front()));
    ASSERT_EQ(GetFocus(), f.Window(order.front()));
    // Forwards twice round, from the memo back to the combo box.
    for (size_t i = 1; i <= 2 * order.size(); ++i) {
        const TCtl want = order[i % order.size()];
        SCOPED_TRACE("Tab to " + std::string(ControlName(want)));
        ASSERT_EQ(PressTab(f.Handle(), false), f.Window(want))
            << "focus on " << wintest::ClassOf(GetFocus());
    }
    // Backwards round, from the combo box to the memo.
    for (size_t i = 1; i <= order.size(); ++i) {
        const TCtl want = order[(2 * order.size() - i) % order.size()];
        SCOPED_TRACE("Shift+Tab to " + std::string(ControlName(want)));
        ASSERT_EQ(PressTab(f.Handle(), true), f.Window(want))
            << "focus on " << wintest::ClassOf(GetFocus());
    }
}

// The closed box at its designed height (21 at 96 DPI), scaled as the other controls are.
TEST(Win32Keyboard, TheClosedComboBoxHasItsDesignedHeight) {
    IniBeside ini("[Ustawienia]\nEnabled=1\n");
    TWin32MainFrm f(false);
    const TCtlDesign* row = FindDesign(TCtl::ComboBox1);
    ASSERT_NE(row, nullptr);
    const UINT dpi = platform::WindowDpi(f.Handle());
    RECT r{};
    GetWindowRect(f.Window(TCtl::ComboBox1), &r);
    const int want = MulDiv(row->Top + row->Height, int(dpi), 96) - MulDiv(row->Top, int(dpi), 96);
    EXPECT_EQ(r.bottom - r.top, want);
    EXPECT_EQ(r.right - r.left,
              MulDiv(row->Left + row->Width, int(dpi), 96) - MulDiv(row->Left, int(dpi), 96));
}

// Records a label's width at the moment its new text arrives.
struct TextArrival {
    WNDPROC base = nullptr;
    int width = -1;
    std::wstring text;
};
TextArrival* gArrival = nullptr;

LRESULT CALLBACK WatchSetText(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_SETTEXT && gArrival) {
        RECT r{};
        GetClientRect(w, &r);
        gArrival->width = r.right;
        gArrival->text = reinterpret_cast<const wchar_t*>(lp);
    }
    return CallWindowProcW(gArrival->base, w, msg, wp, lp);
}

// A value that grows (a reading that gets a sign and more digits) finds its label as wide as it
// needs when it is set: the label never paints it at the old width.
TEST(Win32Keyboard, ALabelIsWideEnoughForItsTextBeforeTheTextShows) {
    IniBeside ini;
    TWin32MainFrm f(false);
    ShowWindow(f.Handle(), SW_SHOWNOACTIVATE);
    const std::vector<std::pair<TCtl, std::vector<std::string>>> cases = {
        {TCtl::Ch0_mV, {"0.0", "-20.23", "-1280.000000", "5"}},
        {TCtl::Label6, {"x", "Calibration", "Background calibration", "Normal"}},
        {TCtl::Label36, {"0", "High", "Low"}},
    };
    for (const auto& [id, texts] : cases) {
        HWND w = f.Window(id);
        TextArrival arrival;
        arrival.base = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WatchSetText)));
        gArrival = &arrival;
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::string(ControlName(id)) + " := " + text);
            arrival.width = -1;
            f.SetText(id, text);
            ASSERT_GE(arrival.width, 0) << "no WM_SETTEXT";
            EXPECT_EQ(wintest::Narrow(arrival.text), text);
            EXPECT_GE(arrival.width, wintest::TextWidth(w, arrival.text));
        }
        gArrival = nullptr;
        SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(arrival.base));
    }
}

// The rightmost column with ink of a text drawn in a font, in a bitmap of the given width.
int RightmostInk(HDC screen, HFONT font, const std::wstring& text, int width, int height,
                 HWND label) {
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBmp = SelectObject(dc, bmp);
    RECT all{0, 0, width, height};
    FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    if (label) {
        // The label as it paints itself.
        SendMessageW(label, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    } else {
        HGDIOBJ oldFont = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        TextOutW(dc, 0, 0, text.c_str(), int(text.size()));
        SelectObject(dc, oldFont);
    }
    GdiFlush();
    const auto* px = static_cast<const uint32_t*>(bits);
    const uint32_t face = GetSysColor(COLOR_BTNFACE);
    const uint32_t faceRgb = (face & 0xFF) << 16 | (face & 0xFF00) | (face >> 16 & 0xFF);
    int rightmost = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((px[y * width + x] & 0xFFFFFF) != faceRgb) rightmost = std::max(rightmost, x);
    SelectObject(dc, oldBmp);
    DeleteObject(bmp);
    DeleteDC(dc);
    return rightmost;
}

// Every label shows all of its text's ink: the colon of "Power down:" included.
TEST(Win32Keyboard, EveryLabelShowsItsLastGlyphWhole) {
    IniBeside ini("[Ustawienia]\nEnabled=1\n");
    TWin32MainFrm f(false);
    ShowWindow(f.Handle(), SW_SHOWNOACTIVATE);
    UpdateWindow(f.Handle());
    HDC screen = GetDC(nullptr);
    int checked = 0;
    for (const TCtlDesign& row : FormDesign()) {
        if (row.Kind != TCtlKind::Label || row.Hidden) continue;
        HWND w = f.Window(row.Id);
        const std::wstring text = wintest::TextW(w);
        if (text.empty()) continue;
        SCOPED_TRACE(row.Name + std::string(": ") + wintest::Narrow(text));
        RECT r{};
        GetClientRect(w, &r);
        const HFONT font = reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0));
        const int wide = r.right + 40;
        const int drawn = RightmostInk(screen, font, text, wide, r.bottom, nullptr);
        const int shown = RightmostInk(screen, font, text, wide, r.bottom, w);
        ASSERT_GE(drawn, 0);
        EXPECT_LT(drawn, r.right) << "the text's ink reaches past the label";
        EXPECT_EQ(shown, drawn) << "label " << r.right << " px wide";
        ++checked;
    }
    ReleaseDC(nullptr, screen);
    EXPECT_GE(checked, 30);
}

}  // namespace
