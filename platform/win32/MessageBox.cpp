#include "platform/MessageBox.h"

#include <windows.h>

#include <mutex>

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
        handler = gHandler;
    }
    if (handler) {
        handler(text, caption);
    } else {
        // No owner window: modal for the calling thread, whatever thread that is.
        MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_ICONERROR);
    }
}

}  // namespace platform
