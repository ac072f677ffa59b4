#pragma once
// What a host makes of the values it takes, with no toolkit in it: each value's flag against the
// one before, the stretches where the driver held its reading, and a live plot's columns (a
// bounded set of points, whatever the rate of values). The recorder, the Qt view and the PNG use
// it; a window of any toolkit only draws what it gives.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace trace {

// A value against the one before it: different, equal (a second copy of the slot rule or a
// held reading: a host cannot tell them apart), or equal for more than kHeldAfter seconds (the
// driver is holding its reading: a silent or lost line).
enum class Flag : uint8_t { None, Repeat, Held };
constexpr double kHeldAfter = 1.0;

// "", "repeat", "held": the CSV's flag column.
const char* FlagText(Flag flag);
std::optional<Flag> ParseFlag(const std::string& text);

// A held stretch: the time of its run's first value to that of its last.
struct Span {
    double From, To;
};

// The held stretches of values given in time order with their flags.
class HeldStretches {
  public:
    void Add(double time, Flag flag);
    const std::deque<Span>& Spans() const { return spans_; }
    // Drops the stretches that end before `time`.
    void DropBefore(double time);
    double Seconds() const;  // all of them together

  private:
    std::deque<Span> spans_;
    double runStart_ = 0;
    bool open_ = false;  // the last span is the present run's
    double dropped_ = 0;
};

// Flags values in the order they are taken and counts what it flagged.
class Marker {
  public:
    Flag Mark(double time, double value);
    uint64_t Repeats() const { return repeats_; }  // Repeat and Held
    uint64_t HeldValues() const { return heldValues_; }
    double HeldSeconds() const { return held_.Seconds(); }
    size_t HeldCount() const { return held_.Spans().size(); }

  private:
    bool any_ = false;
    double last_ = 0, runStart_ = 0;
    uint64_t repeats_ = 0, heldValues_ = 0;
    HeldStretches held_;
};

// An axis over [lo, hi] (widened by 5 % with `pad`) with about eight round ticks: 1, 2 or 5
// times a power of ten apart, and the decimals their labels need.
struct Axis {
    double lo, hi, step;
    int decimals;
};
Axis NiceAxis(double lo, double hi, bool pad);

struct Point {
    double Time, Value;
};

// A scrolling plot's data: the last `seconds` cut into `columns` equal slices of time, one per
// pixel column. A slice keeps its values while it has at most four, then its first, lowest,
// highest and last, so no peak is lost and the work per frame follows the columns, not the
// values. Values come in time order; what falls out of the window is dropped.
class Columns {
  public:
    // The plot's width in columns and the seconds it shows. A change keeps what is there, in
    // slices of the new width.
    void SetLayout(int columns, double seconds);
    int ColumnCount() const { return columns_; }
    double Seconds() const { return seconds_; }

    void Add(double time, double value, Flag flag);
    // Ends the window at `now` (never before `seconds`): [To - seconds, To].
    void ScrollTo(double now);
    double From() const { return to_ - seconds_; }
    double To() const { return to_; }

    // The line to draw, in time order: at most four points a slice, and first the last value
    // before the window, where the line enters from the left edge. NaN breaks the line.
    void Line(std::vector<Point>& out) const;
    // The held stretches that reach into the window.
    std::vector<Span> Held() const;
    // The lowest and highest finite value in the window; nothing when it holds none.
    std::optional<std::pair<double, double>> ValueRange() const;

  private:
    struct Slice {
        int64_t Index;
        uint32_t Count;
        // Count <= 4: the values; beyond: first, lowest, highest, last.
        Point P[4];
    };
    int64_t IndexOf(double time) const;
    void Put(Slice& s, Point p) const;
    static int Points(const Slice& s, Point (&out)[4]);
    void Rebucket();

    int columns_ = 1;
    double seconds_ = 10, width_ = 10, to_ = 10;
    std::deque<Slice> slices_;
    HeldStretches held_;
};

}  // namespace trace
