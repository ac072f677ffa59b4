// The loop with Reconnect: a hung-up or silent line opened again, the schedule after it, the
// setting off, and a stop during the outage or the reinitialisation.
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

TEST_F(Reconnection, AHungUpLineIsOpenedAgainAndTheLoopGoesOnAsItWas) {
    const int kFirst = 50, kAfter = 150, kCommandPass = kFirst + 21;
    const std::vector<Line> first = Stream(kFirst + 40), second = OtherStream(kAfter + 20);
    Board board(first);
    LoopClock clock(board.port);
    SharedMem->SetMode(0, 2);
    TPiraxTh* raw = nullptr;
    int reconnectedAfter = -1;  // passes done when the second start command went out
    uint64_t hungUpAt = 0;
    std::vector<int32_t> inputsWhileDown;
    std::vector<double> got;  // taken every pass: the outage is longer than the ring
    board.onStart = [&] {
        if (board.Starts() == 2) reconnectedAfter = int(clock.sleeps.size());
    };
    clock.onPass = [&](int pass) {
        for (double v : TakeRing()) got.push_back(v);
        if (pass == kFirst) {  // unplugged, and not there for the next 5 s
            board.port.HangUp();
            board.port.SetOpenResult(false, 2);
            board.SetLines(second);
            hungUpAt = board.port.Now();
        }
        if (hungUpAt && reconnectedAfter < 0 && !board.port.IsOpen()) {
            inputsWhileDown.push_back(SharedMem->GetInputs());
            if (board.port.Now() >= hungUpAt + 5000) board.port.SetOpenResult(true);
        }
        if (pass == kCommandPass - 1) SharedMem->SetMode(0, 3);  // "X" while the line is down
        if (reconnectedAfter >= 0 && pass >= reconnectedAfter + kAfter) raw->Terminate();
    };
    // Period 4: one value per pass, never a second copy.
    auto th = NewThread(board, clock, 4, 1 << 30, false, true);
    raw = th.get();
    th->Resume();
    th->WaitFor();
    ASSERT_FALSE(th->FatalError());
    ASSERT_GT(reconnectedAfter, kCommandPass) << "the command came after the reconnection";
    const size_t passes = clock.sleeps.size();
    ASSERT_EQ(passes, size_t(reconnectedAfter + kAfter));

    // The log: the loss, one report of the failed tries, then the initialisation again.
    EXPECT_EQ(Find("Utrata lacza:").size(), 1u);
    const auto lost = Find("Utrata lacza:COM9 (rozlaczony)");
    const auto failed = Find("Brak portu:");
    ASSERT_EQ(lost.size(), 1u);
    ASSERT_EQ(failed.size(), 1u) << "two failed tries within a minute: one line";
    EXPECT_EQ(sink.Lines()[failed[0]], "Brak portu:COM9 (proba 1, blad 2)");
    const auto opened = Find("Inicjacja:COM9"), data = Find("Data:");
    ASSERT_EQ(opened.size(), 2u);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_LT(lost[0], failed[0]);
    EXPECT_LT(failed[0], opened[1]);
    EXPECT_LT(opened[1], data[1]);
    EXPECT_EQ(board.port.OpenCount(), 4);  // the first, two failed tries, the one that worked
    EXPECT_EQ(board.Starts(), 2);
    // The whole sequence went out again: register image rewritten for the same set-up.
    EXPECT_EQ(CountWrites(board, "w d2 86\r"), 2u);
    EXPECT_EQ(CountWrites(board, "w d1 60\r"), 4u);
    EXPECT_EQ(CountWrites(board, "X"), 0u) << "no letter for a closed port";
    TRegImage image{};
    th->GetRegisters(image);
    EXPECT_EQ(image.Lo, 96u | 134u << 8 | 137u << 16);

    // While down: the input word kept the last board's flag, the command got its answer.
    ASSERT_GT(inputsWhileDown.size(), 100u);
    for (int32_t in : inputsWhileDown) ASSERT_EQ(in, first[kFirst - 1].status == 'T' ? 255 : 0);
    EXPECT_EQ(SharedMem->GetMode(0), 2);

    // One value per pass but the command's, through filters that never started over: the
    // first board, its last reading held through the outage, then the second board.
    std::vector<double> rawValues = Values(first, kFirst, kReg);
    rawValues.insert(rawValues.end(), size_t(reconnectedAfter - kFirst), rawValues.back());
    const std::vector<double> after = Values(second, kAfter, kReg);
    rawValues.insert(rawValues.end(), after.begin(), after.end());
    std::vector<double> want = Smoothed(rawValues, 3, 4);
    want.erase(want.begin() + (kCommandPass - 1));
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], 1e-9 * std::max(1.0, std::abs(want[i]))) << "value " << i;
    EXPECT_EQ(GlobalVar->TakePushed(), int32_t(passes) - 1);
    EXPECT_EQ(th->LastCodeOf(0), int32_t(second[kAfter - 1].code));
    EXPECT_EQ(SharedMem->GetInputs(), second[kAfter - 1].status == 'T' ? 255 : 0);
}

