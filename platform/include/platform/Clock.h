#pragma once
#include <cstdint>

namespace platform {

// Millisecond tick counter (wraps at 32 bits) and sleep. Code that paces or waits takes a
// Clock so that tests can drive time without waiting.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual uint32_t TickCount() = 0;
    virtual void Sleep(uint32_t ms) = 0;
    // Asks for the finest timer the system has until the matching EndFineTimer (calls nest):
    // Windows' timer interrupt comes every 15.625 ms unless a process asks for 1 ms, and a
    // Sleep lasts until an interrupt. A clock that is fine already ignores both.
    virtual void BeginFineTimer() {}
    virtual void EndFineTimer() {}
};

// The real clock. Windows: the 1 ms multimedia timer's count (timeGetTime, since boot, wrapping
// at 32 bits as GetTickCount does; GetTickCount itself moves in steps of 15.625 ms whatever the
// timer) and Sleep; BeginFineTimer asks for 1 ms interrupts (timeBeginPeriod) and, while any
// holder keeps it, opts the process out of power throttling (the timer throttling of hidden
// windows and the execution-speed throttling of efficiency mode). POSIX: CLOCK_MONOTONIC in ms
// truncated to 32 bits and nanosleep, fine already.
Clock& SystemClock();

inline uint32_t GetTickCount() {
    return SystemClock().TickCount();
}
inline void Sleep(uint32_t ms) {
    SystemClock().Sleep(ms);
}

// Holds a clock's finest timer for its own life.
class FineTimer {
  public:
    explicit FineTimer(Clock& clock) : clock_(clock) { clock_.BeginFineTimer(); }
    ~FineTimer() { clock_.EndFineTimer(); }
    FineTimer(const FineTimer&) = delete;
    FineTimer& operator=(const FineTimer&) = delete;

  private:
    Clock& clock_;
};

}  // namespace platform
