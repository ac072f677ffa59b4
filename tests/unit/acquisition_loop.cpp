// The whole acquisition thread on a scripted board and a virtual clock, with a block of its own
// name: readings through the filters into the ring, the host's modes and commands, the input
// word, the pacing, a failed initialisation, a stop during it, and the destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "unit/AcquisitionLoopTest.h"

namespace {

using namespace looptest;

TEST_F(AcquisitionLoop, AcquireModePublishesTheSmoothedReadingOfEveryPass) {
    const int kLines = 100, kPasses = 130;  // the last 30 passes find the board silent
    const std::vector<Line> lines = Stream(kLines);
    Board board(lines);
    LoopClock clock(board.port);
    SharedMem->SetMode(0, 2);
    auto th = NewThread(board, clock, 100, kPasses, true);
    TRegImage image{0xDEADBEEF, 0xBEEF};
    th->GetRegisters(image);  // no link yet: untouched
    EXPECT_EQ(image.Lo, 0xDEADBEEFu);
    EXPECT_EQ(image.Hi, 0xBEEF);
    th->Resume();
    th->WaitFor();
    ASSERT_TRUE(th->Finished());
    EXPECT_FALSE(th->FatalError());
    ASSERT_EQ(clock.sleeps.size(), size_t(kPasses));

    // Range 6 with the external reference.
    th->GetRegisters(image);
    EXPECT_EQ(image.Lo, 96u | 134u << 8 | 137u << 16);
    EXPECT_EQ(image.Hi, 70u << 8);
    const uint8_t reg[6] = {96, 134, 137, 0, 0, 70};

    std::vector<double> raw;
    for (int pass = 0; pass < kPasses; ++pass) {
        const Line& l = lines[size_t(std::min(pass, kLines - 1))];  // a silent read holds the last
        raw.push_back(CodeToMilliVolts(l.code, reg));
    }
    const std::vector<double> want = Smoothed(raw, 3, 4);
    const std::vector<double> got = TakeRing();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], 1e-9 * std::max(1.0, std::abs(want[i]))) << "pass " << i + 1;

    EXPECT_EQ(GlobalVar->TakePushed(), kPasses);
    EXPECT_EQ(GlobalVar->TakeExtra(), 0);
    EXPECT_EQ(th->LastCodeOf(0), int32_t(lines.back().code));
    EXPECT_EQ(th->LastValueOf(0), CodeToMilliVolts(lines.back().code, reg));
    EXPECT_EQ(SharedMem->GetInputs(), lines.back().status == 'T' ? 255 : 0);
    EXPECT_EQ(SharedMem->GetMode(0), 2);
}

TEST_F(AcquisitionLoop, SleepsFollowTheLagAgainstTheScheduleFromBeforeTheInitialisation) {
    // Reads take 1 ms: even at 4 ms a pass has time to spare, so the loop catches up.
    const int kPasses = 12000;
    for (uint16_t rate : {4, 10, 100}) {
        ResetLinkStateForTests();
        Board board(Stream(kPasses + 10), 1);
        LoopClock clock(board.port);
        SharedMem->SetMode(0, 1);
        auto th = NewThread(board, clock, rate, kPasses);
        th->Resume();
        th->WaitFor();
        const TTimingRow row = TimingRowFor(rate);
        ASSERT_EQ(clock.sleeps.size(), size_t(kPasses));
        ASSERT_EQ(clock.ticks.size(), 1 + 2 * clock.sleeps.size());
        const uint32_t t0 = clock.ticks[0];
        // The silent wake phase and the waits take seconds of board time: that is lag.
        EXPECT_GT(clock.ticks[1] - t0, uint32_t(row.LagHigh));
        EXPECT_EQ(clock.sleeps[0], row.Period / 4u);
        bool caughtUp = false;
        for (size_t n = 1; n <= clock.sleeps.size(); ++n) {
            const uint32_t start = clock.ticks[2 * n - 1];
            const uint32_t lag = start - (t0 + uint32_t(n - 1) * row.Period);
            ASSERT_EQ(clock.sleeps[n - 1], ChooseSleep(row, lag))
                << "rate " << rate << " pass " << n;
            // Back on schedule: the sleep makes up the pass's own time.
            caughtUp = caughtUp || lag <= row.LagMid;
        }
        EXPECT_TRUE(caughtUp) << "rate " << rate;
        th.reset();
        TakeRing();
    }
}

