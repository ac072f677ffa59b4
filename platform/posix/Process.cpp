#include "platform/Process.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

extern char** environ;

namespace platform {
namespace {
std::string gFirstArg;

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}
void* Reap(void* arg) {
    const pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(arg));
    int status = 0;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    return nullptr;
}

// A thread that only waits needs no real-time class: it gets normal scheduling, not the
// caller's (a new thread inherits the time-critical acquisition thread's otherwise).
void StartReaper(pid_t pid) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    sched_param sp{};
    sp.sched_priority = 0;
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    pthread_attr_setschedparam(&attr, &sp);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    void* arg = reinterpret_cast<void*>(static_cast<intptr_t>(pid));
    if (pthread_create(&thread, &attr, Reap, arg) != 0) {
        // Without explicit scheduling (never expected): inherit rather than leave a zombie.
        pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
        pthread_create(&thread, &attr, Reap, arg);
    }
    pthread_attr_destroy(&attr);
}

}  // namespace

uint32_t CurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}

std::string ExecutablePath() {
    char buf[PATH_MAX];
    if (realpath("/proc/self/exe", buf) != nullptr) return buf;
    return {};
}

void SetCommandLine(int argc, char** argv) {
    gFirstArg = argc > 1 && argv[1] ? argv[1] : "";
}

const std::string& FirstArgument() {
    return gFirstArg;
}

std::string FindExecutable(const std::string& name, std::string* why) {
    auto notFound = [why](const std::string& text) {
        if (why) *why = text;
        return std::string();
    };
    if (name.empty()) return notFound("no name");
    if (name.find('/') != std::string::npos) {
        if (IsExecutableFile(name)) return name;
        struct stat st {};
        if (stat(name.c_str(), &st) != 0) return notFound(std::strerror(errno));
        return notFound(S_ISREG(st.st_mode) ? std::strerror(EACCES) : "not a file");
    }
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
    }
    return notFound("not found on PATH");
}

bool StartProgram(const std::string& path, std::string* why) {
    auto failed = [why](int err) {
        if (why) *why = std::strerror(err);
        return false;
    };
    if (path.empty()) return failed(ENOENT);
    std::vector<char> arg0(path.begin(), path.end());
    arg0.push_back('\0');
    char* argv[] = {arg0.data(), nullptr};

    // The child gets none of our descriptors (the port's exclusive lock would outlive us), no
    // blocked signals, default handling of the stop signals, and normal scheduling even when
    // the caller runs time-critical.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (const int err = posix_spawn_file_actions_init(&actions)) return failed(err);
    if (const int err = posix_spawnattr_init(&attr)) {
        posix_spawn_file_actions_destroy(&actions);
        return failed(err);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t deflt;
    sigemptyset(&deflt);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&deflt, sig);
    posix_spawnattr_setsigdefault(&attr, &deflt);
    sched_param sp{};
    sp.sched_priority = 0;
    posix_spawnattr_setschedpolicy(&attr, SCHED_OTHER);
    posix_spawnattr_setschedparam(&attr, &sp);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSCHEDULER);

    pid_t pid = 0;
    // No shell and no arguments; a name without a slash is looked up on PATH.
    const int rc = posix_spawnp(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return failed(rc);

    // Nobody else waits for the child: reap it when it ends, so no zombie stays behind.
    StartReaper(pid);
    return true;
}

}  // namespace platform
