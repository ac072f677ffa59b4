// The host's toolkit-free trace: each value's flag, the held stretches, and a live plot's
// columns, whose size follows the columns whatever the number of values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "host/Trace.h"

namespace {

using trace::Flag;

std::vector<double> Values(const std::vector<trace::Point>& points) {
    std::vector<double> out;
    for (const trace::Point& p : points) out.push_back(p.Value);
    return out;
}

TEST(ToolsTrace, EachValueIsFlaggedAgainstTheOneBefore) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double time, value;
        Flag flag;
    };
    const Case cases[] = {
        {0.0, 1.0, Flag::None},  {0.5, 1.0, Flag::Repeat},  // a second copy
        {1.2, 1.0, Flag::Held},                             // the same for more than 1 s
        {1.3, 2.0, Flag::None},  {2.3, 2.0, Flag::Repeat},  // exactly 1 s is not more
        {2.31, 2.0, Flag::Held}, {2.4, 3.0, Flag::None},   {2.5, 3.0, Flag::Repeat},
        {2.6, nan, Flag::None},  {2.7, nan, Flag::None},  // no number equals another
        {2.8, -0.0, Flag::None}, {2.9, 0.0, Flag::Repeat},
    };
    trace::Marker marker;
    for (const Case& c : cases)
        EXPECT_EQ(marker.Mark(c.time, c.value), c.flag) << c.time << " " << c.value;
    EXPECT_EQ(marker.Repeats(), 6u);
    EXPECT_EQ(marker.HeldCount(), 2u);
    // From the first value of each held run to its last.
    EXPECT_NEAR(marker.HeldSeconds(), 1.2 + (2.31 - 1.3), 1e-12);
}

TEST(ToolsTrace, FlagsReadAsTheCsvWritesThem) {
    for (Flag f : {Flag::None, Flag::Repeat, Flag::Held})
        EXPECT_EQ(trace::ParseFlag(trace::FlagText(f)), f);
    EXPECT_EQ(std::string(trace::FlagText(Flag::None)), "");
    EXPECT_FALSE(trace::ParseFlag("Held"));
    EXPECT_FALSE(trace::ParseFlag("repeat "));
}

TEST(ToolsTrace, HeldStretchesRunFromTheirRunsFirstValueToTheirLast) {
    trace::HeldStretches held;
    const std::pair<double, Flag> flags[] = {
        {0, Flag::None},   {0.5, Flag::Repeat}, {1.5, Flag::Held},   {2.0, Flag::Held},
        {2.1, Flag::None}, {3.0, Flag::None},   {3.2, Flag::Repeat}, {4.5, Flag::Held}};
    for (auto [t, f] : flags) held.Add(t, f);
    ASSERT_EQ(held.Spans().size(), 2u);
    EXPECT_EQ(held.Spans()[0].From, 0.0);
    EXPECT_EQ(held.Spans()[0].To, 2.0);
    EXPECT_EQ(held.Spans()[1].From, 3.0);
    EXPECT_EQ(held.Spans()[1].To, 4.5);
    held.DropBefore(2.5);
    ASSERT_EQ(held.Spans().size(), 1u);
    EXPECT_NEAR(held.Seconds(), 2.0 + 1.5, 1e-12);
    held.Add(5.0, Flag::Held);  // the open stretch grows
    EXPECT_EQ(held.Spans().back().To, 5.0);
}

// 10 columns over [0, 10), 100 values in each; one peak and one dip in column 3.
TEST(ToolsTrace, AColumnWithManyValuesKeepsItsFirstLowestHighestAndLast) {
    trace::Columns columns;
    columns.SetLayout(10, 10);
    std::vector<double> v(1000);
    for (int i = 0; i < 1000; ++i) v[i] = double(i % 7);
    v[350] = 99;
    v[360] = -99;
    for (int i = 0; i < 1000; ++i) columns.Add(i / 100.0, v[i], Flag::None);
    columns.ScrollTo(9.99);
    std::vector<trace::Point> line;
    columns.Line(line);
    ASSERT_LE(line.size(), 40u);
    for (size_t i = 1; i < line.size(); ++i) EXPECT_LE(line[i - 1].Time, line[i].Time);
    for (int c = 0; c < 10; ++c) {
        std::vector<double> col;
        for (const trace::Point& p : line)
            if (int(p.Time) == c) col.push_back(p.Value);
        ASSERT_GE(col.size(), 2u) << c;
        EXPECT_EQ(col.front(), double((c * 100) % 7)) << c;
        EXPECT_EQ(col.back(), double((c * 100 + 99) % 7)) << c;
        const double lo = c == 3 ? -99 : 0, hi = c == 3 ? 99 : 6;
        EXPECT_EQ(*std::min_element(col.begin(), col.end()), lo) << c;
        EXPECT_EQ(*std::max_element(col.begin(), col.end()), hi) << c;
    }
    const auto range = columns.ValueRange();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, -99);
    EXPECT_EQ(range->second, 99);
}

