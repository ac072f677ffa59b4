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
};

// The real clock: GetTickCount and Sleep on Windows (the tick advances in steps of the system
// tick, 10 to 16 ms); CLOCK_MONOTONIC in ms truncated to 32 bits and nanosleep on POSIX.
Clock& SystemClock();

inline uint32_t GetTickCount() {
    return SystemClock().TickCount();
}
inline void Sleep(uint32_t ms) {
    SystemClock().Sleep(ms);
}

}  // namespace platform
