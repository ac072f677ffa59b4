#include <windows.h>

#include "../common/BackendMessageBox.h"

namespace platform {

void ShowBackendErrorBox(const std::string& text, const std::string& caption) {
    // No owner window: modal for the calling thread, whatever thread that is.
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_ICONERROR);
}

}  // namespace platform
