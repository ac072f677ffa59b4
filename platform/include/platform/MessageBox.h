#pragma once
#include <functional>
#include <string>

namespace platform {

// Modal error box. Without a handler (no GUI) the text goes to stderr.
using MessageBoxHandler = std::function<void(const std::string& text, const std::string& caption)>;
void SetMessageBoxHandler(MessageBoxHandler handler);
void ShowErrorBox(const std::string& text, const std::string& caption);

}  // namespace platform
