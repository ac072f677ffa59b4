#pragma once
// A window of the driver's class (app/win32's "TMainFrm") where a test wants the driver's
// window: the host's view looks for it to stand beside it.
#include <windows.h>

namespace testsupport {

class DriverWindow {
  public:
    // At its design place by default: 124,134 with a client of 397 x 534 under a menu.
    DriverWindow(int left = 124, int top = 134, SIZE client = {397, 534}) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TMainFrm";
        RegisterClassW(&wc);
        RECT r{0, 0, client.cx, client.cy};
        AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, TRUE, 0);
        hwnd_ = CreateWindowExW(0, L"TMainFrm", L"Pirax", WS_OVERLAPPEDWINDOW | WS_VISIBLE, left,
                                top, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    }
    ~DriverWindow() { DestroyWindow(hwnd_); }
    DriverWindow(const DriverWindow&) = delete;
    DriverWindow& operator=(const DriverWindow&) = delete;
    RECT Rect() const {
        RECT r{};
        GetWindowRect(hwnd_, &r);
        return r;
    }

  private:
    HWND hwnd_;
};

}  // namespace testsupport
