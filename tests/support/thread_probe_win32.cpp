/*
 * Sorts the calling thread into a ThreadClass by its priority; levels in between and a failed
 * query give Other.
 */
#include <windows.h>

#include "support/ThreadProbe.h"

ThreadClass CurrentThreadClass() {
    switch (GetThreadPriority(GetCurrentThread())) {
        case THREAD_PRIORITY_TIME_CRITICAL:
            return ThreadClass::TimeCritical;
        case THREAD_PRIORITY_NORMAL:
            return ThreadClass::Normal;
        default:
            return ThreadClass::Other;
    }
}
