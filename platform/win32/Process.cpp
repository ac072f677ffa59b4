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

// The system's text of an error code, without its line end.
std::string SystemText(DWORD code) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = n && text ? std::string(text, n) : std::string();
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    if (out.empty()) out = "error " + std::to_string(code);
    return out;
}

void Tell(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}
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

std::string FindExecutable(const std::string& name, std::string* why) {
    char found[MAX_PATH] = {};
    const auto rc = reinterpret_cast<INT_PTR>(FindExecutableA(name.c_str(), "", found));
    if (rc > kShellOk) return found;
    // Its results below 32 are the system's error codes, but for "no association".
    Tell(why, rc == SE_ERR_NOASSOC ? "no program is associated with it" : SystemText(DWORD(rc)));
    return {};
}

bool StartProgram(const std::string& path, std::string* why) {
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOZONECHECKS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = "open";
    info.lpFile = path.c_str();
    info.lpParameters = "";
    info.lpDirectory = "";
    info.nShow = SW_SHOW;
    if (ShellExecuteExA(&info)) return true;
    Tell(why, SystemText(GetLastError()));
    return false;
}

}  // namespace platform
