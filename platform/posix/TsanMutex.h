#pragma once
// The block's mutex as ThreadSanitizer should see it. gcc 12's TSan does not intercept
// pthread_mutex_clocklock, so it never saw the lock taken and called every unlock (which it does
// intercept) one "of an unlocked mutex", and missed the order the lock gives. NamedMutex::Wait
// tells it instead; in other builds these are empty.
#if defined(__SANITIZE_THREAD__)
#define PIRAX_TSAN_MUTEX 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PIRAX_TSAN_MUTEX 1
#endif
#endif

#ifdef PIRAX_TSAN_MUTEX
#include <sanitizer/tsan_interface.h>
#endif

namespace platform::tsan {

// Before a timed lock: it may fail, so it is a "try" lock to TSan (no deadlock report for it).
inline void BeforeTimedLock([[maybe_unused]] void* mutex) {
#ifdef PIRAX_TSAN_MUTEX
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
#endif
}

// After it: held or not. An abandoned mutex (its holder ended holding it: EOWNERDEAD) is this
// thread's now, though TSan still has the ended holder on it: it starts afresh first (the
// tsan presets set report_destroy_locked=0 for that; nothing here destroys a held mutex else).
inline void AfterTimedLock([[maybe_unused]] void* mutex, [[maybe_unused]] bool held,
                           [[maybe_unused]] bool abandoned) {
#ifdef PIRAX_TSAN_MUTEX
    if (abandoned) {
        __tsan_mutex_destroy(mutex, 0);
        __tsan_mutex_create(mutex, 0);
    }
    __tsan_mutex_post_lock(mutex, held ? __tsan_mutex_try_lock : __tsan_mutex_try_lock_failed, 0);
#endif
}

}  // namespace platform::tsan
