#pragma once
// A recording session on channel 0 of the block: taking values pass by pass with their times
// and flags, and the stop protocol (write stop, take until the driver has seen it). No file and
// no screen in it: the sinks get what each take brought.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "exchange/SMem.h"
#include "host/Feed.h"
#include "host/Trace.h"

namespace host {

constexpr auto kTakeEvery = std::chrono::milliseconds(5);
constexpr auto kMailboxWait = std::chrono::milliseconds(2000);
// How long a stop may take to be seen before the recorder gives up waiting.
constexpr double kStopWaitLimit = 5.0;

// The one rule that tells a stop was seen: the driver publishes nothing for two of its slowest
// periods, or for 2.5 times the longest gap between the last five seconds' arrivals (a silent
// line's pass waits out a 600 ms read), at most 2 s.
class QuietWatch {
  public:
    // A pass that brought values, or a change of the ring, at `t` seconds.
    void Arrival(double t);
    // Counts the quiet from `t` on (the stop's moment) when nothing came since.
    void From(double t);
    double Needed() const;
    bool Quiet(double now) const;

  private:
    std::deque<double> arrivals_;  // the last five seconds
    double longestGap_ = 0;
    double from_ = 0;
};

// The mode byte is one mailbox: a board command (3..18) stays there until the driver's next pass
// takes it and writes its run state back. Waits up to `limit` for the byte to hold no command;
// false when one is still there.
bool WaitForMailbox(TSharedMem& mem, std::chrono::milliseconds limit);
// Waits until the driver has seen a stop: the ring's write index and count stop changing.
// False when they still changed after kStopWaitLimit.
bool WaitUntilStopSeen(TSharedMem& mem);

// One value as a take brought it.
struct TakenValue {
    uint64_t Sample;  // 1, 2, ... in the recording
    double Time;      // s since the session began; no two alike
    double Value;     // mV
    trace::Flag Flag;
};

class Session {
  public:
    explicit Session(TSharedMem& mem) : mem_(mem) {}

    // Empties the ring of what earlier hosts left there, lets a letter written just before go
    // out, and writes acquire. Returns how many stale values it dropped.
    uint64_t Begin();
    double Seconds() const;

    // One take: what waited in the ring, each value timed evenly over the time since the take
    // before (they were put then).
    const std::vector<TakenValue>& Take();
    // What the last take saw.
    int32_t Fill() const { return fill_; }
    uint64_t OthersLastTake() const { return othersLast_; }

    // The driver holds the block no more.
    bool DriverGone() const { return !mem_.DriverThere(); }

    // Writes stop over what the byte holds (waiting first for a command to be taken) and takes
    // until the driver has seen it; afterTake gets every take's values. `say` gets a note when
    // the byte held a command or the values did not stop.
    void Stop(const std::function<void(const std::vector<TakenValue>&)>& afterTake,
              const std::function<void(const std::string&)>& say);

    uint64_t Taken() const { return taken_; }
    uint64_t OthersTook() const { return others_; }
    uint64_t FailedTakes() const { return failedTakes_; }
    double FirstTime() const { return firstTime_; }  // negative before the first value
    double LastTime() const { return lastTime_; }
    const trace::Marker& Marks() const { return marker_; }

  private:
    TSharedMem& mem_;
    std::chrono::steady_clock::time_point start_{};
    std::optional<int32_t> expectedRead_;  // where the read index is if only we take
    std::vector<double> raw_;
    std::vector<TakenValue> values_;
    QuietWatch quiet_;
    trace::Marker marker_;
    uint64_t taken_ = 0, others_ = 0, othersLast_ = 0, failedTakes_ = 0;
    int32_t fill_ = 0;
    double prevTake_ = 0, lastTime_ = -1, firstTime_ = -1;
};

}  // namespace host