TEST_F(Reconnection, TheScheduleStartsAgainFromTheReconnection) {
    Board board(Stream(2000));
    LoopClock clock(board.port);
    SharedMem->SetMode(0, 1);
    TPiraxTh* raw = nullptr;
    int reconnectedAfter = -1;
    size_t ticksAtStart = 0;
    uint64_t hungUpAt = 0;
    board.onStart = [&] {
        if (board.Starts() != 2) return;
        reconnectedAfter = int(clock.sleeps.size());
        ticksAtStart = clock.ticks.size();
    };
    clock.onPass = [&](int pass) {
        if (pass == 400) {  // long after the loop caught up with the first initialisation
            board.port.HangUp();
            board.port.SetOpenResult(false, 2);
            board.SetLines(Stream(2000));
            hungUpAt = board.port.Now();
        }
        if (hungUpAt && board.port.Now() >= hungUpAt + 5000) board.port.SetOpenResult(true);
        if (reconnectedAfter >= 0 && pass >= reconnectedAfter + 400) raw->Terminate();
    };
    auto th = NewThread(board, clock, 100, 1 << 30, false, true);
    raw = th.get();
    th->Resume();
    th->WaitFor();
    ASSERT_GT(reconnectedAfter, 400);
    ASSERT_EQ(board.port.OpenCount(), 4);

    // The first tick after the start command went out again: the end of the re-initialisation.
    ASSERT_LT(ticksAtStart, clock.ticks.size());
    const uint32_t t1 = clock.ticks[ticksAtStart];
    EXPECT_EQ(clock.opens[ticksAtStart], 4);
    const TTimingRow row = TimingRowFor(100);
    // The passes after the reconnecting one take two ticks each: their start and their end.
    auto startOf = [&](size_t pass) {
        const size_t first = clock.ticksAtSleep[pass - 2];
        EXPECT_EQ(clock.ticksAtSleep[pass - 1] - first, 2u) << "pass " << pass;
        return clock.ticks[first];
    };
    bool caughtUp = false, oldScheduleDiffers = false;
    const uint32_t oldLag0 = startOf(399) - (clock.ticks[0] + 398u * row.Period);
    for (size_t n = 2; n <= 400; ++n) {
        const size_t pass = size_t(reconnectedAfter) + n;
        const uint32_t start = startOf(pass);
        const uint32_t lag = start - (t1 + uint32_t(n - 1) * row.Period);
        ASSERT_EQ(clock.sleeps[pass - 1], ChooseSleep(row, lag)) << n << " after";
        caughtUp = caughtUp || lag <= row.LagLow;
        // What the schedule from the start would have chosen.
        const uint32_t oldLag = start - (clock.ticks[0] + uint32_t(pass - 1) * row.Period);
        oldScheduleDiffers =
            oldScheduleDiffers || ChooseSleep(row, oldLag) != ChooseSleep(row, lag);
    }
    EXPECT_LE(oldLag0, row.LagLow) << "the loop was on its first schedule before the loss";
    EXPECT_TRUE(caughtUp) << "back on the new schedule";
    EXPECT_TRUE(oldScheduleDiffers) << "the check tells the two schedules apart";
}

TEST_F(Reconnection, ASilentLineIsLostAfterThreeSecondsAndNotBefore) {
    for (uint32_t pauseMs : {2000u, 4500u}) {
        SCOPED_TRACE("pause " + std::to_string(pauseMs));
        ResetLinkStateForTests();
        sink.Clear();
        std::vector<Line> first = Stream(200);
        first[50].pauseMs = pauseMs;  // silence after the 50th line
        Board board(first);
        LoopClock clock(board.port);
        SharedMem->SetMode(0, 1);
        uint64_t lastLineAt = 0, closedAt = 0;
        TPiraxTh* raw = nullptr;
        int secondStartAt = 0;
        board.onStart = [&] {
            if (board.Starts() == 2) secondStartAt = int(clock.sleeps.size());
        };
        clock.onPass = [&](int pass) {
            if (secondStartAt && pass >= secondStartAt + 50) raw->Terminate();
            if (pass == 50) lastLineAt = board.port.Now();
            if (pass > 50 && !closedAt && !board.port.IsOpen()) {
                closedAt = board.port.Now();
                board.port.ClearScript();  // the board restarts: what it was sending is gone
                board.SetLines(OtherStream(100));
            }
        };
        auto th = NewThread(board, clock, 20, pauseMs < 3000 ? 150 : 1 << 30, false, true);
        raw = th.get();
        th->Resume();
        th->WaitFor();
        ASSERT_FALSE(th->FatalError());
        if (pauseMs < 3000) {
            EXPECT_TRUE(Find("Utrata lacza:").empty());
            EXPECT_EQ(closedAt, 0u);
            EXPECT_EQ(board.port.OpenCount(), 1);
            EXPECT_EQ(board.Starts(), 1);
            EXPECT_GT(board.port.PendingBytes(), 0u) << "the run ended before the lines did";
        } else {
            EXPECT_EQ(Find("Utrata lacza:COM9 (brak danych 3000 ms)").size(), 1u);
            ASSERT_NE(closedAt, 0u);
            // Noticed at the first pass that began 3 s after the last line, after its read.
            EXPECT_GE(closedAt - lastLineAt, 3000u - 25);
            EXPECT_LE(closedAt - lastLineAt, 3000u + 1300);
            EXPECT_TRUE(Find("Brak portu:").empty()) << "the port opened at the first try";
            EXPECT_EQ(board.port.OpenCount(), 2);
            EXPECT_EQ(board.Starts(), 2);
            EXPECT_EQ(Find("Data:").size(), 2u);
            EXPECT_EQ(uint32_t(th->LastCodeOf(0)) & 0xF00000u, 0xA00000u) << "the new stream";
        }
        th.reset();
        TakeRing();
    }
}

