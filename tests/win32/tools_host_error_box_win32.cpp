// pirax-host.exe started with no console and no files for its output (a double-click in
// Explorer): its error shows in a message box, and it ends with the error's exit code once the
// box is closed.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/Process.h"
#include "support/Child.h"
#include "support/Names.h"

namespace {

struct Box {
    HWND window = nullptr;
    std::string caption, text;
};

// The message box of a process: a dialog window with its text in a static control.
Box BoxOf(DWORD pid) {
    struct Walk {
        DWORD pid;
        Box* box;
    };
    Box box;
    Walk walk{pid, &box};
    EnumWindows(
        [](HWND w, LPARAM lp) -> BOOL {
            auto& k = *reinterpret_cast<Walk*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            char cls[64] = {};
            GetClassNameA(w, cls, sizeof cls);
            if (owner != k.pid || lstrcmpA(cls, "#32770") != 0 || !IsWindowVisible(w)) return TRUE;
            k.box->window = w;
            char caption[256] = {};
            GetWindowTextA(w, caption, sizeof caption);
            k.box->caption = caption;
            EnumChildWindows(
                w,
                [](HWND c, LPARAM lp2) -> BOOL {
                    char ccls[64] = {}, text[1024] = {};
                    GetClassNameA(c, ccls, sizeof ccls);
                    GetWindowTextA(c, text, sizeof text);
                    if (lstrcmpiA(ccls, "Static") == 0 && text[0])
                        reinterpret_cast<Box*>(lp2)->text += text;
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(k.box));
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&walk));
    return box;
}

TEST(HostErrorBox, WithoutAConsoleTheErrorShowsInABox) {
    // This test program lets go of its console, so the host has none to attach to.
    FreeConsole();
    const testsupport::TestNames names;
    const std::string exe = testsupport::ProgramPath("pirax-host");
    std::string cmd = "\"" + exe + "\" --names " + names.Map() + " " + names.Mutex() + " info";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;  // none: nothing to write to
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                               nullptr, nullptr, &si, &pi))
        << GetLastError();
    CloseHandle(pi.hThread);
    Box box;
    const DWORD end = GetTickCount() + 30000;
    while (GetTickCount() < end && !(box = BoxOf(pi.dwProcessId)).window &&
           WaitForSingleObject(pi.hProcess, 50) == WAIT_TIMEOUT) {
    }
    ASSERT_NE(box.window, nullptr) << "no message box";
    EXPECT_EQ(box.caption, "pirax-host");
    EXPECT_NE(box.text.find("shared block \"" + names.Map() + "\" does not exist"),
              std::string::npos)
        << box.text;
    // Until the box is closed the program waits.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 300), DWORD(WAIT_TIMEOUT));
    PostMessageA(box.window, WM_COMMAND, IDOK, 0);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), DWORD(WAIT_OBJECT_0));
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 2u);
    CloseHandle(pi.hProcess);
}

}  // namespace
