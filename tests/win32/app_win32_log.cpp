// The log on the Win32 memo: its line rules, the board's control characters and letters, the
// red text; and a stop right after the start. (The form's side, call order across threads and
// never blocking: FormLog in app_form.cpp.)
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "device/PiraxIO.h"
#include "support/FormCases.h"
#include "support/Win32Form.h"

using wintest::IniBeside;
using wintest::MemoLines;
using Lines = std::vector<std::string>;

namespace {

TEST(Win32Log, ExtendLastLogLine) {
    IniBeside ini;
    for (const auto& c : formcases::MemoCases()) {
        TWin32MainFrm f(false);
        for (const auto& [op, text] : c.ops) {
            if (op == 'A')
                f.Form()->AddLogLine(text);
            else
                f.Form()->ExtendLastLogLine(text);
        }
        EXPECT_EQ(MemoLines(f.Window(TCtl::Memo1)), c.lines) << testing::PrintToString(c.ops);
    }
}

// The return mark as the pilcrow, which Courier New has.
TEST(Win32Log, BoardLinesKeepTheirReturnOnTheLineAndCentralEuropeanLetters) {
    IniBeside ini;
    TWin32MainFrm f(false);
    Lines shown;
    for (const auto& c : formcases::MemoTextCases("\u00B6")) {
        f.Form()->AddLogLine(c.raw);
        shown.push_back(c.shown);
    }
    EXPECT_EQ(MemoLines(f.Window(TCtl::Memo1)), shown);
}

// The colour the memo's text gets when it is painted.
COLORREF MemoTextColour(TWin32MainFrm& f) {
    HDC dc = CreateCompatibleDC(nullptr);
    SetTextColor(dc, RGB(1, 2, 3));
    SendMessageW(f.Handle(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(f.Window(TCtl::Memo1)));
    const COLORREF colour = GetTextColor(dc);
    DeleteDC(dc);
    return colour;
}

// The memo painted into a bitmap of its own (WM_PRINTCLIENT), so that no other window on the
// screen can cover it: how many of its pixels are red.
size_t RedPixels(HWND memo) {
    RECT r{};
    GetClientRect(memo, &r);
    HDC screen = GetDC(memo);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, r.right, r.bottom);
    ReleaseDC(memo, screen);
    HGDIOBJ old = SelectObject(dc, bmp);
    SendMessageW(memo, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
    size_t red = 0;
    for (int y = 0; y < r.bottom; ++y) {
        for (int x = 0; x < r.right; ++x) {
            const COLORREF p = GetPixel(dc, x, y);
            if (GetRValue(p) > 160 && GetGValue(p) < 90 && GetBValue(p) < 90) ++red;
        }
    }
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    return red;
}

TEST(Win32Log, AlertTurnsTheMemoRedForTheRestOfTheRun) {
    IniBeside ini;
    TWin32MainFrm f(false);
    ShowWindow(f.Handle(), SW_SHOWNORMAL);
    SetForegroundWindow(f.Handle());
    HWND memo = f.Window(TCtl::Memo1);
    f.Form()->AddLogLine("WWWWWWWWWWWWWWWWWWWW");
    RedrawWindow(memo, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    wintest::PumpFor(std::chrono::milliseconds(100));
    EXPECT_NE(MemoTextColour(f), RGB(255, 0, 0));
    EXPECT_EQ(RedPixels(memo), 0u);

    std::thread([&] { f.Form()->SetLogAlert(); }).join();
    ASSERT_TRUE(wintest::PumpUntil([&] { return MemoTextColour(f) == RGB(255, 0, 0); }));
    f.Form()->AddLogLine("after");
    f.Form()->ExtendLastLogLine(".");
    RedrawWindow(memo, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    wintest::PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(MemoTextColour(f), RGB(255, 0, 0));
    // Painted: the letters are red.
    EXPECT_GT(RedPixels(memo), 50u);
    EXPECT_EQ(MemoLines(memo), Lines({"WWWWWWWWWWWWWWWWWWWW", "after."}));
    // Only the memo: an edit box keeps its colour.
    HDC dc = CreateCompatibleDC(nullptr);
    SetTextColor(dc, RGB(1, 2, 3));
    SendMessageW(f.Handle(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(f.Window(TCtl::Edit1)));
    EXPECT_NE(GetTextColor(dc), RGB(255, 0, 0));
    DeleteDC(dc);
}

// A port that does not open: the link is made on this thread through Synchronize, logs and
// fails. The window goes away before any message ran, so the stop itself must serve it.
TEST(Win32Acquisition, StopRightAfterTheStartDoesNotDeadlock) {
    // COM8 must be missing here for the initialisation to fail at once.
    HANDLE probe =
        CreateFileA("COM8", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        GTEST_SKIP() << "COM8 opens on this machine";
    }
    IniBeside ini("[Pirax]\nStartExe=0\nCOM=8\n");
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ResetLinkStateForTests();
        TWin32MainFrm f(true);
        ASSERT_NE(TMainFrmTestPeer::Thread(*f.Form()), nullptr);
        f.Form()->FormDestroy(TCtl::MainFrm);
        EXPECT_EQ(TMainFrmTestPeer::Thread(*f.Form()), nullptr);
        // What the link logged before the stop returned is in the memo, in order.
        const Lines lines = MemoLines(f.Window(TCtl::Memo1));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "Inicjacja:COM8");
        EXPECT_EQ(MemoTextColour(f), RGB(255, 0, 0));
    }
}

// The same through the window's own close, with the thread running on: the message loop ends
// and the thread is gone.
TEST(Win32Acquisition, ClosingTheWindowStopsTheThread) {
    HANDLE probe =
        CreateFileA("COM8", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        GTEST_SKIP() << "COM8 opens on this machine";
    }
    IniBeside ini("[Pirax]\nStartExe=0\nCOM=8\n");
    ResetLinkStateForTests();
    TWin32MainFrm f(true);
    TPiraxTh* th = TMainFrmTestPeer::Thread(*f.Form());
    ASSERT_NE(th, nullptr);
    ASSERT_TRUE(wintest::PumpUntil([&] { return th->HasLink() && th->Finished(); }));
    HWND hwnd = f.Handle();
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(wintest::PumpUntil([&] { return !IsWindow(hwnd); }));
    EXPECT_EQ(f.Form(), nullptr);
}

}  // namespace