TEST_F(Reconnection, WithoutTheSettingAHungUpLineIsHeld) {
    Board board(Stream(100));
    LoopClock clock(board.port);
    SharedMem->SetMode(0, 2);
    clock.onPass = [&](int pass) {
        if (pass == 20) board.port.HangUp();
    };
    auto th = NewThread(board, clock, 10, 80);
    th->Resume();
    th->WaitFor();
    EXPECT_TRUE(Find("Utrata lacza:").empty());
    EXPECT_EQ(Find("Data:").size(), 1u);
    EXPECT_EQ(board.port.OpenCount(), 1);
    EXPECT_EQ(board.port.CloseCount(), 0);
    EXPECT_EQ(board.Starts(), 1);
    std::vector<double> raw = Values(Stream(20), 20, kReg);
    raw.insert(raw.end(), 60, raw.back());
    const std::vector<double> want = Smoothed(raw, 3, 4);
    const std::vector<double> got = TakeRing();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-9) << i;
}

TEST_F(Reconnection, AStopDuringTheOutageEndsAtTheNextPassWithoutAGoodbye) {
    Board board(Stream(100));
    LoopClock clock(board.port);
    SharedMem->SetMode(0, 2);
    TPiraxTh* raw = nullptr;
    uint64_t hungUpAt = 0;
    size_t writesAtHangUp = 0, passesAtStop = 0;
    clock.onPass = [&](int pass) {
        if (pass == 20) {
            board.port.HangUp();
            board.port.SetOpenResult(false, 2);
            hungUpAt = board.port.Now();
            writesAtHangUp = board.port.Writes().size();
        }
        // After two failed tries.
        if (hungUpAt && !passesAtStop && board.port.Now() >= hungUpAt + 5000) {
            passesAtStop = size_t(pass);
            raw->Terminate();
        }
    };
    auto th = NewThread(board, clock, 100, 1 << 30, false, true);
    raw = th.get();
    th->Resume();
    th->WaitFor();
    EXPECT_EQ(clock.sleeps.size(), passesAtStop);
    EXPECT_EQ(board.port.OpenCount(), 3);
    th.reset();
    EXPECT_EQ(board.port.Writes().size(), writesAtHangUp);
    EXPECT_EQ(board.port.CloseCount(), 1);
}

TEST_F(Reconnection, AStopDuringTheReinitialisationRunsNoFurtherPassAndSaysGoodbye) {
    Board board(Stream(100));
    LoopClock clock(board.port);
    SharedMem->SetMode(0, 2);
    TPiraxTh* raw = nullptr;
    size_t passesAtStop = 0;
    board.onStart = [&] {
        if (board.Starts() == 2) {
            passesAtStop = clock.sleeps.size();
            raw->Terminate();
        }
    };
    clock.onPass = [&](int pass) {
        if (pass == 20) {
            board.port.HangUp();
            board.SetLines(OtherStream(50));
        }
    };
    auto th = NewThread(board, clock, 50, 1 << 30, false, true);
    raw = th.get();
    th->Resume();
    th->WaitFor();
    ASSERT_GT(passesAtStop, 20u);
    EXPECT_EQ(clock.sleeps.size(), passesAtStop);
    // The rest of the sequence after the start command was skipped.
    EXPECT_EQ(Find("Data:").size(), 1u) << "only the first initialisation ran to its end";
    EXPECT_EQ(Find("OutOrder: ma").size(), 2u);
    th.reset();
    const auto writes = board.port.Writes();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2].data, " ");
    EXPECT_EQ(writes.back().data, "\r");
    EXPECT_FALSE(board.port.IsOpen());
}

}  // namespace
