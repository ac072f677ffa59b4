#include "platform/Termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace platform {
namespace {

std::mutex gMutex;
std::function<void()> gHandler;
int gPipe[2] = {-1, -1};
std::atomic<int> gLastSignal{0};

// Only an async-signal-safe write: the watcher thread does the rest.
void OnSignal(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    (void)!write(gPipe[1], &byte, 1);
    errno = saved;
}

void Watch() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = read(gPipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        gLastSignal = byte;
        // Under the lock, so that once SetTerminationHandler has returned the old handler is done.
        std::lock_guard guard(gMutex);
        if (gHandler) gHandler();
    }
}

}  // namespace

void SetTerminationHandler(std::function<void()> onRequest) {
    {
        std::lock_guard guard(gMutex);
        gHandler = std::move(onRequest);
        if (gPipe[0] >= 0) return;
        if (pipe2(gPipe, O_CLOEXEC) != 0) return;
        // A burst of signals must never block the handler: extra bytes are simply dropped.
        fcntl(gPipe[1], F_SETFL, fcntl(gPipe[1], F_GETFL) | O_NONBLOCK);
    }
    std::thread(Watch).detach();
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void EndProcessAtOnce() {
    const int sig = gLastSignal.load();
    if (sig > 0) {
        signal(sig, SIG_DFL);
        raise(sig);
    }
    _exit(sig > 0 ? 128 + sig : 1);
}

const char* TerminationRequestWords() {
    return "SIGINT/SIGTERM";
}

std::string TerminationRequestName() {
    switch (gLastSignal.load()) {
        case 0:
            return "";
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "signal " + std::to_string(gLastSignal.load());
    }
}

}  // namespace platform
