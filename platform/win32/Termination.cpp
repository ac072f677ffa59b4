/*
 * Keeps one replaceable callback and runs it on the console's stop requests; gMutex guards it
 * between the thread that sets it and the one Windows uses for the event.
 */
#include "platform/Termination.h"

#include <windows.h>

#include <mutex>

namespace platform {
namespace {

std::mutex gMutex;
std::function<void()> gHandler;
bool gInstalled = false;

// Windows runs console control handlers on a thread of their own.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            std::lock_guard guard(gMutex);
            if (!gHandler) return FALSE;
            gHandler();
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

}  // namespace platform
