#pragma once
#include <functional>
#include <string>

namespace platform {

// Modal error box. A handler (the GUI's, or a test's) shows it when one is set; without one,
// Windows shows MessageBoxA(NULL, text, caption, MB_ICONERROR) and POSIX writes it to stderr.
using MessageBoxHandler = std::function<void(const std::string& text, const std::string& caption)>;
void SetMessageBoxHandler(MessageBoxHandler handler);
void ShowErrorBox(const std::string& text, const std::string& caption);

}  // namespace platform
