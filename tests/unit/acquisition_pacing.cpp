// Timing rows, the sleep choice, PaceSleep and the lag bookkeeping with its trace lines, all on
// a virtual clock.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "acquisition/PiraxTh.h"
#include "platform/Clock.h"

namespace {

class FakeClock final : public platform::Clock {
  public:
    uint32_t TickCount() override { return now; }
    void Sleep(uint32_t ms) override {
        sleeps.push_back(ms);
        now += ms;
    }
    uint32_t now = 0;
    std::vector<uint32_t> sleeps;
};

struct RowCase {
    uint16_t rate;
    TTimingRow row;
};

void PrintTo(const RowCase& c, std::ostream* os) {
    *os << "rate " << c.rate;
}

class TimingRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(TimingRows, RowFromRate) {
    const RowCase& c = GetParam();
    const TTimingRow r = TimingRowFor(c.rate);
    EXPECT_EQ(r.Period, c.row.Period);
    EXPECT_EQ(r.LagHigh, c.row.LagHigh);
    EXPECT_EQ(r.LagMid, c.row.LagMid);
    EXPECT_EQ(r.LagLow, c.row.LagLow);
    EXPECT_EQ(r.SlotStep, c.row.SlotStep);
    EXPECT_EQ(r.LagHigh, 2 * r.Period);

