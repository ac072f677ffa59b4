// The log sink on the Win32 memo: the line rules, call order across threads, never blocking,
// the red text; and a stop right after the start.
#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <thread>

#include "PiraxIO.h"
#include "app_win32_support.h"

using wintest::IniBeside;
using wintest::MemoLines;
using Lines = std::vector<std::string>;

namespace {

TEST(Win32Log, TheFormIsTheProcessWideSink) {
    IniBeside ini;
    {
        TWin32MainFrm f(false);
        EXPECT_EQ(LogSink(), f.Form());
        EXPECT_EQ(MainFrm, f.Form());
    }
    EXPECT_EQ(LogSink(), nullptr);
    EXPECT_EQ(MainFrm, nullptr);
}

TEST(Win32Log, ExtendLastLogLine) {
    IniBeside ini;
    const struct {
        std::vector<std::pair<char, std::string>> ops;  // 'A' add, 'E' extend
        Lines lines;
    } cases[] = {
        {{{'E', "."}}, {"."}},
        {{{'A', "abc"}, {'E', "."}}, {"abc."}},
        {{{'A', "abc"}, {'E', "."}, {'E', "."}}, {"abc.."}},
        {{{'A', "a"}, {'A', "b"}, {'E', "x"}}, {"a", "bx"}},
        {{{'E', "x"}, {'A', "y"}}, {"x", "y"}},
        {{{'A', "first"}, {'A', ""}, {'A', "third"}}, {"first", "", "third"}},
        {{{'A', ""}}, {""}},
        {{{'A', ""}, {'E', "z"}}, {"z"}},
        // Longer than the memo is wide: wrapped on screen, still one line.
        {{{'A', std::string(80, 'w')}, {'E', "!"}}, {std::string(80, 'w') + "!"}},
    };
    for (const auto& c : cases) {
        TWin32MainFrm f(false);
        for (const auto& [op, text] : c.ops) {
            if (op == 'A')
                f.Form()->AddLogLine(text);
            else
                f.Form()->ExtendLastLogLine(text);
        }
        EXPECT_EQ(MemoLines(f.Window(TCtl::Memo1)), c.lines);
    }
}

TEST(Win32Log, BoardLinesKeepTheirReturnOnTheLineAndCentralEuropeanLetters) {
    IniBeside ini;
    TWin32MainFrm f(false);
    f.Form()->AddLogLine("OutOrder: w d2 86\r");
    f.Form()->AddLogLine("two\nhalves");
    f.Form()->AddLogLine("Wersja:\x8a\xb9");
    EXPECT_EQ(MemoLines(f.Window(TCtl::Memo1)),
              Lines({"OutOrder: w d2 86\u00B6", "two\u240Ahalves", "Wersja:\u0160\u0105"}));
}

// Both threads number their calls under one lock, so the call order is known; the memo must
// show every line in that order.
TEST(Win32Log, CallsFromAnotherThreadInterleaveInCallOrder) {
    IniBeside ini;
    TWin32MainFrm f(false);
    TMainFrm& form = *f.Form();
    std::mutex order;
    int next = 0;
    constexpr int kPerThread = 300;
    auto call = [&](const char* who, int i) {
        std::lock_guard guard(order);
        const int n = next++;
        form.AddLogLine(std::to_string(n) + who);
        if (i % 3 == 0) {
            form.ExtendLastLogLine("+");
            ++next;  // the extension is a call of its own
        }
    };
    std::thread worker([&] {
        for (int i = 0; i < kPerThread; ++i) {
            call("w", i);
            if (i % 50 == 0) std::this_thread::yield();
        }
    });
    for (int i = 0; i < kPerThread; ++i) {
        call("g", i);
        if (i % 20 == 0) wintest::PumpOnce();
    }
    worker.join();
    HWND memo = f.Window(TCtl::Memo1);
    ASSERT_TRUE(wintest::PumpUntil([&] { return MemoLines(memo).size() == 2 * kPerThread; }));
    int expected = 0;
    for (std::string line : MemoLines(memo)) {
        SCOPED_TRACE(line);
        const bool extended = !line.empty() && line.back() == '+';
        if (extended) line.pop_back();
        ASSERT_TRUE(!line.empty() && (line.back() == 'w' || line.back() == 'g'));
        line.pop_back();
        EXPECT_EQ(std::stoi(line), expected);
        expected += extended ? 2 : 1;
    }
    EXPECT_EQ(expected, next);
}

TEST(Win32Log, AnotherThreadNeverWaitsForTheGuiThread) {
    IniBeside ini;
    TWin32MainFrm f(false);
    constexpr int kLines = 1000;
    // The GUI thread runs no messages while the worker logs: the calls must still return.
    std::thread worker([&] {
        for (int i = 0; i < kLines; ++i) f.Form()->AddLogLine("line " + std::to_string(i));
        f.Form()->SetLogAlert();
    });
    worker.join();
    HWND memo = f.Window(TCtl::Memo1);
    EXPECT_TRUE(MemoLines(memo).empty());
    // A call on the GUI thread applies what is queued first, then its own.
    f.Form()->AddLogLine("own");
    const Lines lines = MemoLines(memo);
    ASSERT_EQ(lines.size(), size_t(kLines + 1));
    EXPECT_EQ(lines.front(), "line 0");
    EXPECT_EQ(lines[kLines - 1], "line " + std::to_string(kLines - 1));
    EXPECT_EQ(lines.back(), "own");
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
    IniBeside ini("[Pirax]\r\nStartExe=0\r\nCOM=8\r\n");
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ResetLinkStateForTests();
        TWin32MainFrm f(true);
        ASSERT_NE(TMainFrmTestPeer::Thread(f), nullptr);
        f.Form()->FormDestroy(TCtl::MainFrm);
        EXPECT_EQ(TMainFrmTestPeer::Thread(f), nullptr);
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
    IniBeside ini("[Pirax]\r\nStartExe=0\r\nCOM=8\r\n");
    ResetLinkStateForTests();
    TWin32MainFrm f(true);
    TPiraxTh* th = TMainFrmTestPeer::Thread(f);
    ASSERT_NE(th, nullptr);
    ASSERT_TRUE(wintest::PumpUntil([&] { return th->HasLink() && th->Finished(); }));
    HWND hwnd = f.Handle();
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(wintest::PumpUntil([&] { return !IsWindow(hwnd); }));
    EXPECT_EQ(f.Form(), nullptr);
}

}  // namespace
