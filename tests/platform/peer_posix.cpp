/*
 * Starts a helper program that lies beside the running executable, catches its standard output in
 * a pipe, and lets the caller read that output by lines and collect the exit code. The constructor
 * leaves the child's pid and the pipe's read end in Impl. ReadLine fills and empties a buffer kept
 * between calls, Wait reaps the child, and the destructor kills a child that was not reaped.
 */
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/Peer.h"
#include "platform/Process.h"

extern char** environ;

struct Peer::Impl {
    pid_t pid = -1;
    int out = -1;
    int status = 0;
    // Bytes already read but not yet returned; one read can bring several lines or half of one.
    std::string pending;
};

Peer::Peer(const std::string& program, const std::vector<std::string>& args)
    : impl_(std::make_unique<Impl>()) {
    std::string path =
        (std::filesystem::path(platform::ExecutablePath()).parent_path() / program).string();
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of all, so all must not change before the spawn.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    const int rc = posix_spawn(&impl_->pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // While the parent kept this write end open, reading would never report the end of the child's
    // output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + path);
    }
    impl_->out = fds[0];
}

Peer::~Peer() {
    if (impl_->pid > 0) {
        kill(impl_->pid, SIGKILL);
        waitpid(impl_->pid, nullptr, 0);
    }
    if (impl_->out >= 0) close(impl_->out);
}

std::string Peer::ReadLine(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t eol = impl_->pending.find('\n');
        if (eol != std::string::npos) {
            std::string line = impl_->pending.substr(0, eol);
            impl_->pending.erase(0, eol + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // A half-received line stays in pending for the next call.
        if (left <= 0) return {};
        pollfd p{impl_->out, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) continue;
        char buf[256];
        const ssize_t n = read(impl_->out, buf, sizeof buf);
        if (n <= 0) return {};  // ended
        impl_->pending.append(buf, size_t(n));
    }
}

int Peer::Wait(int timeoutMs) {
    if (impl_->pid <= 0) return WIFEXITED(impl_->status) ? WEXITSTATUS(impl_->status) : -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (waitpid(impl_->pid, &impl_->status, WNOHANG) == impl_->pid) {
            // Clearing the pid makes a later Wait answer from the stored status, and keeps the
            // destructor from signalling a pid the system may have reused.
            impl_->pid = -1;
            return WIFEXITED(impl_->status) ? WEXITSTATUS(impl_->status) : -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
