#include "platform/Process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <vector>

extern char** environ;

namespace platform {
namespace {
std::string gFirstArg;

bool IsExecutableFile(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}
}  // namespace

std::string ExecutablePath() {
    char buf[PATH_MAX];
    if (realpath("/proc/self/exe", buf) != nullptr) return buf;
    return {};
}

void SetCommandLine(int argc, char** argv) { gFirstArg = argc > 1 && argv[1] ? argv[1] : ""; }

const std::string& FirstArgument() { return gFirstArg; }

std::string FindExecutable(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
    }
    return {};
}

bool StartProgram(const std::string& path) {
    std::vector<char> arg0(path.begin(), path.end());
    arg0.push_back('\0');
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = 0;
    // No shell: the path is started as it stands, with no arguments.
    return posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) == 0;
}

}  // namespace platform