    // The thread's own fields come from the same row.
    TPiraxTh th(9, c.rate, true);
    EXPECT_EQ(th.Port, 9);
    EXPECT_EQ(th.Rate, c.rate);
    EXPECT_EQ(th.Period, c.row.Period);
    EXPECT_EQ(th.LagHigh, c.row.LagHigh);
    EXPECT_EQ(th.LagMid, c.row.LagMid);
    EXPECT_EQ(th.LagLow, c.row.LagLow);
    EXPECT_EQ(th.SlotStep, c.row.SlotStep);
    EXPECT_EQ(th.MedianSize, 0);
    EXPECT_EQ(th.MeanSize, 0);
    EXPECT_EQ(th.LastCodeOf(0), 0);
    EXPECT_EQ(th.LastValueOf(0), 0.0);
    EXPECT_FALSE(th.HasLink());
}

constexpr TTimingRow kRow4{4, 8, 3, 0, 0.0};
constexpr TTimingRow kRow10{10, 20, 8, 1, 0.009766};
constexpr TTimingRow kRow20{20, 40, 16, 2, 0.507815};
constexpr TTimingRow kRow50{50, 100, 40, 4, 0.537108};
constexpr TTimingRow kRow100{100, 200, 80, 10, 0.341764};

INSTANTIATE_TEST_SUITE_P(Rates, TimingRows,
                         ::testing::Values(RowCase{0, kRow4}, RowCase{4, kRow4}, RowCase{5, kRow10},
                                           RowCase{10, kRow10}, RowCase{11, kRow20},
                                           RowCase{20, kRow20}, RowCase{21, kRow50},
                                           RowCase{30, kRow50}, RowCase{50, kRow50},
                                           RowCase{51, kRow100}, RowCase{100, kRow100},
                                           RowCase{1000, kRow100}, RowCase{65535, kRow100}),
                         [](const auto& info) { return "Rate" + std::to_string(info.param.rate); });

struct SleepCase {
    TTimingRow row;
    uint32_t lag;
    uint32_t sleep;
};

TEST(ChooseSleep, AtAndAroundEachThreshold) {
    // clang-format off
    const SleepCase cases[] = {
        // Period 100: LagLow 10, LagMid 80, LagHigh 200.
        {kRow100, 0, 100},   {kRow100, 10, 100},  {kRow100, 11, 89},  {kRow100, 79, 21},
        {kRow100, 80, 20},   {kRow100, 81, 50},   {kRow100, 200, 50}, {kRow100, 201, 25},
        {kRow100, 100000, 25},
        // Period 50: 4, 40, 100.
        {kRow50, 4, 50},     {kRow50, 5, 45},     {kRow50, 40, 10},   {kRow50, 41, 25},
        {kRow50, 100, 25},   {kRow50, 101, 12},
        // Period 20: 2, 16, 40.
        {kRow20, 2, 20},     {kRow20, 3, 17},     {kRow20, 16, 4},    {kRow20, 17, 10},
        {kRow20, 40, 10},    {kRow20, 41, 5},
        // Period 10: 1, 8, 20.
        {kRow10, 1, 10},     {kRow10, 2, 8},      {kRow10, 8, 2},     {kRow10, 9, 5},
        {kRow10, 20, 5},     {kRow10, 21, 2},
        // Period 4: any lag above 0 shortens the sleep.
        {kRow4, 0, 4},       {kRow4, 1, 3},       {kRow4, 2, 2},      {kRow4, 3, 1},
        {kRow4, 4, 2},       {kRow4, 8, 2},       {kRow4, 9, 1},      {kRow4, 1000, 1},
    };
    // clang-format on
    for (const SleepCase& c : cases)
        EXPECT_EQ(ChooseSleep(c.row, c.lag), c.sleep)
            << "Period " << c.row.Period << " lag " << c.lag;
}

TEST(ChooseSleep, LagBelowZeroCountsAsAboveLagHigh) {
    for (const TTimingRow& row : {kRow4, kRow10, kRow20, kRow50, kRow100}) {
        for (int32_t below : {-1, -5, -1000}) {
            EXPECT_EQ(ChooseSleep(row, uint32_t(below)), row.Period / 4u)
                << "Period " << row.Period << " lag " << below;
        }
    }
}

TEST(PaceSleep, SleepsBelowThirtySecondsOnly) {
    const struct {
        uint32_t ms;
        bool sleeps;
    } cases[] = {{0, true},      {1, true},      {100, true},         {29999, true},
                 {30000, false}, {30001, false}, {0xFFFFFFFFu, false}};
    for (const auto& c : cases) {
        FakeClock clock;
        PaceSleep(c.ms, clock);
        if (c.sleeps) {
            EXPECT_EQ(clock.sleeps, std::vector<uint32_t>{c.ms}) << c.ms;
        } else {
            EXPECT_TRUE(clock.sleeps.empty()) << c.ms;
        }
    }
}

// The loop's bookkeeping on the virtual clock: an initialisation of initMs, then passes that
// work a little and sleep by the rule.
struct PaceRun {
    TTimingRow row;
    uint32_t t0;
    uint32_t initMs;
};

TEST(PaceTracker, LagIsLatenessAgainstTheScheduleFromT0) {
    const PaceRun runs[] = {
        {kRow100, 1000, 0}, {kRow100, 5000, 730}, {kRow50, 0, 300},
        {kRow10, 77, 55},   {kRow4, 9, 20},       {kRow20, 0xFFFFFF00u, 400},  // wraps
    };
    for (const PaceRun& run : runs) {
        FakeClock clock;
        clock.now = run.t0;
        TPaceTracker pace(run.row);
        pace.Start(clock.TickCount());
        clock.now += run.initMs;  // the initialisation counts as lag
        bool caughtUp = false;
        for (uint32_t n = 1; n <= 400; ++n) {
            const uint32_t start = clock.TickCount();
            pace.BeginPass(start);
            ASSERT_EQ(pace.PassCount, n);
            ASSERT_EQ(pace.Lag, start - (run.t0 + (n - 1) * run.row.Period))
                << "Period " << run.row.Period << " pass " << n;
            clock.now += (n * 7) % 3;  // a little work
            pace.EndPass(clock.TickCount());
            ASSERT_EQ(pace.LoopTime, (n * 7) % 3);
            const uint32_t ms = pace.SleepMs();
            ASSERT_EQ(ms, ChooseSleep(run.row, pace.Lag));
            PaceSleep(ms, clock);
            if (pace.Lag <= run.row.LagLow) caughtUp = true;
        }
        // Shortened sleeps bring the loop back onto its schedule.
        EXPECT_TRUE(caughtUp) << "Period " << run.row.Period;
    }
}

TEST(PaceTracker, EarlyPassTakesTheShortSleep) {
    TPaceTracker pace(kRow100);
    pace.Start(1000);
    pace.BeginPass(1000);
    EXPECT_EQ(pace.Lag, 0u);
    pace.BeginPass(1090);  // 10 ms early
    EXPECT_EQ(pace.Lag, uint32_t(-10));
    EXPECT_EQ(pace.SleepMs(), 25u);
}

TEST(PaceTracker, TraceEveryHundredPassesWithMaximaOfTheInterval) {
    const uint32_t t0 = 50000;
    const uint32_t period = kRow50.Period;
    // Lateness of each pass: a peak at 42 (before the first trace), one at 100 (the first
    // tracing pass, counted in the second interval) and one at 150.
    auto lateness = [](uint32_t n) -> uint32_t {
        if (n == 42) return 33;
        if (n == 100) return 5;
        if (n == 150) return 77;
        return n % 3;
    };
    TPaceTracker pace(kRow50);
    pace.Start(t0);
    std::array<std::string, 3> lines;
    std::vector<std::array<std::string, 3>> traced;
    std::vector<uint32_t> tracedAt;
    for (uint32_t n = 1; n <= 300; ++n) {
        const uint32_t start = t0 + (n - 1) * period + lateness(n);
        pace.BeginPass(start);
        // The ring result of the pass is its number, except a dip below zero at 250.
        const int32_t ring = n == 250 ? -4 : int32_t(n % 120);
        if (pace.Trace(ring, lines)) {
            traced.push_back(lines);
            tracedAt.push_back(n);
        }
        pace.EndPass(start + n % 5);
    }
    ASSERT_EQ(tracedAt, (std::vector<uint32_t>{100, 200, 300}));
    // Pass 100 covers passes 1..99; the loop time is that of pass 99.
    EXPECT_EQ(traced[0][0], "MaxData:99 MaxTc:33ms.");
    EXPECT_EQ(traced[0][1], "LoopCnt (s):10 TimeInc(ms):5");
    EXPECT_EQ(traced[0][2], "LoopTm:4");
    // Pass 200 covers 100..199: ring results 100..119 then 0..79; the lag peak of pass 150.
    EXPECT_EQ(traced[1][0], "MaxData:119 MaxTc:77ms.");
    EXPECT_EQ(traced[1][1], "LoopCnt (s):20 TimeInc(ms):2");
    EXPECT_EQ(traced[1][2], "LoopTm:4");
    // Pass 300 covers 200..299: ring results 80..119, 0..59 (and the -4); lags at most 2.
    EXPECT_EQ(traced[2][0], "MaxData:119 MaxTc:2ms.");
    EXPECT_EQ(traced[2][1], "LoopCnt (s):30 TimeInc(ms):0");
    EXPECT_EQ(traced[2][2], "LoopTm:4");
}

TEST(PaceTracker, NegativeRingResultsAndWrappedLagInTheTrace) {
    TPaceTracker pace(kRow10);
    pace.Start(0);
    std::array<std::string, 3> lines;
    bool traced = false;
    for (uint32_t n = 1; n <= 100; ++n) {
        // Every pass 1 ms early after the first: the lag goes below zero and wraps.
        const uint32_t start = n == 1 ? 0 : (n - 1) * 10 - 1;
        pace.BeginPass(start);
        traced = pace.Trace(-1, lines);
        pace.EndPass(start);
    }
    ASSERT_TRUE(traced);
    // The maxima start at 0: a negative ring result never raises it; the lag is unsigned.
    EXPECT_EQ(lines[0], "MaxData:0 MaxTc:4294967295ms.");
    EXPECT_EQ(lines[1], "LoopCnt (s):10 TimeInc(ms):4294967295");
    EXPECT_EQ(lines[2], "LoopTm:0");
}

TEST(PaceTracker, RestartCountsTheScheduleFromTheReconnection) {
    TPaceTracker pace(kRow20);
    pace.Start(0xFFFFFF00u);
    for (uint32_t n = 1; n <= 5; ++n) pace.BeginPass(0xFFFFFF00u + 3000 + n * 5);  // far behind
    ASSERT_GT(pace.Lag, 2000u);
    std::array<std::string, 3> lines;
    pace.Trace(0, lines);
    const uint32_t maxLag = pace.MaxLag;
    // Reconnected at t1; the re-initialisation took 700 ms, the outage before it is forgotten.
    const uint32_t t1 = 0x00000100u;  // after the wrap
    pace.Restart(t1);
    EXPECT_EQ(pace.Lag, 0u);
    EXPECT_EQ(pace.PassCount, 5u);
    EXPECT_EQ(pace.MaxLag, maxLag);
    for (uint32_t n = 1; n <= 50; ++n) {
        const uint32_t start = t1 + 700 + (n - 1) * 5;
        pace.BeginPass(start);
        ASSERT_EQ(pace.Lag, start - (t1 + (n - 1) * 20)) << n;
        ASSERT_EQ(pace.PassCount, 5u + n);
    }
}

// ---- The line as reconnection sees it ----

TEST(LineWatch, SilenceLimitIsTheLongerOfThreeSecondsAndTenPeriods) {
    const std::pair<uint16_t, uint32_t> cases[] = {
        {4, 3000}, {100, 3000}, {300, 3000}, {301, 3010}, {1000, 10000}};
    for (auto [period, limit] : cases) {
        TLineWatch watch(period);
        EXPECT_EQ(watch.SilenceMs(), limit) << period;
        watch.Up(0xFFFFFF00u);
        EXPECT_TRUE(watch.Connected());
        EXPECT_FALSE(watch.Silent(0xFFFFFF00u + limit - 1)) << period;
        EXPECT_TRUE(watch.Silent(0xFFFFFF00u + limit)) << period;  // across the wrap
        watch.Line(0xFFFFFF00u + limit);
        EXPECT_FALSE(watch.Silent(0xFFFFFF00u + 2 * limit - 1)) << period;
    }
}

TEST(LineWatch, TriesEveryTwoSecondsAndReportsAFailureOnceAMinute) {
    TLineWatch watch(20);
    const uint32_t lost = 0xFFFFF000u;
    watch.Down(lost);
    EXPECT_FALSE(watch.Connected());
    EXPECT_FALSE(watch.TryDue(lost));
    EXPECT_FALSE(watch.TryDue(lost + 1999));
    std::vector<uint32_t> reported;
    uint32_t t = lost + 2000;
    // The tries come a little late (a pass is under way); three minutes of them.
    for (int i = 0; i < 90; ++i) {
        ASSERT_TRUE(watch.TryDue(t)) << i;
        if (watch.Failed(t)) reported.push_back(watch.Tries());
        EXPECT_FALSE(watch.TryDue(t + 1999));
        t += 2000 + 7;
    }
    EXPECT_EQ(watch.Tries(), 90u);
    // Tries 1, then the first try a minute or more after each report.
    EXPECT_EQ(reported, (std::vector<uint32_t>{1, 31, 61}));
    // A new outage starts its count and its report afresh.
    watch.Up(t);
    EXPECT_TRUE(watch.Connected());
    watch.Down(t);
    EXPECT_TRUE(watch.Failed(t + 2000));
    EXPECT_EQ(watch.Tries(), 1u);
}

TEST(PaceTracker, ALossMidPassMakesTheNextPassDueOnePeriodLater) {
    TPaceTracker pace(kRow20);
    pace.Start(0xFFFFFE00u);
    pace.BeginPass(0xFFFFFE00u + 5000);  // the initialisation's time is lag
    ASSERT_GT(pace.Lag, uint32_t(kRow20.LagHigh));
    // Its read waited out 600 ms, then found the line gone.
    const uint32_t lost = 0xFFFFFE00u + 5600;
    pace.RestartAfterThisPass(lost);
    EXPECT_EQ(pace.Lag, 0u);
    EXPECT_EQ(pace.SleepMs(), kRow20.Period);
    for (uint32_t n = 1; n <= 20; ++n) {
        pace.BeginPass(lost + n * kRow20.Period + 1);  // after the wrap, a millisecond late
        ASSERT_EQ(pace.Lag, 1u) << n;
        ASSERT_EQ(pace.SleepMs(), kRow20.Period) << n;
    }
}

// A try that opens the port waits for the board's first byte for the version wait; no further
// try is due meanwhile. A silent board fails the try, and the next one comes 2 s after.
TEST(LineWatch, AnOpenedPortWaitsTheVersionWaitForItsBoard) {
    TLineWatch watch(20);
    const uint32_t lost = 0xFFFFF800u;
    watch.Down(lost);
    EXPECT_FALSE(watch.AwaitingAnswer());
    const uint32_t opened = lost + 2000;  // across the wrap
    ASSERT_TRUE(watch.TryDue(opened));
    watch.Opened(opened);
    EXPECT_TRUE(watch.AwaitingAnswer());
    EXPECT_FALSE(watch.Connected());
    EXPECT_FALSE(watch.TryDue(opened + 2500)) << "the open try is still under way";
    EXPECT_FALSE(watch.AnswerOverdue(opened + TLineWatch::kAnswerMs - 1));
    EXPECT_TRUE(watch.AnswerOverdue(opened + TLineWatch::kAnswerMs));
    const uint32_t failed = opened + TLineWatch::kAnswerMs;
    EXPECT_TRUE(watch.Failed(failed)) << "the first failed try is reported";
    EXPECT_FALSE(watch.AwaitingAnswer());
    EXPECT_EQ(watch.Tries(), 1u);
    EXPECT_FALSE(watch.TryDue(failed + TLineWatch::kRetryMs - 1));
    EXPECT_TRUE(watch.TryDue(failed + TLineWatch::kRetryMs));
    // The next one is answered: the line is up and no longer waits.
    watch.Opened(failed + TLineWatch::kRetryMs);
    watch.Up(failed + TLineWatch::kRetryMs + 300);
    EXPECT_TRUE(watch.Connected());
    EXPECT_FALSE(watch.AwaitingAnswer());
    EXPECT_FALSE(watch.AnswerOverdue(failed + 10 * TLineWatch::kRetryMs));
}

}  // namespace
