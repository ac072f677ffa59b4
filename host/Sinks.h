#pragma once
// Where a recording's values and words go: the message stream with its status line, the plot
// kept in memory until the end, and the summary.
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/Csv.h"
#include "host/Trace.h"

namespace host {

// The messages of a recording, on one stream; on a terminal a status line that the next
// message or status replaces.
class Messages {
  public:
    Messages(std::FILE* out, bool live) : out_(out), live_(live) {}
    std::FILE* Out() const { return out_; }
    bool Live() const { return live_; }
    // A line of its own, "pirax-host: " first.
    void Say(const std::string& line);
    // Once a second: elapsed, values, values/s of the last second, the last value.
    void Status(double elapsed, uint64_t taken, double rate, double last, bool held);
    void ClearStatus();

  private:
    std::FILE* out_;
    bool live_;
    int statusWidth_ = 0;
};

// The values a plot is drawn from at the end.
class PlotSink {
  public:
    void Add(double time, double value, trace::Flag flag);
    const Recording& Values() const { return rec_; }

  private:
    Recording rec_;
};

// What a recording says at its end.
struct Summary {
    uint64_t Taken = 0;
    bool Csv = false;           // a CSV was written
    uint64_t Written = 0;       // rows in the CSV
    double Span = 0, Rate = 0;  // s between the first and the last value; values/s
    std::string Why;
    uint64_t Repeats = 0, HeldValues = 0;  // as the CSV flags them: repeat, held
    double HeldSeconds = 0;
    size_t HeldStretches = 0;
    uint64_t OthersTook = 0, FailedTakes = 0;
    bool Broken = false;  // the takes failed on a broken block
};
void PrintSummary(std::FILE* out, const Summary& s);

std::string PlotTitle(size_t count, double rate);

}  // namespace host