TEST_F(AcquisitionLoop, HostModesAndCommandsOverARun) {
    Board board(Stream(100));
    LoopClock clock(board.port);
    SharedMem->SetMode(0, 3);  // a command before any acquire: "X", acknowledged with 1
    std::vector<uint8_t> modeSeen;
    clock.onPass = [&](int pass) {
        modeSeen.push_back(SharedMem->GetMode(0));
        if (pass == 5) SharedMem->SetMode(0, 0x82);   // acquire, top bit set
        if (pass == 20) SharedMem->SetMode(0, 8);     // "w", acknowledged with 2
        if (pass == 30) SharedMem->SetMode(0, 0x81);  // stop
        if (pass == 35) SharedMem->SetMode(0, 0x93);  // no meaning: left alone
    };
    auto th = NewThread(board, clock, 10, 40);
    th->Resume();
    th->WaitFor();
    ASSERT_EQ(modeSeen.size(), 40u);
    EXPECT_EQ(modeSeen[0], 1);   // the command of pass 1 was answered with run state 1
    EXPECT_EQ(modeSeen[20], 2);  // the command of pass 21 was answered with run state 2
    EXPECT_EQ(modeSeen[39], 0x93);
    // Published on passes 6..20 and 22..30.
    EXPECT_EQ(TakeRing().size(), 24u);
    EXPECT_EQ(GlobalVar->TakePushed(), 24);
    // Each letter alone, no CR, after the start.
    std::vector<std::string> letters;
    for (const std::string& w : board.WritesAfterStart())
        if (w != "\r" && w != " ") letters.push_back(w);
    EXPECT_EQ(letters, (std::vector<std::string>{"X", "w"}));
}

TEST_F(AcquisitionLoop, FailedInitialisationRunsNoPass) {
    Board board(Stream(10));
    board.port.SetOpenResult(false);
    LoopClock clock(board.port);
    SharedMem->SetMode(0, 5);
    SharedMem->SetInputs(77);
    auto th = NewThread(board, clock, 100, 1000);
    th->Resume();
    th->WaitFor();
    EXPECT_TRUE(th->Finished());
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(clock.ticks.size(), 1u);  // t0 only
    EXPECT_TRUE(th->HasLink());
    TRegImage image{1, 1};
    th->GetRegisters(image);
    EXPECT_EQ(image.Lo, 0u);
    EXPECT_EQ(image.Hi, 0u);
    EXPECT_EQ(SharedMem->GetMode(0), 5);  // never read nor answered
    EXPECT_EQ(SharedMem->GetInputs(), 77);
    EXPECT_EQ(th->LastCodeOf(0), 0);
    EXPECT_EQ(th->LastValueOf(0), 0.0);
    EXPECT_TRUE(board.port.Writes().empty());
}

TEST_F(AcquisitionLoop, TerminateDuringTheInitialisationRunsNoPass) {
    Board board(Stream(10));
    LoopClock clock(board.port);
    SharedMem->SetMode(0, 2);
    SharedMem->SetInputs(77);
    auto th = NewThread(board, clock, 50, 1000);
    TPiraxTh* raw = th.get();
    board.onStart = [raw] { raw->Terminate(); };
    th->Resume();
    th->WaitFor();
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(SharedMem->GetCount(0), 0);
    EXPECT_EQ(SharedMem->GetInputs(), 77);
}

TEST_F(AcquisitionLoop, DestructionEndsTheLoopThenSaysGoodbye) {
    Board board(Stream(50));
    LoopClock clock(board.port);
    std::atomic<bool> looping{false};
    clock.onPass = [&](int) { looping = true; };
    SharedMem->SetMode(0, 2);
    auto th = NewThread(board, clock, 20, 1 << 30);
    th->Resume();
    // Serve the link's creation while the loop gets going.
    while (!looping) platform::MainQueue::Drain();
    const size_t writesBefore = board.port.Writes().size();
    th.reset();  // terminate request, wait for the loop, then free the link
    const auto writes = board.port.Writes();
    ASSERT_GE(writes.size(), writesBefore + 2);
    EXPECT_EQ(writes[writes.size() - 2].data, " ");
    EXPECT_EQ(writes.back().data, "\r");
    EXPECT_FALSE(board.port.IsOpen());
    EXPECT_EQ(board.port.CloseCount(), 1);
}

}  // namespace
