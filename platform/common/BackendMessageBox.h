#pragma once
#include <string>

namespace platform {

// The backend's own error box, for when no handler is installed.
void ShowBackendErrorBox(const std::string& text, const std::string& caption);

}  // namespace platform
