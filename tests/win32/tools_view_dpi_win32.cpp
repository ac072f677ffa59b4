// The recorder's view window at the screen's DPI (run under Wine at 96 and at 144 DPI, as a
// per-monitor aware program like pirax-host.exe): its size, margins and font scaled by DPI / 96
// as the driver's window is, and the programs' icon at the sizes of that DPI.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "exchange/SMem.h"
#include "host/win32/WinView.h"
#include "platform/win32/Dpi.h"
#include "support/Names.h"

namespace {

using namespace std::chrono_literals;

RECT PlaceInParent(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    MapWindowPoints(nullptr, GetParent(w), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

TEST(ViewDpi, SizesFontAndIconFollowTheDpi) {
    testsupport::TestNames names;
    TSharedMem driver(names.Names());
    TSharedMem host(names.Names(), TSharedMem::OpenExisting{});
    ViewSettings settings;
    settings.Title = "pirax-host: view DPI test";
    winhost::Viewer viewer(host, settings, [](LiveFeed& feed) {
        while (!feed.StopWanted()) std::this_thread::sleep_for(10ms);
        return 0;
    });
    HWND w = viewer.Window().Hwnd();
    ASSERT_NE(w, nullptr);
    const UINT dpi = platform::WindowDpi(w);
    if (const char* want = std::getenv("PIRAX_EXPECT_DPI")) {
        EXPECT_EQ(dpi, UINT(std::atoi(want)));
    }
    auto scaled = [dpi](int px) { return MulDiv(px, int(dpi), 96); };
    // The client area asked for, at this DPI, as far as the screen lets a window grow (the test
    // screen is 1280 pixels wide: 900 at 150 % is more).
    RECT client{}, frame{};
    GetClientRect(w, &client);
    GetWindowRect(w, &frame);
    const int edges = (frame.right - frame.left) - client.right;
    const int edgesY = (frame.bottom - frame.top) - client.bottom;
    EXPECT_EQ(client.right, std::min(scaled(900), GetSystemMetrics(SM_CXMAXTRACK) - edges));
    EXPECT_EQ(client.bottom, std::min(scaled(480), GetSystemMetrics(SM_CYMAXTRACK) - edgesY));
    EXPECT_GT(client.right, 900 * int(dpi) / 96 * 9 / 10) << "not the unscaled size";
    // The status line at the scaled margin, in the message font of this DPI.
    HWND status = viewer.Window().StatusLine();
    const RECT s = PlaceInParent(status);
    EXPECT_EQ(s.left, scaled(8));
    EXPECT_EQ(s.top, scaled(8));
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HGDIOBJ>(SendMessageW(status, WM_GETFONT, 0, 0)), sizeof font,
               &font);
    EXPECT_EQ(font.lfHeight, winhost::MessageFont(dpi).lfHeight);
    EXPECT_NE(font.lfHeight, 0);
    const int systemHeight = winhost::MessageFont().lfHeight;
    EXPECT_NEAR(double(font.lfHeight), double(systemHeight) * dpi / platform::SystemDpi(), 1.0);
    // The Stop button's place: at the scaled margin from the left and the bottom.
    HWND stop = viewer.Window().Button(1);
    ASSERT_NE(stop, nullptr);
    const RECT b = PlaceInParent(stop);
    EXPECT_EQ(b.left, scaled(8));
    EXPECT_EQ(client.bottom - b.bottom, scaled(8));
    // The programs' icon (this test carries it), at the sizes of this DPI.
    for (auto [which, size] : {std::pair{ICON_BIG, 32}, std::pair{ICON_SMALL, 16}}) {
        HICON icon = reinterpret_cast<HICON>(SendMessageW(w, WM_GETICON, WPARAM(which), 0));
        ASSERT_NE(icon, nullptr) << size;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bm{};
        GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, scaled(size));
        if (info.hbmColor) DeleteObject(info.hbmColor);
        if (info.hbmMask) DeleteObject(info.hbmMask);
    }
    viewer.Window().Close();
    EXPECT_EQ(viewer.Stop(), 0);
}

}  // namespace
