#pragma once
// Windows' timer in virtual time, for the pacing loop's tests and benchmarks (Wine's timer is
// Linux's, so no run under Wine shows it). Time is kept in microseconds and moves only when the
// code under test sleeps or waits for a byte.
//
// - The timer interrupt comes every 15.625 ms (1/64 s), or every 1 ms while a BeginFineTimer is
//   in force (timeBeginPeriod(1)) and the setup grants it.
// - Sleep(n) ends at the first interrupt at or after n ms from now; Sleep(0) returns at once.
// - The tick count is GetTickCount's, which moves at the 15.625 ms clock tick whatever the
//   interrupt rate (0, 15, 31, 46, 62, ... ms), or the multimedia timer's (timeGetTime), which
//   moves at every interrupt: 1 ms steps while the fine timer is in force. Both count from the
//   setup's start and wrap at 32 bits.
//
// Thread-safe, so that the acquisition thread and the GUI thread (which creates the link) may
// both use it; the code under test is expected to run one thread at a time.

#include <cstdint>
#include <mutex>

#include "platform/Clock.h"

namespace fakes {

class WindowsTimer final : public platform::Clock {
  public:
    static constexpr uint64_t kDefaultInterruptUs = 15625;
    static constexpr uint64_t kFineInterruptUs = 1000;

    enum class Count {
        TickCount,        // GetTickCount
        MultimediaTimer,  // timeGetTime
    };
    struct Setup {
        Count count = Count::TickCount;
        // False: requests for 1 ms are not granted (a program that never asks, or one that
        // Windows 11 throttles while its window is hidden).
        bool grantsFineTimer = true;
        uint32_t startMs = 0;  // the count at virtual time 0
    };

    explicit WindowsTimer(Setup setup) : setup_(setup) {}

    uint32_t TickCount() override {
        std::lock_guard g(m_);
        const uint64_t step =
            setup_.count == Count::TickCount ? kDefaultInterruptUs : InterruptUsLocked();
        return uint32_t(setup_.startMs + uint64_t((now_ / step) * step / 1000u));
    }
    void Sleep(uint32_t ms) override {
        std::lock_guard g(m_);
        ++sleeps_;
        if (ms == 0) return;
        const uint64_t period = InterruptUsLocked();
        const uint64_t due = now_ + uint64_t(ms) * 1000u;
        now_ = (due + period - 1) / period * period;
    }
    void BeginFineTimer() override {
        std::lock_guard g(m_);
        ++fineRequests_;
    }
    void EndFineTimer() override {
        std::lock_guard g(m_);
        if (fineRequests_ > 0) --fineRequests_;
    }

    // ---- virtual time -------------------------------------------------------------------------
    uint64_t NowUs() const {
        std::lock_guard g(m_);
        return now_;
    }
    // A wait that is no sleep (a byte that comes, work that takes time).
    void AdvanceUs(uint64_t us) {
        std::lock_guard g(m_);
        now_ += us;
    }
    void AdvanceToUs(uint64_t t) {
        std::lock_guard g(m_);
        if (t > now_) now_ = t;
    }
    uint64_t InterruptUs() const {
        std::lock_guard g(m_);
        return InterruptUsLocked();
    }
    int FineRequests() const {
        std::lock_guard g(m_);
        return fineRequests_;
    }
    uint64_t Sleeps() const {
        std::lock_guard g(m_);
        return sleeps_;
    }

  private:
    uint64_t InterruptUsLocked() const {
        return fineRequests_ > 0 && setup_.grantsFineTimer ? kFineInterruptUs : kDefaultInterruptUs;
    }

    mutable std::mutex m_;
    Setup setup_;
    uint64_t now_ = 0;
    int fineRequests_ = 0;
    uint64_t sleeps_ = 0;
};

}  // namespace fakes
