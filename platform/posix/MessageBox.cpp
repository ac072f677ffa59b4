#include <cstdio>

#include "../common/BackendMessageBox.h"

namespace platform {

void ShowBackendErrorBox(const std::string& text, const std::string& caption) {
    // Without a GUI the text goes to stderr.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

}  // namespace platform
