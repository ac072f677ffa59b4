// Child on Windows: a Windows program by CreateProcessA in a process group of its own, the output
// file as its standard output and error. A program of the host system (named by a POSIX path,
// such as the Linux simulator that serves the Windows driver under Wine) is started by Wine as a
// process of the host, which Windows gives no handle: a shell script stands between, recording
// its process id and exit code in files, and signals go through the host's kill.
#include <windows.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/Process.h"
#include "support/Child.h"
#include "support/Names.h"

namespace testsupport {

struct Child::Process {
    PROCESS_INFORMATION pi{};
    // A program of the host system: its process id there and the script's folder (run.sh,
    // pid, code) as a Windows path.
    bool host = false;
    int hostPid = 0;
    std::string dir;
};

namespace {

namespace fs = std::filesystem;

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

// One word for the host's shell.
std::string ShellQuote(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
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

// Wine's conversions between its Windows paths and the host's.
using ToHost = char*(__cdecl*)(const wchar_t*);
using ToWindows = wchar_t*(__cdecl*)(const char*);

template <class F>
F WineCall(const char* name) {
    auto f = reinterpret_cast<F>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32"), name)));
    if (!f) throw std::runtime_error(std::string("not under Wine: no ") + name);
    return f;
}

std::string WindowsPathOf(const std::string& hostPath) {
    wchar_t* w = WineCall<ToWindows>("wine_get_dos_file_name")(hostPath.c_str());
    if (!w) throw std::runtime_error("no Windows path for " + hostPath);
    const std::string path = fs::path(w).string();
    HeapFree(GetProcessHeap(), 0, w);
    return path;
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

int ReadNumber(const std::string& path) {
    std::ifstream in(path);
    int n = -1;
    in >> n;
    return n;
}

// Runs the host's kill on a process of the host; it ends at once, so nothing waits for it.
bool HostKill(int pid, int sig) {
    std::string cmd = "\"" + WindowsPathOf("/bin/kill") + "\" -" + std::to_string(sig) + " " +
                      std::to_string(pid);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi))
        return false;
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    return true;
}

// A program of the host system is named by a POSIX path; a Windows program's name ends in ".exe".
bool IsHostProgram(const std::string& path) {
    return !path.empty() && path[0] == '/' &&
           !(path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0);
}

}  // namespace

// PIRAX_BIN names the folder in the host's terms; the programs lie beside this one anyway.
std::string BinDir() {
    return fs::path(platform::ExecutablePath()).parent_path().string();
}

std::string ProgramPath(const std::string& name) {
    return (fs::path(BinDir()) / (name + ".exe")).string();
}

std::string HostProgramPath(const std::string& name) {
    return std::string(PIRAX_NATIVE_BIN) + "/" + name;
}

namespace {

// Runs `create` (a CreateProcessA of the command line `line`); 0 on success, else the error,
// printed with the command line. A failed start is not tried again: Wine's lost starts came from
// the randomised address space, which cmake/wine-run.sh turns off for every Wine process.
template <typename Create>
DWORD StartProcess(const std::string& line, Create create) {
    if (create()) return 0;
    const DWORD error = GetLastError();
    std::fprintf(stderr, "CreateProcessA failed (error %lu): %s\n",
                 static_cast<unsigned long>(error), line.c_str());
    return error;
}

}  // namespace

std::string HostPath(const std::string& path) {
    const std::wstring w = fs::path(path).wstring();
    char* host = WineCall<ToHost>("wine_get_unix_file_name")(w.c_str());
    if (!host) throw std::runtime_error("no host path for " + path);
    std::string p = host;
    HeapFree(GetProcessHeap(), 0, host);
    return p;
}

std::string CommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + Quote(a);
    return line;
}

Child::Child(std::vector<std::string> argv, std::map<std::string, std::string> env, std::string cwd,
             std::string outFile)
    : process_(std::make_unique<Process>()),
      ownOut_(outFile.empty()),
      out_(OutputFile(std::move(outFile))) {
    if (!argv.empty() && IsHostProgram(argv[0])) {
        StartHostProgram(argv, env, cwd);
        return;
    }
    const std::string line = CommandLine(argv);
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
    // Only the handles in si are the child's: this process's own output (CTest's pipe) must not
    // be inherited, or a child, or a helper Wine starts for it, that outlives the test keeps CTest
    // waiting for the pipe to close.
    for (DWORD std : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        SetHandleInformation(GetStdHandle(std), HANDLE_FLAG_INHERIT, 0);
    const DWORD error = StartProcess(line, [&] {
        return CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags,
                              env.empty() ? nullptr : environment.data(),
                              cwd.empty() ? nullptr : cwd.c_str(), &si, &process_->pi);
    });
    CloseHandle(out);
    CloseHandle(in);
    if (error != 0)
        throw std::runtime_error("cannot start " + line + ": error " + std::to_string(error));
    CloseHandle(process_->pi.hThread);
}

