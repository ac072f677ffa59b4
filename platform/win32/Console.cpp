#include "platform/Console.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>

namespace platform {

bool StdoutIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

namespace {

// A standard handle that was handed to the process (a file, a pipe, a console).
bool Handed(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

}  // namespace

// A console of its own or its parent's.
bool gConsole = false;

bool StderrIsSeen() {
    return gConsole || GetConsoleWindow() != nullptr || Handed(STD_ERROR_HANDLE);
}

void UseParentConsole() {
    // A console program has its console already.
    if (GetConsoleWindow() != nullptr) {
        gConsole = true;
        return;
    }
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE handed[3];
    for (int i = 0; i < 3; ++i) handed[i] = Handed(which[i]) ? GetStdHandle(which[i]) : nullptr;
    // Started by a program without a console (the driver, the shell): none is made. Attached,
    // Ctrl-C and the console's close reach this program too, also when its output is
    // redirected; what was redirected stays so.
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    gConsole = true;
    for (int i = 0; i < 3; ++i)
        if (handed[i]) SetStdHandle(which[i], handed[i]);
    // Unbuffered: the C runtime buffers a stream fully when told "by line", and a status line
    // or the last words before an exit must show at once.
    if (!handed[1] && std::freopen("CONOUT$", "w", stdout))
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!handed[2] && std::freopen("CONOUT$", "w", stderr))
        std::setvbuf(stderr, nullptr, _IONBF, 0);
    if (!handed[0]) std::freopen("CONIN$", "r", stdin);
}

}  // namespace platform

namespace platform {

// No signal ends a process for a closed pipe here: the write fails.
void FailWritesToClosedPipes() {}

// The C runtime gives EPIPE for a broken pipe and EINVAL for one being closed (ERROR_NO_DATA).
bool IsClosedPipe(int err) {
    return err == EPIPE || err == EINVAL;
}

}  // namespace platform