TEST(ToolsTrace, AColumnWithFewValuesKeepsThemAll) {
    trace::Columns columns;
    columns.SetLayout(2, 2);
    const std::vector<double> put{1, 5, 3, 4, 2, 8, 6};  // four in column 0, three in column 1
    const double times[] = {0.1, 0.2, 0.3, 0.4, 1.1, 1.2, 1.3};
    for (size_t i = 0; i < put.size(); ++i) columns.Add(times[i], put[i], Flag::None);
    columns.ScrollTo(1.5);
    std::vector<trace::Point> line;
    columns.Line(line);
    EXPECT_EQ(Values(line), put);
}

// A plot that shows 10 s at any rate: the line never has more than four points a column, so
// drawing it costs the same at 10 or 10000 values a second.
TEST(ToolsTrace, TheLineFollowsTheColumnsNotTheValues) {
    for (int perSecond : {10, 1000, 100000}) {
        SCOPED_TRACE(perSecond);
        trace::Columns columns;
        columns.SetLayout(100, 10);
        const int n = perSecond * 30;
        for (int i = 0; i < n; ++i) {
            const double t = double(i) / perSecond;
            columns.Add(t, std::sin(t * 7) + (i % 3), Flag::None);
            if (i % 97 == 0) columns.ScrollTo(t);
        }
        columns.ScrollTo(30);
        std::vector<trace::Point> line;
        columns.Line(line);
        EXPECT_LE(line.size(), 4u * (100 + 2) + 1);
        EXPECT_GE(line.front().Time, 20.0 - 0.2 - 1e-9);  // one column before the window at most
        EXPECT_EQ(columns.From(), 20.0);
    }
}

TEST(ToolsTrace, TheLineEntersWithTheLastValueBeforeTheWindow) {
    trace::Columns columns;
    columns.SetLayout(100, 1);
    for (int i = 0; i < 20; ++i) columns.Add(0.01 * i, 100.0 + i, Flag::None);
    for (int i = 0; i < 5; ++i) columns.Add(1.6 + 0.02 * i, -5.0 - i, Flag::None);
    columns.ScrollTo(1.7);
    std::vector<trace::Point> line;
    columns.Line(line);
    EXPECT_EQ(Values(line), (std::vector<double>{119, -5, -6, -7, -8, -9}));
    // The value range is the window's own.
    const auto range = columns.ValueRange();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, -9);
    EXPECT_EQ(range->second, -5);
}

// A narrower plot keeps each new column's first, lowest, highest and last value.
TEST(ToolsTrace, ANewLayoutKeepsTheExtremesOfEachColumn) {
    trace::Columns columns;
    columns.SetLayout(100, 10);
    for (int i = 0; i < 10000; ++i)
        columns.Add(i / 1000.0, i % 100 == 50 ? 500.0 + i : double(i % 10), Flag::None);
    columns.ScrollTo(10);
    columns.SetLayout(10, 10);
    std::vector<trace::Point> line;
    columns.Line(line);
    ASSERT_LE(line.size(), 40u);
    for (int c = 0; c < 10; ++c) {
        double hi = -1;
        for (const trace::Point& p : line)
            if (int(p.Time) == c) hi = std::max(hi, p.Value);
        EXPECT_EQ(hi, 500 + c * 1000 + 950) << c;
    }
}

TEST(ToolsTrace, NoNumberIsNoRangeAndHeldStretchesReachIntoTheWindow) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    trace::Columns columns;
    columns.SetLayout(50, 5);
    columns.Add(0.5, nan, Flag::None);
    columns.ScrollTo(1);
    EXPECT_FALSE(columns.ValueRange());
    trace::Marker marker;
    for (int i = 0; i < 80; ++i) {
        const double t = 1 + i * 0.1;
        const double v = i < 20 || i > 60 ? i : 7.5;  // held from 3.0 to 7.0
        columns.Add(t, v, marker.Mark(t, v));
    }
    columns.ScrollTo(8.9);
    const std::vector<trace::Span> held = columns.Held();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_NEAR(held[0].From, 3.0, 1e-9);
    EXPECT_NEAR(held[0].To, 7.0, 1e-9);
    columns.ScrollTo(12.5);  // the window starts at 7.5: the stretch is behind it
    EXPECT_TRUE(columns.Held().empty());
}

TEST(ToolsTrace, AxesHaveRoundSteps) {
    struct Case {
        double lo, hi;
        bool pad;
        double wantLo, wantHi, step;
        int decimals;
    };
    const Case cases[] = {
        {0, 10, false, 0, 10, 2, 0},
        {0.0012, 0.0088, false, 0.001, 0.009, 0.001, 3},
        {5, 5, false, 4.4, 5.6, 0.2, 1},  // one value: a range around it
        {-40, 40, true, -60, 60, 20, 0},
    };
    for (const Case& c : cases) {
        const trace::Axis a = trace::NiceAxis(c.lo, c.hi, c.pad);
        SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi));
        EXPECT_NEAR(a.lo, c.wantLo, 1e-12);
        EXPECT_NEAR(a.hi, c.wantHi, 1e-12);
        EXPECT_NEAR(a.step, c.step, 1e-12);
        EXPECT_EQ(a.decimals, c.decimals);
    }
}

}  // namespace
