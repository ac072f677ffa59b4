// Windows' timer simulated in virtual time: its tick and sleep rules, the board at the
// converter's rate, and the real acquisition loop on it with each timer: the Windows backend's
// choice holds every period within 0.5 % of nominal; the default timer and a 15.625 ms tick
// count do not.
#include <gtest/gtest.h>

#include <string>

#include "fakes/ConverterBoard.h"
#include "fakes/WindowsTimer.h"
#include "support/WindowsPacing.h"

namespace {

using fakes::WindowsTimer;
using Count = WindowsTimer::Count;

struct TickCase {
    Count count;
    bool fine;
    uint64_t atUs;
    uint32_t tick;
};

TEST(WindowsTimer, TheCountMovesAtTheClockTickOrAtEveryInterrupt) {
    // clang-format off
    const TickCase cases[] = {
        // GetTickCount: 15.625 ms steps whatever the interrupts.
        {Count::TickCount, false, 0, 0},          {Count::TickCount, false, 15624, 0},
        {Count::TickCount, false, 15625, 15},     {Count::TickCount, false, 31250, 31},
        {Count::TickCount, false, 46875, 46},     {Count::TickCount, false, 62500, 62},
        {Count::TickCount, true, 14999, 0},       {Count::TickCount, true, 31249, 15},
        {Count::TickCount, true, 1000000, 1000},
        // timeGetTime: at every interrupt, so 1 ms steps only with the fine timer.
        {Count::MultimediaTimer, false, 14999, 0},  {Count::MultimediaTimer, false, 31250, 31},
        {Count::MultimediaTimer, true, 999, 0},     {Count::MultimediaTimer, true, 1000, 1},
        {Count::MultimediaTimer, true, 14999, 14},  {Count::MultimediaTimer, true, 31249, 31},
    };
    // clang-format on
    for (const TickCase& c : cases) {
        WindowsTimer t({c.count, true, 0});
        if (c.fine) t.BeginFineTimer();
        t.AdvanceToUs(c.atUs);
        EXPECT_EQ(t.TickCount(), c.tick)
            << "count " << int(c.count) << " fine " << c.fine << " at " << c.atUs << " us";
    }
}

struct SleepCase {
    bool fine;
    uint64_t fromUs;
    uint32_t ms;
    uint64_t wakeUs;
};

TEST(WindowsTimer, ASleepEndsAtTheFirstInterruptAtOrAfterItsTime) {
    // clang-format off
    const SleepCase cases[] = {
        {false, 0, 1, 15625},      {false, 0, 15, 15625},    {false, 0, 16, 31250},
        {false, 15625, 4, 31250},  {false, 100, 100, 109375}, {false, 7, 0, 7},
        {true, 0, 1, 1000},        {true, 300, 1, 2000},     {true, 300, 4, 5000},
        {true, 4000, 4, 8000},     {true, 10, 100, 101000},  {true, 7, 0, 7},
    };
    // clang-format on
    for (const SleepCase& c : cases) {
        WindowsTimer t({Count::TickCount, true, 0});
        if (c.fine) t.BeginFineTimer();
        t.AdvanceToUs(c.fromUs);
        t.Sleep(c.ms);
        EXPECT_EQ(t.NowUs(), c.wakeUs)
            << "fine " << c.fine << " Sleep(" << c.ms << ") from " << c.fromUs << " us";
    }
}

TEST(WindowsTimer, FineTimerRequestsNestAndNeedGranting) {
    WindowsTimer t({Count::TickCount, true, 0});
    EXPECT_EQ(t.InterruptUs(), 15625u);
    t.BeginFineTimer();
    t.BeginFineTimer();
    EXPECT_EQ(t.InterruptUs(), 1000u);
    t.EndFineTimer();
    EXPECT_EQ(t.InterruptUs(), 1000u) << "one request is still in force";
    t.EndFineTimer();
    EXPECT_EQ(t.InterruptUs(), 15625u);

    WindowsTimer refused({Count::MultimediaTimer, false, 0});
    refused.BeginFineTimer();
    EXPECT_EQ(refused.InterruptUs(), 15625u);
    refused.Sleep(1);
    EXPECT_EQ(refused.NowUs(), 15625u);
}

TEST(WindowsTimer, TheCountWrapsAt32Bits) {
    WindowsTimer t({Count::MultimediaTimer, true, 0xFFFFFFF0u});
    t.BeginFineTimer();
    EXPECT_EQ(t.TickCount(), 0xFFFFFFF0u);
    t.Sleep(20);
    EXPECT_EQ(t.TickCount(), 4u);
}

TEST(ConverterBoard, LinesComeAtTheConverterRateAndAFullBufferLosesThem) {
    WindowsTimer t({Count::MultimediaTimer, true, 0});
    fakes::ConverterBoard board(t, 100);
    auto port = board.MakePort();
    ASSERT_TRUE(port->Open("COM9"));
    port->SetTimeouts({10, 100, 500, 10, 500});
    auto line = [&] {
        std::string text;
        uint8_t b = 0;
        while (port->ReadByte(b) == 1 && b != '\n') text.push_back(char(b));
        return text;
    };
    EXPECT_EQ(line(), "BoardSim 1.0\r");
    EXPECT_EQ(t.NowUs(), 100000 + 14 * fakes::ConverterBoard::kByteUs) << "100 ms after the open";
    const uint8_t start[] = {'m', 'a'};
    size_t written = 0;
    ASSERT_TRUE(port->Write(start, 2, written));
    const uint64_t started = t.NowUs();
    // One line each 10 ms from the start; a read waits for its byte, the line's end comes 9
    // byte times after the conversion.
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(line(), "F800000\r");
        EXPECT_EQ(t.NowUs() - started, uint64_t(k) * 10000 + 9 * fakes::ConverterBoard::kByteUs)
            << "line " << k;
    }
    // Nobody reads for 60 s: 4096 bytes hold 455 whole lines, the rest are lost.
    t.AdvanceUs(60000000);
    EXPECT_EQ(board.LinesWaiting(), 455u);
    EXPECT_EQ(board.LinesSent(), 1u + 6003u) << "the version line and the conversions";
    EXPECT_EQ(board.LinesLost(), 6003u - 3u - 455u);
}

