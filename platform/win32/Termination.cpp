#include "platform/Termination.h"

#include <windows.h>

#include <atomic>
#include <mutex>

namespace platform {
namespace {

std::mutex gMutex;
std::function<void()> gHandler;
bool gInstalled = false;
std::atomic<DWORD> gLastEvent{~DWORD(0)};

// Windows runs console control handlers on a thread of their own.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            {
                std::lock_guard guard(gMutex);
                if (!gHandler) return FALSE;
                gLastEvent = event;
                gHandler();
            }
            // After a close, logoff or shutdown handler returns, Windows ends the process at
            // once; holding this thread lets the program finish its own way out (Windows still
            // ends it some seconds after the event).
            if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

void SetTerminationHandler(std::function<void()> onRequest) {
    std::lock_guard guard(gMutex);
    gHandler = std::move(onRequest);
    // A failed registration leaves gInstalled false, so the next call tries again; after a success
    // later calls only swap the callback.
    if (!gInstalled) gInstalled = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

void EndProcessAtOnce() {
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

const char* TerminationRequestWords() {
    return "Ctrl+C or closing its console";
}

std::string TerminationRequestName() {
    switch (gLastEvent.load()) {
        case CTRL_C_EVENT:
            return "Ctrl-C";
        case CTRL_BREAK_EVENT:
            return "Ctrl-Break";
        case CTRL_CLOSE_EVENT:
            return "console close";
        case CTRL_LOGOFF_EVENT:
            return "logoff";
        case CTRL_SHUTDOWN_EVENT:
            return "shutdown";
        default:
            return "";
    }
}

}  // namespace platform
