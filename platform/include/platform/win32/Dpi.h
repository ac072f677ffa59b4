#pragma once
// The system's and a window's DPI, for the Win32 windows (the driver's and the recorder's
// view). Windows only: the Win32 control sets include it.

#include <windows.h>

namespace platform {

// Looked up at run time: the DPI calls came with Windows 10 version 1607.
template <class Fn>
Fn User32Call(const char* name) {
    return reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// The system's DPI: the one a system-aware program has on every monitor.
inline unsigned SystemDpi() {
    static const auto getDpiForSystem = User32Call<UINT(WINAPI*)()>("GetDpiForSystem");
    if (getDpiForSystem) return getDpiForSystem();
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return unsigned(dpi > 0 ? dpi : 96);
}

// A window's DPI: its monitor's for a per-monitor aware program.
inline unsigned WindowDpi(HWND w) {
    static const auto getDpiForWindow = User32Call<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
    const unsigned dpi = getDpiForWindow && w ? getDpiForWindow(w) : 0;
    return dpi ? dpi : SystemDpi();
}

}  // namespace platform
