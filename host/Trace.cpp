/*
 * Flags timed values, gathers held stretches, picks axis ticks and thins values for a scrolling
 * plot. Marker compares each value with the one before and feeds the flag to its own
 * HeldStretches; Columns takes flags from its caller and keeps a separate HeldStretches for its
 * window. Columns files values into slices by time, ScrollTo drops what is too old, and Line, Held
 * and ValueRange read what is left. Times should rise from call to call, since slices and spans
 * are added at the back and dropped from the front.
 */
#include "host/Trace.h"

#include <algorithm>
#include <cmath>

namespace trace {

const char* FlagText(Flag flag) {
    switch (flag) {
        case Flag::Repeat:
            return "repeat";
        case Flag::Held:
            return "held";
        default:
            return "";
    }
}

std::optional<Flag> ParseFlag(const std::string& text) {
    if (text.empty()) return Flag::None;
    if (text == "repeat") return Flag::Repeat;
    if (text == "held") return Flag::Held;
    return std::nullopt;
}

// A Repeat changes nothing here: the run's start stays put, so the first Held value opens a span
// that reaches back to the run's first value.
void HeldStretches::Add(double time, Flag flag) {
    if (flag == Flag::None) {
        runStart_ = time;
        open_ = false;
    } else if (flag == Flag::Held) {
        if (open_ && !spans_.empty())
            spans_.back().To = time;
        else
            spans_.push_back({runStart_, time});
        open_ = true;
    }
}

void HeldStretches::DropBefore(double time) {
    // The present run's span stays even when its end is old: the next Held value extends it, and
    // without it a new span from the same start would count the dropped seconds twice.
    while (!spans_.empty() && spans_.front().To < time && !(open_ && spans_.size() == 1)) {
        dropped_ += spans_.front().To - spans_.front().From;
        spans_.pop_front();
    }
}

double HeldStretches::Seconds() const {
    double s = dropped_;
    for (const Span& span : spans_) s += span.To - span.From;
    return s;
}

Flag Marker::Mark(double time, double value) {
    Flag flag = Flag::None;
    if (any_ && value == last_) {
        ++repeats_;
        // With a run starting at 5.0, an equal value at 6.0 is still a Repeat, as 1.0 is not above
        // the limit; one at 6.2 is Held.
        flag = time - runStart_ > kHeldAfter ? Flag::Held : Flag::Repeat;
        if (flag == Flag::Held) ++heldValues_;
    } else {
        runStart_ = time;
    }
    any_ = true;
    last_ = value;
    held_.Add(time, flag);
    return flag;
}

Axis NiceAxis(double lo, double hi, bool pad) {
    // A flat range would give a step of zero. For lo = hi = 20 the half width is 1, so the range
    // becomes 19 to 21, raw is 0.25 and the step 0.5 with one decimal.
    if (!(hi > lo)) {
        double half = std::max(std::fabs(lo) * 0.05, 0.5);
        lo -= half;
        hi += half;
    } else if (pad) {
        double margin = (hi - lo) * 0.05;
        lo -= margin;
        hi += margin;
    }
    double raw = (hi - lo) / 8.0;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power * 10.0;
    for (double m : {1.0, 2.0, 5.0}) {
        if (raw <= m * power) {
            step = m * power;
            break;
        }
    }
    // The small term keeps a step of 0.001, whose logarithm may come out just under -3, from
    // getting a fourth decimal.
    int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    return {std::floor(lo / step) * step, std::ceil(hi / step) * step, step, decimals};
}

void Columns::SetLayout(int columns, double seconds) {
    columns = std::max(1, columns);
    if (!(seconds > 0)) seconds = 1;
    if (columns == columns_ && seconds == seconds_) return;
    columns_ = columns;
    seconds_ = seconds;
    width_ = seconds / columns;
    // Needs the new width_, which IndexOf divides by; the scroll after it fits the window to the
    // new seconds.
    Rebucket();
    ScrollTo(to_);
}

int64_t Columns::IndexOf(double time) const {
    return static_cast<int64_t>(std::floor(time / width_));
}

void Columns::Put(Slice& s, Point p) const {
    if (s.Count < 4) {
        s.P[s.Count++] = p;
        return;
    }
    // P still holds the first four values here: with 3, 9, 1, 5 stored and 4 arriving, it becomes
    // 3, 1, 9, 4.
    if (s.Count == 4) {
        // From four values to first, lowest, highest and last.
        Point low = p, high = p;
        for (const Point& q : s.P) {
            if (!std::isfinite(q.Value)) continue;
            if (!std::isfinite(low.Value) || q.Value < low.Value) low = q;
            if (!std::isfinite(high.Value) || q.Value > high.Value) high = q;
        }
        s.P[1] = low;
        s.P[2] = high;
    } else {
        if (p.Value < s.P[1].Value || !std::isfinite(s.P[1].Value)) s.P[1] = p;
        if (p.Value > s.P[2].Value || !std::isfinite(s.P[2].Value)) s.P[2] = p;
    }
    s.P[3] = p;
    ++s.Count;
}

int Columns::Points(const Slice& s, Point (&out)[4]) {
    if (s.Count <= 4) {
        std::copy(s.P, s.P + s.Count, out);
        return int(s.Count);
    }
    std::copy(s.P, s.P + 4, out);
    // Lowest and highest are stored by role, not by time, and may be the same point as first or
    // last. Rising values 1 to 5 are stored as 1, 1, 5, 5 and come out as two points.
    std::stable_sort(out, out + 4, [](const Point& a, const Point& b) { return a.Time < b.Time; });
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        if (n > 0 && out[i].Time == out[n - 1].Time &&
            (out[i].Value == out[n - 1].Value ||
             (std::isnan(out[i].Value) && std::isnan(out[n - 1].Value))))
            continue;
        out[n++] = out[i];
    }
    return n;
}

