/*
 * Sorts the calling thread into a ThreadClass by its scheduling policy and, for SCHED_FIFO, its
 * priority; a failed query gives Other.
 */
#include <pthread.h>
#include <sched.h>

#include "support/ThreadProbe.h"

ThreadClass CurrentThreadClass() {
    sched_param sp{};
    int policy = -1;
    if (pthread_getschedparam(pthread_self(), &policy, &sp) != 0) return ThreadClass::Other;
    // Time-critical is the lowest real-time level, below the kernel's interrupt threads (50).
    if (policy == SCHED_FIFO)
        return sp.sched_priority == sched_get_priority_min(SCHED_FIFO) ? ThreadClass::TimeCritical
                                                                       : ThreadClass::Other;
    // Other policies, SCHED_RR among them, end as Other whatever their priority.
    return policy == SCHED_OTHER ? ThreadClass::Normal : ThreadClass::Other;
}
