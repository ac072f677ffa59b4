// A converter faster than the loop: every line reaches the filters, fresh; the nominal rate as
// before; a USB adapter's bursts; the bound of lines per pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/TimedBoard.h"
#include "unit/AcquisitionLoopTest.h"

namespace {

using namespace looptest;
using fakes::TimedBoard;

// What one pass left behind: when it ended, what it published, how many lines it had read.
struct PassSeen {
    uint64_t at;
    std::vector<double> values;
    size_t linesRead;
    size_t complete;  // lines that had arrived whole by then
};

class FasterBoard : public AcquisitionLoop {
  protected:
    void SetUp() override {
        AcquisitionLoop::SetUp();
        SetLogSink(&sink);
    }
    void TearDown() override {
        SetLogSink(nullptr);
        fakes::SetFirstArgument("");
        AcquisitionLoop::TearDown();
    }

    // Runs the loop on the board in acquire mode until `ms` of virtual time after the stream
    // started, the host taking the ring on every pass.
    std::vector<PassSeen> Run(TimedBoard& board, uint16_t rate, uint64_t ms) {
        LoopClock clock(board.port);
        SharedMem->SetMode(0, 2);
        std::vector<PassSeen> passes;
        TPiraxTh* raw = nullptr;
        clock.onPass = [&](int) {
            const uint64_t end = board.port.Now() - clock.sleeps.back();  // before the sleep
            if (board.Streaming())
                passes.push_back({end, TakeRing(), board.LinesRead(), board.CompleteBy(end)});
            board.Feed();
            if (board.Streaming() && end >= board.StreamAt() + ms) raw->Terminate();
        };
        auto th = NewThreadOn(board.port, clock, rate, 1 << 30);
        raw = th.get();
        th->Resume();
        th->WaitFor();
        EXPECT_FALSE(th->FatalError());
        lastCode_ = th->LastCodeOf(0);
        return passes;
    }

    // The smoothed value after each of the board's lines, as the filters of NewThread make it.
    static std::vector<double> Want(const TimedBoard& board) {
        std::vector<double> raw;
        for (const TimedBoard::Sent& l : board.lines) raw.push_back(CodeToMilliVolts(l.code, kReg));
        return Smoothed(raw, 3, 4);
    }
    static bool Same(double got, double want) {
        return std::abs(got - want) <= 1e-9 * std::max(1.0, std::abs(want));
    }

