#include "platform/Process.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>
// The header's own name, not the ANSI/wide switch of <shellapi.h>.
#undef FindExecutable

namespace platform {
namespace {
std::string gFirstArg;

// Shell results above 32 mean success.
constexpr INT_PTR kShellOk = 32;
}  // namespace

uint32_t CurrentProcessId() {
    return GetCurrentProcessId();
}

std::string ExecutablePath() {
    char buf[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) return {};
    return std::string(buf, n);
}

void SetCommandLine(int argc, char** argv) {
    gFirstArg = argc > 1 && argv[1] ? argv[1] : "";
}

const std::string& FirstArgument() {
    return gFirstArg;
}

std::string FindExecutable(const std::string& name) {
    char found[MAX_PATH] = {};
    const auto rc = reinterpret_cast<INT_PTR>(FindExecutableA(name.c_str(), "", found));
    if (rc <= kShellOk) return {};
    return found;
}

bool StartProgram(const std::string& path) {
    const auto rc =
        reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", path.c_str(), "", "", SW_SHOW));
    return rc > kShellOk;
}

}  // namespace platform
