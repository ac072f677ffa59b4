#include "platform/Thread.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Time-critical is the top of the normal classes and below every real-time thread: the lowest
// SCHED_FIFO level, above every normal thread and below the kernel's interrupt threads (50).
// 0 when granted, else the system's error (EPERM without CAP_SYS_NICE or an RTPRIO limit).
int RaiseToTimeCritical(pthread_t handle) {
    sched_param sp{};
    sp.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (sp.sched_priority < 0) return errno;
    return pthread_setschedparam(handle, SCHED_FIFO, &sp);
}

}  // namespace

void Thread::SetTimeCriticalPriority() {
    timeCritical_ = true;
    std::lock_guard lk(m_);
    if (started_ && !finished_ && thread_.joinable()) {
        const int err = RaiseToTimeCritical(thread_.native_handle());
        priorityError_ = uint32_t(err);
        gotTimeCritical_ = err == 0;
    }
}

void Thread::ApplyPriority() {
    if (!timeCritical_) return;
    const int err = RaiseToTimeCritical(pthread_self());
    priorityError_ = uint32_t(err);
    gotTimeCritical_ = err == 0;
}

std::string Thread::PriorityRefusal() const {
    if (!timeCritical_ || gotTimeCritical_) return {};
    const int err = int(priorityError_.load());
    char buf[256];
    return std::string("SCHED_FIFO: ") + strerror_r(err, buf, sizeof buf) + " (" +
           std::to_string(err) + ")";
}

}  // namespace platform
