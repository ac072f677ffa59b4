/*
 * Raises a thread to time-critical priority from outside, by its native handle while it runs, or
 * from within: ApplyPriority acts on the calling thread if the request was already made.
 */
#include "platform/Thread.h"

#include <pthread.h>
#include <windows.h>

namespace platform {
namespace {

bool RaiseToTimeCritical(HANDLE thread) {
    return thread != nullptr && SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL) != 0;
}

}  // namespace

void Thread::SetTimeCriticalPriority() {
    timeCritical_ = true;
    std::lock_guard lk(m_);
    if (started_ && !finished_ && thread_.joinable())
        gotTimeCritical_ =
            RaiseToTimeCritical(static_cast<HANDLE>(pthread_gethandle(thread_.native_handle())));
}

void Thread::ApplyPriority() {
    if (timeCritical_) gotTimeCritical_ = RaiseToTimeCritical(GetCurrentThread());
}

}  // namespace platform
