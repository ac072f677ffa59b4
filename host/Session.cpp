/*
 * Carries a recording's exchange with the driver over channel 0 of the shared block. A session
 * first empties the ring and writes acquire, then each take drains what has arrived, stamps it
 * with times and flags and notes the arrival; stopping writes the stop byte and goes on taking
 * until the arrivals fall quiet. The same quiet rule serves a wait that only watches the ring's
 * header and takes nothing. The vector a take returns is reused by the next one.
 */
#include "host/Session.h"

#include <algorithm>
#include <thread>

#include "exchange/ModeByte.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

// The driver's slowest loop.
constexpr double kLongestPeriod = 0.1;
constexpr double kArrivalWindow = 5.0;

double Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

void QuietWatch::Arrival(double t) {
    if (!arrivals_.empty()) longestGap_ = std::max(longestGap_, t - arrivals_.back());
    arrivals_.push_back(t);
    bool dropped = false;
    // The arrival just added is never older than the window, so the deque cannot run empty here.
    while (arrivals_.front() < t - kArrivalWindow) {
        arrivals_.pop_front();
        dropped = true;
    }
    if (dropped) {
        // The longest gap may have left with the dropped arrivals, so it is measured again from
        // those that remain.
        longestGap_ = 0;
        for (size_t i = 1; i < arrivals_.size(); ++i)
            longestGap_ = std::max(longestGap_, arrivals_[i] - arrivals_[i - 1]);
    }
}

void QuietWatch::From(double t) {
    from_ = t;
}

double QuietWatch::Needed() const {
    // A longest gap of 0.6 s asks for 1.5 s of quiet; 0.05 s gives 0.125 s, raised to 0.2 s; 1 s
    // gives 2.5 s, cut to 2 s.
    return std::min(2.0, std::max(2 * kLongestPeriod, 2.5 * longestGap_));
}

bool QuietWatch::Quiet(double now) const {
    // The later of the two moments counts. Otherwise a silence that began before the stop would
    // pass at once for the driver having seen it.
    const double last = arrivals_.empty() ? from_ : std::max(from_, arrivals_.back());
    return now - last >= Needed();
}

bool WaitForMailbox(TSharedMem& mem, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (modebyte::IsCommand(modebyte::Code(mem.GetMode(0)))) {
        // With the driver gone nobody is left to take the command, so waiting out the limit would
        // gain nothing.
        if (Clock::now() >= end || !mem.DriverThere()) return false;
        std::this_thread::sleep_for(kTakeEvery);
    }
    return true;
}

bool WaitUntilStopSeen(TSharedMem& mem) {
    const auto start = Clock::now();
    QuietWatch quiet;
    TSharedHeader prev{};
    bool any = false;
    while (Since(start) < kStopWaitLimit) {
        TSharedHeader h{};
        const double now = Since(start);
        if (mem.GetHeader(h)) {
            // The first header read only sets the baseline. A failed read leaves the baseline
            // alone, so a change meanwhile shows at the next good one.
            if (any && (h.WriteIdx[0] != prev.WriteIdx[0] || h.Count[0] != prev.Count[0]))
                quiet.Arrival(now);
            prev = h;
            any = true;
        }
        if (quiet.Quiet(now) || !mem.DriverThere()) return true;
        std::this_thread::sleep_for(kTakeEvery);
    }
    return false;
}

uint64_t Session::Begin() {
    uint64_t stale = 0;
    double v;
    // The bound ends the emptying even when a driver that is still publishing refills the ring as
    // fast as it is read.
    for (int i = 0; i < 2 * kRingSize && mem_.GetSample(0, v) >= 0; ++i) ++stale;
    WaitForMailbox(mem_, kMailboxWait);
    mem_.SetMode(0, modebyte::kAcquire);
    // The clock starts after the mailbox wait, so that wait is not part of the recording's times.
    start_ = Clock::now();
    return stale;
}

double Session::Seconds() const {
    return Since(start_);
}

const std::vector<TakenValue>& Session::Take() {
    const double now = Seconds();
    raw_.clear();
    values_.clear();
    othersLast_ = 0;
    // Only takes move the read index: what moved it between two of ours was another host's.
    TSharedHeader h{};
    // An index outside the ring is not trusted for counting what others took.
    const bool indexKnown = mem_.GetHeader(h) && h.ReadIdx[0] >= 0 && h.ReadIdx[0] < kRingSize;
    if (indexKnown && expectedRead_)
        othersLast_ = uint64_t((h.ReadIdx[0] - *expectedRead_ + kRingSize) % kRingSize);
    // A bound keeps one take short whatever a peer does.
    for (int i = 0; i < 4 * kRingSize; ++i) {
        double v;
        // Each call takes one value. An empty ring ends the take normally, another negative result
        // counts as a failed take, and values already drained are kept either way.
        const int32_t r = mem_.GetSample(0, v);
        if (r == kGetEmpty) break;
        if (r < 0) {
            ++failedTakes_;
            break;
        }
        if (i == 0) fill_ = r + 1;
        raw_.push_back(v);
    }
    // Counted from the index read before our own takes: if another host takes in between, the
    // difference shows at the next take. An unknown index clears the expectation, so the next take
    // blames nobody.
    if (indexKnown)
        expectedRead_ = (h.ReadIdx[0] + int32_t(raw_.size())) % kRingSize;
    else
        expectedRead_.reset();
    others_ += othersLast_;
    const size_t n = raw_.size();
    for (size_t k = 0; k < n; ++k) {
        // Three values between takes at 1.000 and 1.006 s get 1.002, 1.004 and 1.006 s. The lower
        // bound keeps times strictly rising even if the clock has not moved between takes.
        const double t =
            std::max(prevTake_ + (now - prevTake_) * double(k + 1) / double(n), lastTime_ + 1e-6);
        lastTime_ = t;
        if (firstTime_ < 0) firstTime_ = t;
        values_.push_back({++taken_, t, raw_[k], marker_.Mark(t, raw_[k])});
    }
    // One arrival per take, at its real moment; the spread times would make the gaps look shorter
    // than they were.
    if (n) quiet_.Arrival(now);
    prevTake_ = now;
    return values_;
}

void Session::Stop(const std::function<void(const std::vector<TakenValue>&)>& afterTake,
                   const std::function<void(const std::string&)>& say) {
    if (!WaitForMailbox(mem_, kMailboxWait))
        say("the mode byte still held " + modebyte::Name(modebyte::Code(mem_.GetMode(0))) +
            ", which the driver has not taken; the stop is written over it");
    mem_.SetMode(0, modebyte::kStop);
    // Until the driver has seen the stop, the values it still publishes count.
    const double stopAt = Seconds();
    quiet_.From(stopAt);
    for (;;) {
        std::this_thread::sleep_for(kTakeEvery);
        // Taken before the quiet is judged, so the values of the last pass still reach afterTake.
        afterTake(Take());
        const double now = Seconds();
        if (quiet_.Quiet(now) || DriverGone()) return;
        if (now - stopAt >= kStopWaitLimit) {
            say("values still came " + std::to_string(int(kStopWaitLimit)) + " s after the stop");
            return;
        }
    }
}

}  // namespace host
