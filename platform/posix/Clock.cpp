/*
 * Gives millisecond ticks and sleeps through one shared, stateless object.
 */
#include "platform/Clock.h"

#include <cerrno>
#include <ctime>

namespace platform {
namespace {

class MonotonicClock final : public Clock {
  public:
    uint32_t TickCount() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
        // Wraps to 0 after 2^32 ms, about 49.7 days; compare ticks by unsigned difference.
        return static_cast<uint32_t>(ms);
    }
    void Sleep(uint32_t ms) override {
        timespec req{time_t(ms / 1000), long(ms % 1000) * 1000000L};
        // A signal leaves the unslept rest in req, so only that is repeated.
        while (nanosleep(&req, &req) == -1 && errno == EINTR) {
        }
    }
};

}  // namespace

Clock& SystemClock() {
    static MonotonicClock clock;
    return clock;
}

}  // namespace platform
