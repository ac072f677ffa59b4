/*
 * Gives a thread the highest SCHED_FIFO priority, either through its handle while it runs or from
 * within the thread itself.
 */
#include "platform/Thread.h"

#include <pthread.h>
#include <sched.h>

namespace platform {
namespace {

bool RaiseToTimeCritical(pthread_t handle) {
    sched_param sp{};
    sp.sched_priority = sched_get_priority_max(SCHED_FIFO);
    return sp.sched_priority >= 0 && pthread_setschedparam(handle, SCHED_FIFO, &sp) == 0;
}

}  // namespace

void Thread::SetTimeCriticalPriority() {
    // Set even when no thread runs, so ApplyPriority can act on it later.
    timeCritical_ = true;
    std::lock_guard lk(m_);
    if (started_ && !finished_ && thread_.joinable())
        gotTimeCritical_ = RaiseToTimeCritical(thread_.native_handle());
}

void Thread::ApplyPriority() {
    if (timeCritical_) gotTimeCritical_ = RaiseToTimeCritical(pthread_self());
}

}  // namespace platform
