/*
 * Starts the driver program as a child process on Linux, stops it with SIGTERM and answers
 * questions about processes from /proc. No window is looked for, so a run counts as up once the
 * child is running, the window handle is 0 and the caption is empty.
 */
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/DriverRun.h"

namespace testsupport {

namespace fs = std::filesystem;

std::string DriverFile(int instance) {
    return instance == 0 ? "Pirax" : "Pirax_" + std::to_string(instance);
}

std::string HostFile() {
    return "pirax-host";
}

// The insert leaves keys already present in env as they are, so a caller can still pass a display
// of its own.
DriverRun::DriverRun(const std::string& exe, const std::string& cwd, const std::string& out,
                     std::map<std::string, std::string> env) {
    // No display: offscreen, and the log on stderr too. Empty counts as unset, for Qt as for
    // the program.
    env.insert({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
    child_ = std::make_unique<Child>(std::vector<std::string>{exe}, env, cwd, out);
    up_ = child_->Running();
}

DriverRun::~DriverRun() = default;

bool DriverRun::Stop(std::chrono::milliseconds limit) {
    child_->Signal(SIGTERM);
    return child_->WaitExit(limit);
}

intptr_t DriverRun::Window() {
    return 0;
}

std::string DriverRun::Caption() {
    return {};
}

std::string DriverRun::Log() {
    return child_->Output();
}

std::vector<int> ChildrenNamed(int parent, const std::string& file) {
    std::vector<int> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string id = e.path().filename();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadFile((e.path() / "stat").string());
        // The line reads "pid (name) state ppid ...", and the name may itself hold spaces and
        // parentheses, hence the first '(' and the last ')'. "812 (pirax-host) S 800" gives state
        // S and parent 800.
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == file)
            found.push_back(std::stoi(id));
    }
    return found;
}

// Orphaned descendants are handed to this process instead of init, which lets waitpid in
// WaitForProcess collect them.
void AdoptOrphans() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

int WaitForProcess(int pid, std::chrono::milliseconds limit) {
    int status = -1;
    if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) return -1;
    // Death by a signal is reported as a shell does it: SIGTERM, 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

// CPU seconds used so far by a process, all its threads.
double CpuSeconds(int pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Counting starts at 3 because pid and name are already cut off; fields 14 and 15 are user and
    // system time in clock ticks.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

double CpuShare(int pid, std::chrono::milliseconds span) {
    const double c0 = CpuSeconds(pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const double c1 = CpuSeconds(pid);
    // Divides by the time really elapsed, as the sleep may overrun; 1.0 is one core kept busy, and
    // several threads can exceed it.
    return (c1 - c0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace testsupport
