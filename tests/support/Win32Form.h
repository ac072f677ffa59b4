/*
 * Lets a test act as the message loop of the windows it examines, then read back what they show.
 * PumpUntil is the base: it alternates between testing a condition and dispatching messages
 * through PumpOnce, and PumpFor is the same loop with a condition that never holds. Text goes from
 * TextW through Narrow to MemoLines, while the font and pixel helpers query the window directly.
 * The functions keep no state between calls, and those that take a device context release it
 * before returning.
 */
#pragma once
// Helpers of the tests of the Win32 control set: the message loop pumped until something holds,
// what a window shows, the memo's lines, the screen's pixels.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/PiraxMain.h"
#include "app/win32/Win32MainFrm.h"
#include "exchange/SMem.h"
#include "platform/NamedObjects.h"
#include "platform/Process.h"
#include "settings/_PiraxIni.h"
#include "support/FormFixtures.h"
#include "support/FormPeer.h"

namespace wintest {

using formtest::IniBeside;
using formtest::TestBlock;

inline std::filesystem::path ExeDir() {
    return std::filesystem::path(platform::ExecutablePath()).parent_path();
}

inline void PumpOnce() {
    MSG msg;
    // The null window handle takes messages for all windows of the calling thread only, so the
    // windows under test must belong to the thread that pumps.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// timeout, without pumping.
template <class F>
bool PumpUntil(F cond, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        PumpOnce();
        // Waits for new input, but 10 ms at most, so that a condition changed by another thread
        // without a message is still noticed.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

inline void PumpFor(std::chrono::milliseconds span) {
    PumpUntil([] { return false; }, span);
}

inline std::string Narrow(const std::wstring& w) {
    if (w.empty()) return {};
    // With an explicit length the count includes no terminator, so the string gets its exact size:
    // two characters "µV" give 3 bytes.
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

inline std::wstring TextW(HWND w) {
    const int n = GetWindowTextLengthW(w);
    std::wstring text(size_t(n) + 1, L'\0');
    const int got = GetWindowTextW(w, text.data(), n + 1);
    // Drops the terminator's place and any excess, as the reported length may exceed the text
    // copied.
    text.resize(size_t(std::max(got, 0)));
    return text;
}

// The window's text as GetWindowTextA gives it.
inline std::string TextA(HWND w) {
    char buf[1024] = {};
    const int n = GetWindowTextA(w, buf, sizeof buf);
    return std::string(buf, size_t(std::max(n, 0)));
}

// The memo's lines in UTF-8; each line of a memo ends with CR LF.
inline std::vector<std::string> MemoLines(HWND memo) {
    const std::string text = Narrow(TextW(memo));
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        // "a\r\n\r\nb\r\n" gives "a", "" and "b": blank lines stay, and the final CR LF adds none.
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

inline std::string ClassOf(HWND w) {
    char buf[64] = {};
    GetClassNameA(w, buf, sizeof buf);
    return buf;
}

// The window's rectangle in its parent's client coordinates.
inline RECT PlaceInParent(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    // Exactly two points make the call treat them as a rectangle.
    MapWindowPoints(HWND_DESKTOP, GetParent(w), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

inline LOGFONTW FontOf(HWND w) {
    LOGFONTW lf{};
    const auto font = reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0));
    // A null font means the system font; the structure then stays zeroed.
    if (font) GetObjectW(font, sizeof lf, &lf);
    return lf;
}

inline int TextWidth(HWND w, const std::wstring& text) {
    HDC dc = GetDC(w);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(w, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(w, dc);
    return size.cx;
}

// 8 points in pixels of the screen, as a font's (negative) height.
inline LONG EightPointHeight() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // At 96 dpi, 8 * 96 / 72 = 10.67 rounds to 11, giving -11.
    return -MulDiv(8, dpi, 72);
}

// The pixels of a window as the screen shows them, B G R A, rows top first.
inline std::vector<uint32_t> Capture(HWND w, int& width, int& height, bool whole = false) {
    RECT r{};
    if (whole)
        GetWindowRect(w, &r);
    else
        GetClientRect(w, &r);
    width = r.right - r.left;
    height = r.bottom - r.top;
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    HDC src = whole ? GetWindowDC(w) : GetDC(w);
    HDC mem = CreateCompatibleDC(src);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;  // top row first
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, width, height, src, 0, 0, SRCCOPY);
    // GDI may batch the copy; flushing completes it before the bits are read directly.
    GdiFlush();
    std::memcpy(pixels.data(), bits, pixels.size() * 4);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(w, src);
    return pixels;
}

}  // namespace wintest
