#pragma once
// A Windows program started by a Windows test: arguments, working folder, output to a file.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// The folder of this test program: the programs are built beside it.
inline std::string ExeDir() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p(path, n);
    return p.substr(0, p.find_last_of("\\/"));
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One argument quoted for the command line as the C runtime splits it.
inline std::string Quote(const std::string& arg) {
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

// Gives this process a console when it has none (a test under CTest), keeping its own standard
// handles, so that the children it starts share one and console events can reach them.
inline void EnsureConsole() {
    if (GetConsoleWindow() != nullptr) return;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE),
           err = GetStdHandle(STD_ERROR_HANDLE);
    if (!AllocConsole()) return;
    SetStdHandle(STD_INPUT_HANDLE, in);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, err);
}

class WinChild {
  public:
    // A process group of its own, so that a console event can be sent to it alone.
    WinChild(const std::vector<std::string>& argv, const std::string& cwd,
             const std::string& outFile)
        : out_(outFile) {
        std::string line;
        for (const auto& a : argv) line += (line.empty() ? "" : " ") + Quote(a);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out = CreateFileA(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);
        if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE)
            throw std::runtime_error("cannot open the child's output " + outFile);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = out;
        si.hStdError = out;
        std::vector<char> cmd(line.begin(), line.end());
        cmd.push_back('\0');
        const BOOL ok =
            CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                           nullptr, cwd.empty() ? nullptr : cwd.c_str(), &si, &pi_);
        CloseHandle(out);
        CloseHandle(in);
        if (!ok) throw std::runtime_error("cannot start " + line);
        CloseHandle(pi_.hThread);
    }
    WinChild(const WinChild&) = delete;
    WinChild& operator=(const WinChild&) = delete;
    ~WinChild() {
        if (Running()) {
            TerminateProcess(pi_.hProcess, 99);
            WaitForSingleObject(pi_.hProcess, 5000);
        }
        CloseHandle(pi_.hProcess);
    }

    DWORD Pid() const { return pi_.dwProcessId; }
    bool Running() { return WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }
    // Waits up to timeout; true when the program ended. ExitCode is then valid.
    bool WaitExit(std::chrono::milliseconds timeout) {
        return WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(timeout.count())) ==
               WAIT_OBJECT_0;
    }
    int ExitCode() const {
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return static_cast<int>(code);
    }
    // Ctrl-Break to the child's process group (Ctrl-C is off in a new group); it needs the
    // console the child was started with (EnsureConsole before starting it).
    bool CtrlBreak() { return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pi_.dwProcessId) != 0; }
    std::string Output() const { return ReadFile(out_); }

  private:
    PROCESS_INFORMATION pi_{};
    std::string out_;
};

// Polls cond every 20 ms until it holds or the time is up.
template <class F>
bool WaitUntil(F cond, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace testsupport