// Works from the kept points, so values already thinned away do not come back when slices get
// narrower.
void Columns::Rebucket() {
    std::deque<Slice> old;
    old.swap(slices_);
    for (const Slice& s : old) {
        Point pts[4];
        const int n = Points(s, pts);
        for (int i = 0; i < n; ++i) {
            const int64_t index = IndexOf(pts[i].Time);
            if (slices_.empty() || index > slices_.back().Index) slices_.push_back({index, 0, {}});
            Put(slices_.back(), pts[i]);
        }
    }
}

void Columns::Add(double time, double value, Flag flag) {
    const int64_t index = IndexOf(time);
    // A value out of order stays in the last slice.
    if (slices_.empty() || index > slices_.back().Index) slices_.push_back({index, 0, {}});
    Put(slices_.back(), {time, value});
    held_.Add(time, flag);
}

void Columns::ScrollTo(double now) {
    to_ = std::max(now, seconds_);
    const int64_t first = IndexOf(From());
    // One slice before the window stays, for the line that enters from the left.
    while (slices_.size() > 1 && slices_[1].Index < first) slices_.pop_front();
    held_.DropBefore(From());
}

void Columns::Line(std::vector<Point>& out) const {
    out.clear();
    const int64_t first = IndexOf(From());
    for (const Slice& s : slices_) {
        Point pts[4];
        const int n = Points(s, pts);
        if (s.Index < first) {
            out.push_back(pts[n - 1]);
            continue;
        }
        out.insert(out.end(), pts, pts + n);
    }
}

std::vector<Span> Columns::Held() const {
    std::vector<Span> out;
    for (const Span& s : held_.Spans())
        if (s.To >= From()) out.push_back(s);
    return out;
}

std::optional<std::pair<double, double>> Columns::ValueRange() const {
    std::optional<std::pair<double, double>> range;
    const double from = From();
    for (auto it = slices_.rbegin(); it != slices_.rend(); ++it) {
        Point pts[4];
        const int n = Points(*it, pts);
        bool before = false;
        for (int i = 0; i < n; ++i) {
            if (pts[i].Time < from) {
                before = true;
                continue;
            }
            if (!std::isfinite(pts[i].Value)) continue;
            if (!range)
                range.emplace(pts[i].Value, pts[i].Value);
            else
                range = {std::min(range->first, pts[i].Value),
                         std::max(range->second, pts[i].Value)};
        }
        if (before) break;
    }
    return range;
}

}  // namespace trace
