#pragma once
// A visible top-level window of one process, by class and, when given, caption: the programs of
// other tests share the Wine desktop, so a test looks only at the process it means.
#include <windows.h>

namespace testsupport {

inline HWND TopWindowOf(DWORD pid, const char* cls, const char* caption = nullptr) {
    struct Find {
        DWORD pid;
        const char* cls;
        const char* caption;
        HWND found;
    } find{pid, cls, caption, nullptr};
    EnumWindows(
        [](HWND w, LPARAM lp) -> BOOL {
            auto* f = reinterpret_cast<Find*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner != f->pid || !IsWindowVisible(w)) return TRUE;
            char cls[64] = {}, title[256] = {};
            GetClassNameA(w, cls, sizeof cls);
            if (lstrcmpiA(cls, f->cls) != 0) return TRUE;
            GetWindowTextA(w, title, sizeof title);
            if (f->caption && lstrcmpA(title, f->caption) != 0) return TRUE;
            f->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.found;
}

}  // namespace testsupport
