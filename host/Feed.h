#pragma once
// What the taking loop hands to a viewer on another thread. The loop appends under a short lock
// and the viewer moves the values out under the same lock, so the loop never waits for drawing.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/Trace.h"

// One value as the loop took it: seconds since the recording began, mV, and its flag.
struct FeedValue {
    double Time;
    double Value;
    trace::Flag Flag = trace::Flag::None;
};

// What the viewer fetches: the values since its last fetch and the loop's latest figures.
struct FeedBatch {
    std::vector<FeedValue> Values;
    uint64_t Taken = 0;  // values in all
    int32_t Fill = 0;    // values that were waiting in the ring when the last take began
    int32_t Inputs = 0;  // the driver's input word as last read
    bool InputsKnown = false;
    uint64_t Repeats = 0;     // values equal to the one before
    uint64_t OthersTook = 0;  // values another host took from the ring meanwhile
    bool Ended = false;
    bool DriverGone = false;  // ended because the driver's block went away
    double EndTime = 0;       // seconds since the start at the end
    std::string Why;          // why the loop ended
};

class LiveFeed {
  public:
    using Clock = std::chrono::steady_clock;

    // The taking loop's side.
    void Begin(Clock::time_point start);
    void Took(const std::vector<FeedValue>& values, int32_t fill);
    void Counts(uint64_t repeats, uint64_t othersTook);
    void SetInputs(int32_t word);
    void End(bool driverGone, double endTime, const std::string& why);
    bool StopWanted() const { return stop_.load(std::memory_order_relaxed); }

    // The viewer's side.
    void RequestStop() { stop_.store(true, std::memory_order_relaxed); }
    // Seconds on the loop's clock since it began; 0 before.
    double Now() const;
    // Moves the new values into `batch` (appended) and copies the figures.
    void Fetch(FeedBatch& batch);

  private:
    mutable std::mutex m_;
    bool begun_ = false;
    Clock::time_point start_{};
    FeedBatch pending_;
    std::atomic<bool> stop_{false};
};
