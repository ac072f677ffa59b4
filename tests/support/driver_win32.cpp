/*
 * Starts the driver program as a child process on Windows and works it through its main window.
 * The window is looked up again by process id at each use: the constructor waits for it, Stop
 * posts it a close and Log reads its memo. The free functions below find, wait for and measure
 * processes by id.
 */
#include <windows.h>
// After <windows.h>, which it needs.
#include <tlhelp32.h>

#include <thread>

#include "support/DriverRun.h"
#include "support/TopWindow.h"

namespace testsupport {

std::string DriverFile(int instance) {
    return (instance == 0 ? std::string("Pirax") : "Pirax_" + std::to_string(instance)) + ".exe";
}

std::string HostFile() {
    return "pirax-host.exe";
}

namespace {

// The main window of a process once it shows (after FormCreate): the form's window class.
HWND MainWindowOf(DWORD pid) {
    return TopWindowOf(pid, "TMainFrm");
}

// The form's memo: its one multi-line edit box.
HWND MemoOf(HWND form) {
    HWND found = nullptr;
    EnumChildWindows(
        form,
        [](HWND w, LPARAM lp) -> BOOL {
            char cls[16] = {};
            GetClassNameA(w, cls, sizeof cls);
            // The style test passes over single-line edits, which share the class name.
            if (lstrcmpiA(cls, "Edit") == 0 && (GetWindowLongW(w, GWL_STYLE) & ES_MULTILINE)) {
                *reinterpret_cast<HWND*>(lp) = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// A control's text, asked of the process that owns it (WM_GETTEXT crosses processes), in UTF-8
// with LF line ends; false when the window does not answer.
bool TextOf(HWND w, std::string& text) {
    DWORD_PTR length = 0;
    // The time limit of 5 s for each message keeps a hung program from blocking the test for good.
    if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &length)) return false;
    // The extra character is for the terminating null, which WM_GETTEXT counts in the buffer size
    // but not in its result; the resize to got cuts it off again.
    std::wstring wide(length + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(w, WM_GETTEXT, WPARAM(wide.size()),
                             reinterpret_cast<LPARAM>(wide.data()), SMTO_NORMAL, 5000, &got))
        return false;
    wide.resize(got);
    // The first call only measures, the second converts. An empty text gives n = 0 and stays an
    // empty string.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string utf8(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr,
                            nullptr);
    text.clear();
    for (char c : utf8)
        if (c != '\r') text += c;
    return true;
}

HANDLE Open(int pid, DWORD access) {
    return OpenProcess(access, FALSE, DWORD(pid));
}

}  // namespace

DriverRun::DriverRun(const std::string& exe, const std::string& cwd, const std::string& out,
                     std::map<std::string, std::string> env)
    : child_(std::make_unique<Child>(std::vector<std::string>{exe}, env, cwd, out)) {
    // Waiting also ends when the process dies, so a failed start does not cost the full 60 s; the
    // Running() after it tells that case from a window that came up.
    up_ = WaitUntil([&] { return MainWindowOf(DWORD(Pid())) != nullptr || !Running(); },
                    std::chrono::seconds(60)) &&
          Running();
}

DriverRun::~DriverRun() = default;

bool DriverRun::Stop(std::chrono::milliseconds limit) {
    HWND w = MainWindowOf(DWORD(Pid()));
    if (w) {
        Log();  // what the memo shows up to the close
        // Posting returns at once, so the time the program takes to close counts against the limit
        // of WaitExit.
        PostMessageA(w, WM_CLOSE, 0, 0);
    }
    return child_->WaitExit(limit);
}

intptr_t DriverRun::Window() {
    return reinterpret_cast<intptr_t>(MainWindowOf(DWORD(Pid())));
}

std::string DriverRun::Caption() {
    char buf[256] = {};
    if (HWND w = MainWindowOf(DWORD(Pid()))) GetWindowTextA(w, buf, sizeof buf);
    return buf;
}

std::string DriverRun::Log() {
    HWND w = MainWindowOf(DWORD(Pid()));
    HWND memo = w ? MemoOf(w) : nullptr;
    std::string text;
    // A failed read leaves lastLog_ alone, so the last text seen is still returned after the
    // window has gone.
    if (memo && TextOf(memo, text)) lastLog_ = text;
    return lastLog_;
}

std::vector<int> ChildrenNamed(int parent, const std::string& file) {
    std::vector<int> found;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32 e{};
    // Process32First fails unless the size is set beforehand.
    e.dwSize = sizeof e;
    for (BOOL ok = Process32First(snap, &e); ok; ok = Process32Next(snap, &e))
        if (int(e.th32ParentProcessID) == parent && lstrcmpiA(e.szExeFile, file.c_str()) == 0)
            found.push_back(int(e.th32ProcessID));
    CloseHandle(snap);
    return found;
}

// Nothing to arrange here: WaitForProcess opens a process by its id and needs no parent relation.
void AdoptOrphans() {}

int WaitForProcess(int pid, std::chrono::milliseconds limit) {
    HANDLE p = Open(pid, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
    if (!p) return -1;
    // Stays -1 when the limit runs out, the same result as for a process that cannot be opened.
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(p, DWORD(limit.count())) == WAIT_OBJECT_0) GetExitCodeProcess(p, &code);
    CloseHandle(p);
    return int(code);
}

double CpuShare(int pid, std::chrono::milliseconds span) {
    // The one handle held over both samples keeps the id from passing to another process, and the
    // times stay readable if the process ends meanwhile.
    HANDLE p = Open(pid, PROCESS_QUERY_LIMITED_INFORMATION);
    if (!p) return 0;
    auto cpu = [&] {
        FILETIME created, ended, kernel, user;
        if (!GetProcessTimes(p, &created, &ended, &kernel, &user)) return 0.0;
        auto seconds = [](FILETIME t) {
            // A FILETIME is two 32-bit halves counting units of 100 ns, so 25,000,000 becomes 2.5
            // s.
            return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
        };
        return seconds(kernel) + seconds(user);
    };
    const double c0 = cpu();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const double c1 = cpu();
    CloseHandle(p);
    return (c1 - c0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace testsupport