// The loop as the Windows backend runs it holds every period.
class BackendTimer : public ::testing::TestWithParam<uint16_t> {};

TEST_P(BackendTimer, EveryPeriodWithinHalfAPercentOfNominal) {
    winsim::PacingRun run;
    run.period = GetParam();
    run.timer = winsim::Timer::Backend;
    const winsim::PacingResult r = winsim::RunPacing(run);
    EXPECT_TRUE(r.fineTimerAsked) << "the loop asks for the 1 ms timer";
    EXPECT_EQ(r.fineRequestsAtEnd, 0) << "and gives it back when it ends";
    EXPECT_NEAR(r.passesPerS, r.nominalPassesPerS, 0.005 * r.nominalPassesPerS);
    EXPECT_NEAR(r.valuesPerS, r.nominalValuesPerS, 0.005 * r.nominalValuesPerS);
}

TEST_P(BackendTimer, AcrossTheWrapOfTheCount) {
    winsim::PacingRun run;
    run.period = GetParam();
    run.timer = winsim::Timer::Backend;
    // The count wraps in the middle of the measured 100 s.
    run.startMs = uint32_t(0x100000000ull - uint64_t((run.warmupS + 50) * 1000));
    const winsim::PacingResult r = winsim::RunPacing(run);
    EXPECT_NEAR(r.passesPerS, r.nominalPassesPerS, 0.005 * r.nominalPassesPerS);
}

INSTANTIATE_TEST_SUITE_P(Periods, BackendTimer, ::testing::Values(4, 10, 20, 50, 100),
                         [](const auto& info) { return "Period" + std::to_string(info.param); });

// Why the backend does both: what the loop does without them.
TEST(WindowsTimerPacing, TheDefaultTimerHoldsNeitherPeriod4Nor10) {
    for (uint16_t period : {4, 10}) {
        winsim::PacingRun run;
        run.period = period;
        run.timer = winsim::Timer::Default;
        const winsim::PacingResult r = winsim::RunPacing(run);
        // Every sleep lasts to the next 15.625 ms interrupt: 64 passes a second, and the lines
        // the loop does not take fill the port's buffer and are lost.
        EXPECT_NEAR(r.passesPerS, 64.0, 0.5) << "period " << period;
        EXPECT_GT(r.linesLost, 0u) << "period " << period;
    }
}

TEST(WindowsTimerPacing, TheDefaultTimerHoldsTheLongerPeriodsOnTheConvertersPace) {
    for (uint16_t period : {20, 50, 100}) {
        winsim::PacingRun run;
        run.period = period;
        run.timer = winsim::Timer::Default;
        const winsim::PacingResult r = winsim::RunPacing(run);
        EXPECT_NEAR(r.passesPerS, r.nominalPassesPerS, 0.005 * r.nominalPassesPerS)
            << "period " << period;
    }
}

TEST(WindowsTimerPacing, OneMsSleepsWithGetTickCountsStepsRunPeriod4AtTheConvertersRate) {
    winsim::PacingRun run;
    run.period = 4;
    run.timer = winsim::Timer::FineSleeps;
    const winsim::PacingResult r = winsim::RunPacing(run);
    // Passes that see the count stand still count as early, the lag falls below zero and the
    // loop takes the shortest sleep: it follows the converter's 256 lines/s, 2.4 % fast.
    EXPECT_NEAR(r.passesPerS, 256.0, 0.5);
    EXPECT_GT(r.passesPerS, 1.005 * r.nominalPassesPerS);
}

}  // namespace