void Child::StartHostProgram(const std::vector<std::string>& argv,
                             const std::map<std::string, std::string>& env,
                             const std::string& cwd) {
    Process& p = *process_;
    p.host = true;
    const std::string hostDir = "/tmp/" + UniqueName("pirax_host_child_");
    p.dir = WindowsPathOf(hostDir);
    fs::create_directories(p.dir);
    std::string script;
    if (!cwd.empty())
        script += "cd " + ShellQuote(cwd[0] == '/' ? cwd : HostPath(cwd)) + " || exit 126\n";
    for (const auto& [k, v] : env)
        script += v.empty() ? "unset " + k + "\n" : "export " + k + "=" + ShellQuote(v) + "\n";
    for (const auto& a : argv) script += ShellQuote(a) + " ";
    script += ">" + ShellQuote(HostPath(out_)) + " 2>&1 </dev/null &\n";
    // Written whole, then renamed: the other side never reads half a number.
    script +=
        "echo $! >" + hostDir + "/pid.new && mv " + hostDir + "/pid.new " + hostDir + "/pid\n";
    script += "wait $!\necho $? >" + hostDir + "/code.new && mv " + hostDir + "/code.new " +
              hostDir + "/code\n";
    std::ofstream(fs::path(p.dir) / "run.sh", std::ios::binary) << script;
    std::string cmd = "\"" + WindowsPathOf("/bin/sh") + "\" " + hostDir + "/run.sh";
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const DWORD error = StartProcess(cmd, [&] {
        return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                              nullptr, nullptr, &si, &pi);
    });
    if (error != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": error " + std::to_string(error));
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    const std::string pid = (fs::path(p.dir) / "pid").string();
    if (!WaitUntil([&] { return Exists(pid); }, std::chrono::seconds(20)))
        throw std::runtime_error("the host's shell did not start " + argv[0]);
    p.hostPid = ReadNumber(pid);
}

Child::~Child() {
    Process& p = *process_;
    if (p.host) {
        if (Running()) {
            HostKill(p.hostPid, 9);  // the host's SIGKILL
            WaitExit(std::chrono::seconds(10));
        }
        std::error_code ec;
        fs::remove_all(p.dir, ec);
    } else {
        if (Running()) {
            TerminateProcess(p.pi.hProcess, 99);
            WaitForSingleObject(p.pi.hProcess, 10000);
        }
        CloseHandle(p.pi.hProcess);
    }
    RemoveOwnOutput();
}

int Child::Pid() const {
    return process_->host ? process_->hostPid : static_cast<int>(process_->pi.dwProcessId);
}

bool Child::Running() {
    if (process_->host) return !Exists((fs::path(process_->dir) / "code").string());
    return WaitForSingleObject(process_->pi.hProcess, 0) == WAIT_TIMEOUT;
}

bool Child::Signal(int sig) {
    if (!Running()) return false;
    if (process_->host) return HostKill(process_->hostPid, sig);
    // Ctrl-C is off in a new process group; Ctrl-Break reaches it.
    const DWORD event = sig == SIGINT ? CTRL_C_EVENT : sig == SIGBREAK ? CTRL_BREAK_EVENT : ~0u;
    if (event == ~0u) return false;
    return GenerateConsoleCtrlEvent(event, process_->pi.dwProcessId) != 0;
}

void Child::Kill() {
    if (!Running()) return;
    if (process_->host)
        HostKill(process_->hostPid, 9);  // the host's SIGKILL
    else
        TerminateProcess(process_->pi.hProcess, 99);
}

bool Child::WaitExit(std::chrono::milliseconds timeout) {
    if (process_->host) return WaitUntil([&] { return !Running(); }, timeout);
    return WaitForSingleObject(process_->pi.hProcess, static_cast<DWORD>(timeout.count())) ==
           WAIT_OBJECT_0;
}

int Child::ExitCode() const {
    if (process_->host) {
        // The file appears by a rename, whole; a read may still come too early under Wine.
        const std::string code = (fs::path(process_->dir) / "code").string();
        int n = -1;
        WaitUntil([&] { return (n = ReadNumber(code)) >= 0; }, std::chrono::seconds(2));
        return n;
    }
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
