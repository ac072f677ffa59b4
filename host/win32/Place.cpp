#include "host/win32/Place.h"

// After <windows.h>.
#include <tlhelp32.h>

#include <algorithm>

namespace winhost {
namespace {

// The driver's main window (app/win32): its class, its design place and client size.
constexpr wchar_t kDriverClass[] = L"TMainFrm";
constexpr POINT kDriverDesignPlace{124, 134};
constexpr SIZE kDriverDesignClient{397, 534};
constexpr LONG kGap = 8;

LONG Width(const RECT& r) {
    return r.right - r.left;
}
LONG Height(const RECT& r) {
    return r.bottom - r.top;
}

DWORD ParentProcess() {
    const DWORD self = GetCurrentProcessId();
    DWORD parent = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
        if (e.th32ProcessID == self) parent = e.th32ParentProcessID;
    CloseHandle(snap);
    return parent;
}

// The driver's window of the parent (the driver that started this host) or of this process (a
// program that shows a window of the driver's class beside a view of its own, as the tests do),
// else any: with several such windows on the desktop, a host stands beside its own.
struct Search {
    DWORD self, parent;
    HWND own = nullptr, parents = nullptr, any = nullptr;
};

BOOL CALLBACK Visit(HWND w, LPARAM param) {
    auto& s = *reinterpret_cast<Search*>(param);
    wchar_t cls[32] = {};
    if (!IsWindowVisible(w) || !GetClassNameW(w, cls, 32) || lstrcmpW(cls, kDriverClass) != 0)
        return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == s.self) s.own = w;
    if (s.parent && pid == s.parent) s.parents = w;
    if (!s.any) s.any = w;
    return TRUE;
}

}  // namespace

RECT PlaceBeside(const RECT& driver, const RECT& work, SIZE wanted, SIZE smallest) {
    const LONG w = std::min(wanted.cx, Width(work)), h = std::min(wanted.cy, Height(work));
    auto clampTop = [&](LONG top, LONG height) {
        return std::max(work.top, std::min(top, work.bottom - height));
    };
    auto clampLeft = [&](LONG left, LONG width) {
        return std::max(work.left, std::min(left, work.right - width));
    };
    const LONG right = work.right - (driver.right + kGap), left = driver.left - kGap - work.left;
    const LONG below = work.bottom - (driver.bottom + kGap), above = driver.top - kGap - work.top;
    if (right >= smallest.cx) {
        const LONG width = std::min(w, right), top = clampTop(driver.top, h);
        return {driver.right + kGap, top, driver.right + kGap + width, top + h};
    }
    if (left >= smallest.cx) {
        const LONG width = std::min(w, left), top = clampTop(driver.top, h);
        return {driver.left - kGap - width, top, driver.left - kGap, top + h};
    }
    if (below >= smallest.cy || above >= smallest.cy) {
        const LONG x = clampLeft(driver.left, w);
        if (below >= above) {
            const LONG height = std::min(h, below);
            return {x, driver.bottom + kGap, x + w, driver.bottom + kGap + height};
        }
        const LONG height = std::min(h, above);
        return {x, driver.top - kGap - height, x + w, driver.top - kGap};
    }
    return {work.right - w, work.top, work.right, work.top + h};
}

RECT DriverWindowRect() {
    Search s{GetCurrentProcessId(), ParentProcess()};
    EnumWindows(Visit, reinterpret_cast<LPARAM>(&s));
    RECT r{};
    if (HWND w = s.parents ? s.parents : s.own ? s.own : s.any; w && GetWindowRect(w, &r)) return r;
    // Not (yet) shown: its design place, with the frame, the caption and the menu.
    r = {0, 0, kDriverDesignClient.cx, kDriverDesignClient.cy};
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, TRUE, 0);
    return {kDriverDesignPlace.x, kDriverDesignPlace.y, kDriverDesignPlace.x + Width(r),
            kDriverDesignPlace.y + Height(r)};
}

RECT WorkAreaOf(const RECT& r) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &info)) return info.rcWork;
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

}  // namespace winhost
