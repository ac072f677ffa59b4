// Child on POSIX: fork and execve, the output file as standard output and error.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/Process.h"
#include "support/Child.h"

extern char** environ;

namespace testsupport {

struct Child::Process {
    pid_t pid = -1;
    // Set once waitpid has reaped the child: its pid may then be reused, so nothing may signal or
    // wait for it again.
    bool done = false;
    int status = 0;
};

std::string BinDir() {
    if (const char* bin = std::getenv("PIRAX_BIN"); bin && *bin) return bin;
    return std::filesystem::path(platform::ExecutablePath()).parent_path().string();
}

std::string ProgramPath(const std::string& name) {
    return (std::filesystem::path(BinDir()) / name).string();
}

std::string HostProgramPath(const std::string& name) {
    return ProgramPath(name);
}

std::string HostPath(const std::string& path) {
    return path;
}

std::string CommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& a : argv) {
        std::string q = "'";
        // A quote inside the word closes the quoting, adds an escaped quote and reopens it: it's
        // becomes 'it'\''s'.
        for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += (line.empty() ? "" : " ") + q + "'";
    }
    return line;
}

// ownOut_ has to be initialised before out_, whose initialiser moves from the outFile it tests.
Child::Child(std::vector<std::string> argv, std::map<std::string, std::string> env, std::string cwd,
             std::string outFile)
    : process_(std::make_unique<Process>()),
      ownOut_(outFile.empty()),
      out_(OutputFile(std::move(outFile))) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        // An inherited variable that env also names is dropped, so the child sees one value: with
        // A=1 here and A=2 in env, only A=2 remains.
        if (!env.count(kv.substr(0, kv.find('=')))) envs.push_back(kv);
    }
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    // Everything the child needs is made before the fork: only async-signal-safe calls after it.
    std::vector<char*> a, e;
    // The pointers lead into argv and envs, which must stay unchanged until execve.
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : envs) e.push_back(s.data());
    e.push_back(nullptr);
    // Closed by execve through O_CLOEXEC; the dup2 copies on 1 and 2 lack that flag and stay open.
    const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) throw std::runtime_error("cannot open the child's output " + out_);
    process_->pid = fork();
    if (process_->pid < 0) {
        close(out);
        throw std::runtime_error("fork failed");
    }
    if (process_->pid == 0) {
        // Failures after the fork show only as exit codes, 126 for the folder and 127 for execve.
        // _exit keeps the copied stdio buffers from being flushed twice.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        dup2(out, 1);
        dup2(out, 2);
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    close(out);
}

Child::~Child() {
    if (process_->pid > 0 && !process_->done) {
        kill(process_->pid, SIGKILL);
        waitpid(process_->pid, nullptr, 0);
    }
    RemoveOwnOutput();
}

int Child::Pid() const {
    return process_->pid;
}

bool Child::Running() {
    if (process_->done) return false;
    int st = 0;
    // Gives 0 while the child runs and its pid once after the end, so the status is kept for
    // ExitCode.
    if (waitpid(process_->pid, &st, WNOHANG) == process_->pid) {
        process_->done = true;
        process_->status = st;
    }
    return !process_->done;
}

bool Child::Signal(int sig) {
    // A child that ended but is not yet reaped still holds its pid, so the signal cannot hit
    // another process.
    return !process_->done && kill(process_->pid, sig) == 0;
}

void Child::Kill() {
    Signal(SIGKILL);
}

bool Child::WaitExit(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Valid once Running or WaitExit has seen the end; before that the initial status reads as 0.
// Death by SIGKILL (9) gives 137.
int Child::ExitCode() const {
    const int st = process_->status;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Signals go to a child by its pid, so no console is needed.
void EnsureConsole() {}

std::vector<ConsoleStop> ConsoleStops() {
    return {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};
}

}  // namespace testsupport
