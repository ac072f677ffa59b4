#include "platform/Thread.h"

#include <pthread.h>
#include <sched.h>

namespace platform {
namespace {

// Time-critical is the top of the normal classes and below every real-time thread: the lowest
// SCHED_FIFO level, above every normal thread and below the kernel's interrupt threads (50).
bool RaiseToTimeCritical(pthread_t handle) {
    sched_param sp{};
    sp.sched_priority = sched_get_priority_min(SCHED_FIFO);
    return sp.sched_priority >= 0 && pthread_setschedparam(handle, SCHED_FIFO, &sp) == 0;
}

}  // namespace

void Thread::SetTimeCriticalPriority() {
    timeCritical_ = true;
    std::lock_guard lk(m_);
    if (started_ && !finished_ && thread_.joinable())
        gotTimeCritical_ = RaiseToTimeCritical(thread_.native_handle());
}

void Thread::ApplyPriority() {
    if (timeCritical_) gotTimeCritical_ = RaiseToTimeCritical(pthread_self());
}

}  // namespace platform
