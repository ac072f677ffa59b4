/*
 * Keeps one process-wide handler under a mutex and passes error boxes to it, or to the backend
 * when it is empty.
 */
#include "platform/MessageBox.h"

#include <mutex>

#include "BackendMessageBox.h"

namespace platform {
namespace {
std::mutex gMutex;
MessageBoxHandler gHandler;
}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard guard(gMutex);
    gHandler = std::move(handler);
}

void ShowErrorBox(const std::string& text, const std::string& caption) {
    MessageBoxHandler handler;
    {
        std::lock_guard guard(gMutex);
        // Copied so that the call runs unlocked: a handler may itself replace the handler without
        // deadlock.
        handler = gHandler;
    }
    if (handler) {
        handler(text, caption);
    } else {
        ShowBackendErrorBox(text, caption);
    }
}

}  // namespace platform