    int32_t lastCode_ = 0;
    fakes::RecordingLogSink sink;
};

// The rate reports of the diagnostics ("(rate/pushed/extra)" and their dots), in order.
struct RateReport {
    double rate;
    int pushed;
    int extra;
};
std::vector<RateReport> RateReports(const std::vector<std::string>& log) {
    std::vector<RateReport> out;
    for (const std::string& line : log) {
        RateReport r{};
        if (std::sscanf(line.c_str(), "(%lf/%d/%d)", &r.rate, &r.pushed, &r.extra) == 3)
            out.push_back(r);
    }
    return out;
}

TEST_F(FasterBoard, AConverterFasterThanTheLoopReachesTheFiltersLineByLineAndStaysFresh) {
    // Data=4 against [Init 256Hz]: 256 lines a second against 250 passes. The initialisation
    // counts as some 5 s of lag, which the loop makes up at 6 passes a second: 3.5 minutes.
    TimedBoard board(256);
    const uint64_t kRunMs = 5 * 60000;
    fakes::SetFirstArgument("D");  // the diagnostics count the lines read
    const std::vector<PassSeen> passes = Run(board, 4, kRunMs);
    const std::vector<double> want = Want(board);
    ASSERT_GT(passes.size(), 74000u);
    size_t lastMinute = 0;
    for (size_t n = 0; n < passes.size(); ++n) {
        const PassSeen& p = passes[n];
        ASSERT_GE(p.linesRead, n + 1) << "pass " << n + 1 << " read its own line";
        // At period 4 the slot rule publishes one value a pass and never a second copy.
        ASSERT_EQ(p.values.size(), 1u) << "pass " << n + 1;
        // Every line went through the filters, in order: the value is the smoothing of all
        // the lines up to the newest one read.
        ASSERT_TRUE(Same(p.values[0], want[p.linesRead - 1])) << "pass " << n + 1;
        // Nothing that had come was left for later: the reading is the newest line's.
        ASSERT_EQ(p.linesRead, p.complete) << "pass " << n + 1 << " of " << passes.size() << ", "
                                           << (p.at - board.StreamAt()) / 1000 << " s";
        ASSERT_LE(p.at - board.lines[p.linesRead - 1].complete, 8u) << "pass " << n + 1;
        lastMinute += p.at >= board.StreamAt() + kRunMs - 60000;
    }
    // The run went past the catch-up: the passes took more lines than one each.
    EXPECT_GT(passes.back().linesRead, passes.size() + 6 * 60);
    EXPECT_NEAR(double(lastMinute), 15000.0, 1.0) << "the loop keeps its own pace";
    const TimedBoard::Sent& newest = board.lines[passes.back().linesRead - 1];
    EXPECT_EQ(lastCode_, int32_t(newest.code));
    EXPECT_EQ(SharedMem->GetInputs(), newest.status == 'T' ? 255 : 0);

    // A report every 1000 lines read: the converter's rate, and the values published meanwhile,
    // one a line during the catch-up, 250 of every 256 after it. The reports take the counts.
    const std::vector<RateReport> reports = RateReports(sink.Lines());
    ASSERT_GT(reports.size(), 70u);
    int32_t pushed = GlobalVar->TakePushed(), extra = GlobalVar->TakeExtra();
    for (size_t i = 0; i < reports.size(); ++i) {
        pushed += reports[i].pushed;
        extra += reports[i].extra;
        if (i > 0) {
            EXPECT_NEAR(reports[i].rate, 256.0, 0.5) << "report " << i;
        }
    }
    EXPECT_EQ(pushed, int32_t(passes.size())) << "one value a pass";
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(reports[10].pushed, 1000);
    for (size_t i = reports.size() - 10; i < reports.size(); ++i)
        EXPECT_NEAR(reports[i].pushed, 1000 * 250 / 256, 1) << "report " << i;
}

// A converter no faster than the loop: the loop never makes up the lag of the initialisation,
// so it waits for every line and each pass takes its own, as it always did.
TEST_F(FasterBoard, AtTheNominalRateEachPassTakesOneLineAsBefore) {
    struct Case {
        uint16_t period;
        double rate;
        uint32_t burstMs;
    };
    for (const Case c : {Case{4, 250, 0}, Case{10, 100, 0}, Case{100, 10, 0}, Case{4, 250, 16},
                         Case{10, 100, 16}}) {
        SCOPED_TRACE("period " + std::to_string(c.period) + ", " + std::to_string(int(c.rate)) +
                     " lines/s, bursts of " + std::to_string(c.burstMs) + " ms");
        ResetLinkStateForTests();
        TimedBoard board(c.rate, c.burstMs);
        const std::vector<PassSeen> passes = Run(board, c.period, 30000);
        const std::vector<double> want = Want(board);
        ASSERT_GT(passes.size(), size_t(25 * c.rate));
        size_t values = 0;
        for (size_t n = 0; n < passes.size(); ++n) {
            const PassSeen& p = passes[n];
            ASSERT_EQ(p.linesRead, n + 1) << "pass " << n + 1;
            for (double v : p.values) ASSERT_TRUE(Same(v, want[n])) << "pass " << n + 1;
            values += p.values.size();
        }
        EXPECT_EQ(board.Asked(), 0u) << "the port's input is not even looked at";
        const TTimingRow row = TimingRowFor(c.period);
        TSlotAccumulator slots;
        int32_t expected = 0;
        for (size_t n = 0; n < passes.size(); ++n)
            expected += slots.Step(row.SlotStep, row.Period).Publish;
        EXPECT_EQ(int32_t(values), expected) << "the slot rule's count";
        EXPECT_EQ(GlobalVar->TakePushed(), expected);
        GlobalVar->TakeExtra();
    }
}

// A USB adapter hands on what came every 16 ms: at period 10, four lines of a 256 lines/s
// converter come at once, and more than the loop takes one a pass.
TEST_F(FasterBoard, BurstsOfAUsbAdapterGoThroughWholeAndThePaceHolds) {
    TimedBoard board(256, 16);
    const uint64_t kRunMs = 60000;
    const std::vector<PassSeen> passes = Run(board, 10, kRunMs);
    const std::vector<double> want = Want(board);
    size_t lastHalfMinute = 0, most = 0, left = 0;
    for (size_t n = 0; n < passes.size(); ++n) {
        const PassSeen& p = passes[n];
        for (double v : p.values) ASSERT_TRUE(Same(v, want[p.linesRead - 1])) << "pass " << n + 1;
        ASSERT_LE(p.at - board.lines[p.linesRead - 1].complete, 20u) << "pass " << n + 1;
        most = std::max(most, p.linesRead - (n ? passes[n - 1].linesRead : 0));
        left = std::max(left, p.complete - p.linesRead);
        lastHalfMinute += p.at >= board.StreamAt() + kRunMs - 30000;
    }
    EXPECT_GE(most, 4u) << "a burst of several lines in one pass";
    EXPECT_LE(left, 4u) << "what a pass leaves is at most a burst";
    EXPECT_NEAR(double(lastHalfMinute), 3000.0, 30.0) << "100 passes a second, not one a burst";
}

// Lines that an adapter held back come at once: a pass takes at most four periods of what the
// line can carry, the rest waits for the next passes, and none is dropped.
TEST_F(FasterBoard, ABoundOfLinesPerPassLeavesTheRestForTheNextPasses) {
    TimedBoard board(256);
    board.Hold(40000, 40200);  // long after the catch-up
    board.Stop(50000);
    const std::vector<PassSeen> passes = Run(board, 10, 52000);
    const std::vector<double> want = Want(board);
    const size_t kBound = 25;  // period 10: 4 x 10 ms of 640 lines a second
    size_t boundPasses = 0;
    for (size_t n = 0; n < passes.size(); ++n) {
        const PassSeen& p = passes[n];
        const size_t took = p.linesRead - (n ? passes[n - 1].linesRead : 0);
        ASSERT_LE(took, kBound) << "pass " << n + 1;
        // Until the last line: after it the passes time out and hold the last reading.
        if (p.at <= board.lines.back().complete) {
            for (double v : p.values)
                ASSERT_TRUE(Same(v, want[p.linesRead - 1])) << "pass " << n + 1;
        }
        if (took == kBound) {
            ++boundPasses;
            EXPECT_GT(p.complete, p.linesRead) << "the rest waits";
            EXPECT_GE(p.at, board.StreamAt() + 40200);
        }
    }
    EXPECT_EQ(boundPasses, 1u);
    ASSERT_EQ(passes.back().linesRead, board.lines.size()) << "every line reached the filters";
}

}  // namespace
