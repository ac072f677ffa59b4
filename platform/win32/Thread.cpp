/*
 * Raises a thread to Windows' time-critical priority, either from outside while it runs or from
 * the thread itself, and keeps the outcome for PriorityRefusal to report.
 */
#include "platform/Thread.h"

#include <pthread.h>
#include <windows.h>

namespace platform {
namespace {

// 0 when granted, else GetLastError's code.
DWORD RaiseToTimeCritical(HANDLE thread) {
    if (thread == nullptr) return ERROR_INVALID_HANDLE;
    return SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL) != 0 ? 0 : GetLastError();
}

}  // namespace

void Thread::SetTimeCriticalPriority() {
    // Set even when no thread is running yet, so that a later ApplyPriority still raises the
    // thread that calls it.
    timeCritical_ = true;
    std::lock_guard lk(m_);
    if (started_ && !finished_ && thread_.joinable()) {
        const DWORD err =
            RaiseToTimeCritical(static_cast<HANDLE>(pthread_gethandle(thread_.native_handle())));
        priorityError_ = err;
        gotTimeCritical_ = err == 0;
    }
}

void Thread::ApplyPriority() {
    if (!timeCritical_) return;
    const DWORD err = RaiseToTimeCritical(GetCurrentThread());
    priorityError_ = err;
    gotTimeCritical_ = err == 0;
}

std::string Thread::PriorityRefusal() const {
    // Empty both when nothing was asked for and when it was granted.
    if (!timeCritical_ || gotTimeCritical_) return {};
    return "THREAD_PRIORITY_TIME_CRITICAL: error " + std::to_string(priorityError_.load());
}

}  // namespace platform
