// Child on Windows: CreateProcessA in a process group of its own, the output file as standard
// output and error.
#include <windows.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/Child.h"

namespace testsupport {

struct Child::Process {
    PROCESS_INFORMATION pi{};
};

namespace {

// One argument quoted for the command line as the C runtime splits it.
std::string Quote(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string q = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
        } else {
            if (c == '"') q.append(slashes + 1, '\\');
            slashes = 0;
        }
        q += c;
    }
    q.append(slashes, '\\');
    return q + "\"";
}

// This process's environment with the given variables set (or, empty, left out), as the block
// CreateProcessA takes.
std::vector<char> EnvironmentBlock(const std::map<std::string, std::string>& env) {
    std::vector<char> block;
    char* own = GetEnvironmentStringsA();
    for (const char* e = own; *e; e += std::strlen(e) + 1) {
        const std::string kv = e;
        const size_t eq = kv.find('=', 1);  // "=C:=C:\..." entries start with one
        if (eq != std::string::npos && env.count(kv.substr(0, eq))) continue;
        block.insert(block.end(), kv.begin(), kv.end());
        block.push_back('\0');
    }
    FreeEnvironmentStringsA(own);
    for (const auto& [k, v] : env) {
        if (v.empty()) continue;
        const std::string kv = k + "=" + v;
        block.insert(block.end(), kv.begin(), kv.end());
        block.push_back('\0');
    }
    block.push_back('\0');
    return block;
}

}  // namespace

std::string ProgramPath(const std::string& name) {
    return (std::filesystem::path(BinDir()) / (name + ".exe")).string();
}

Child::Child(std::vector<std::string> argv, std::map<std::string, std::string> env, std::string cwd,
             std::string outFile)
    : process_(std::make_unique<Process>()),
      ownOut_(outFile.empty()),
      out_(OutputFile(std::move(outFile))) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + Quote(a);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(out_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open the child's output " + out_);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = out;
    std::vector<char> cmd(line.begin(), line.end());
    cmd.push_back('\0');
    std::vector<char> environment = EnvironmentBlock(env);
    // A process group of its own, so that a console event can be sent to it alone; a console
    // program shares this one's console when there is one, else gets one without a window.
    DWORD flags = CREATE_NEW_PROCESS_GROUP;
    if (GetConsoleWindow() == nullptr) flags |= CREATE_NO_WINDOW;
    const BOOL ok = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags,
                                   env.empty() ? nullptr : environment.data(),
                                   cwd.empty() ? nullptr : cwd.c_str(), &si, &process_->pi);
    CloseHandle(out);
    CloseHandle(in);
    if (!ok) throw std::runtime_error("cannot start " + line);
    CloseHandle(process_->pi.hThread);
}

Child::~Child() {
    if (Running()) {
        TerminateProcess(process_->pi.hProcess, 99);
        WaitForSingleObject(process_->pi.hProcess, 10000);
    }
    CloseHandle(process_->pi.hProcess);
    RemoveOwnOutput();
}

int Child::Pid() const {
    return static_cast<int>(process_->pi.dwProcessId);
}

bool Child::Running() {
    return WaitForSingleObject(process_->pi.hProcess, 0) == WAIT_TIMEOUT;
}

bool Child::Signal(int sig) {
    // Ctrl-C is off in a new process group; Ctrl-Break reaches it.
    const DWORD event = sig == SIGINT ? CTRL_C_EVENT : sig == SIGBREAK ? CTRL_BREAK_EVENT : ~0u;
    if (event == ~0u || !Running()) return false;
    return GenerateConsoleCtrlEvent(event, process_->pi.dwProcessId) != 0;
}

bool Child::WaitExit(std::chrono::milliseconds timeout) {
    return WaitForSingleObject(process_->pi.hProcess, static_cast<DWORD>(timeout.count())) ==
           WAIT_OBJECT_0;
}

int Child::ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(process_->pi.hProcess, &code);
    return static_cast<int>(code);
}

void EnsureConsole() {
    if (GetConsoleWindow() != nullptr) return;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE),
           err = GetStdHandle(STD_ERROR_HANDLE);
    if (!AllocConsole()) return;
    SetStdHandle(STD_INPUT_HANDLE, in);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, err);
}

std::vector<ConsoleStop> ConsoleStops() {
    return {{SIGBREAK, "Ctrl-Break"}};
}

}  // namespace testsupport
