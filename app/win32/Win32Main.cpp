// The message loop of the Win32 window: RunMainWindow and RequestMainWindowClose.
#include <windows.h>

#include <atomic>

#include "app/PiraxMain.h"
#include "app/win32/Win32MainFrm.h"

namespace {

std::atomic<bool> gEndRequested{false};
std::atomic<HWND> gRunning{nullptr};

}  // namespace

// A window program has no console to print to.
bool PrintCommandLineText(const std::string&) {
    return false;
}

void RequestMainWindowClose() {
    gEndRequested = true;
    // The window's own message: its close runs on the GUI thread, through FormDestroy.
    if (HWND w = gRunning.load()) PostMessageW(w, WM_CLOSE, 0, 0);
}

int RunMainWindow(int, char**) {
    TWin32MainFrm window;
    window.QuitOnDestroy();
    ShowWindow(window.Handle(), SW_SHOWNORMAL);
    UpdateWindow(window.Handle());
    gRunning = window.Handle();
    // A request that came before the window could take it.
    if (gEndRequested) PostMessageW(window.Handle(), WM_CLOSE, 0, 0);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Tab and the arrow keys move between the controls, as in a dialog.
        if (IsDialogMessageW(window.Handle(), &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    gRunning = nullptr;
    return 0;
}
