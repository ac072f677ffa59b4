/*
 * Classifies the calling thread by scheduling policy alone, ignoring priority; SCHED_RR or a
 * failed query comes out as Other.
 */
#include <pthread.h>
#include <sched.h>

#include "platform/ThreadProbe.h"

ThreadClass CurrentThreadClass() {
    sched_param sp{};
    int policy = -1;
    if (pthread_getschedparam(pthread_self(), &policy, &sp) != 0) return ThreadClass::Other;
    if (policy == SCHED_FIFO) return ThreadClass::TimeCritical;
    return policy == SCHED_OTHER ? ThreadClass::Normal : ThreadClass::Other;
}
