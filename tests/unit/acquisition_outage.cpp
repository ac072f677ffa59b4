// An outage as the host sees it: what each pass publishes while the line is lost, a port missing
// at the start or pulled during the first initialisation, and a stop during the initialisation.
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

// ---- An outage as the host sees it ----

// Passes as the loop's clock saw them: the board time at the end of each, the values it
// published, and what the port was doing.
struct PassRecord {
    uint64_t at;
    size_t published;
    int opens;
    int closes;
    int starts;
    bool open;
};

class Outage : public Reconnection {
  protected:
    // Records every pass; `step` may act on the board after the record is taken.
    void Record(Board& board, LoopClock& clock, std::function<void(int pass)> step) {
        clock.onPass = [this, &board, step](int pass) {
            passes.push_back({board.port.Now(), TakeRing().size(), board.port.OpenCount(),
                              board.port.CloseCount(), board.Starts(), board.port.IsOpen()});
            if (step) step(pass);
        };
    }
    // The longest time between the ends of two passes, over passes [first, end).
    uint64_t LongestGap(size_t first, size_t end) const {
        uint64_t longest = 0;
        for (size_t i = first + 1; i < end; ++i)
            longest = std::max(longest, passes[i].at - passes[i - 1].at);
        return longest;
    }
    // What the slot rule publishes over n acquire passes: one value each and a second copy
    // whenever the accumulated step passes a period.
    static double PerSlot(size_t n, uint16_t rate) {
        const TTimingRow row = TimingRowFor(rate);
        return double(n) * (1.0 + row.SlotStep / row.Period);
    }
    size_t Published(size_t first, size_t end) const {
        size_t n = 0;
        for (size_t i = first; i < end; ++i) n += passes[i].published;
        return n;
    }
    std::vector<PassRecord> passes;
};

// The adapter stays while its board is gone: the port opens, but nothing comes. A port whose
// board did not answer within the version wait gets the wake-up and nothing else; with no answer
// to it the try fails, the port is closed and tried again 2 s later, and the passes and the held
// reading go on at their pace.
TEST_F(Outage, APortThatOpensButStaysSilentIsAFailedTryAndThePassesGoOn) {
    constexpr uint16_t kRate = 20;
    Board board(Stream(3000), 15);
    LoopClock clock(board.port);
    SharedMem->SetMode(0, 2);
    TPiraxTh* raw = nullptr;
    uint64_t lostAt = 0, backAt = 0;
    size_t writesAtLoss = 0;
    int secondStartPass = 0;
    board.onStart = [&] {
        if (board.Starts() == 2) secondStartPass = int(clock.sleeps.size());
    };
    Record(board, clock, [&](int pass) {
        if (pass == 100) {  // the cable to the board pulled: silence, the port stays
            board.greets = false;
            board.port.ClearScript();
            board.SetLines(OtherStream(3000));
        }
        if (!lostAt && board.port.CloseCount() == 1) {
            lostAt = board.port.Now();
            writesAtLoss = board.port.Writes().size();
        }
        if (lostAt && !backAt && board.port.Now() >= lostAt + 12000) {
            backAt = board.port.Now();
            board.greets = true;  // plugged in again: it greets the next opener
        }
        if (secondStartPass && pass >= secondStartPass + 100) raw->Terminate();
    });
    auto th = NewThread(board, clock, kRate, 1 << 30, false, true);
    raw = th.get();
    th->Resume();
    th->WaitFor();
    ASSERT_FALSE(th->FatalError());
    ASSERT_NE(lostAt, 0u);
    ASSERT_GT(secondStartPass, 0) << "initialised again once the board answered";

    // The tries while the board was gone: each open closed again, nothing sent to it.
    size_t first = 0, last = 0;  // the passes from the loss to the re-initialisation
    while (passes[first].closes < 1) ++first;
    last = size_t(secondStartPass);
    ASSERT_LT(first, last);
    const int silentOpens = passes[last - 1].opens - 1;
    EXPECT_GE(silentOpens, 2) << "12 s of a silent port, a try at least every 4.4 s";
    EXPECT_LE(silentOpens, 6);
    const auto writes = board.port.Writes();
    ASSERT_GT(writes.size(), writesAtLoss) << "the board back on was initialised";
    // The silent port got the wake-up at each try, and nothing else.
    int wakes = 0;
    for (size_t i = writesAtLoss; i < writes.size(); ++i) {
        if (writes[i].at >= backAt) break;
        ASSERT_EQ(writes[i].data, " ") << "a command went to the silent port";
        ++wakes;
    }
    EXPECT_GE(wakes, silentOpens - 1);
    // Every silent open lasted the version wait, give or take a pass, then the port was closed.
    for (size_t i = first + 1; i < last; ++i) {
        if (passes[i].opens == passes[i - 1].opens) continue;
        size_t j = i;
        while (j < last && passes[j].open) ++j;
        if (j == last) break;  // the open that was answered
        const uint32_t wait = TLineWatch::kAnswerMs + TLineWatch::kWakeMs;
        EXPECT_GE(passes[j].at - passes[i].at, wait - kRate);
        EXPECT_LE(passes[j].at - passes[i].at, wait + 2 * kRate);
    }
    // The passes went on at their pace throughout, each publishing the held reading.
    EXPECT_LE(LongestGap(first, last), uint64_t(kRate)) << "no pass waits for the port";
    EXPECT_NEAR(double(last - first - 1), double(passes[last - 1].at - passes[first].at) / kRate,
                1.0);
    EXPECT_NEAR(double(Published(first + 1, last)), PerSlot(last - first - 1, kRate), 2.0);
    // One report of the failed tries within the minute, then the board's initialisation.
    const auto silent = Find("Brak odpowiedzi:");
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_EQ(sink.Lines()[silent[0]], "Brak odpowiedzi:COM9 (proba 1)");
    EXPECT_TRUE(Find("Brak portu:").empty());
    EXPECT_EQ(Find("Inicjacja:COM9").size(), 2u) << "logged once the board answered";
    EXPECT_EQ(Find("Data:").size(), 2u);
    EXPECT_EQ(uint32_t(th->LastCodeOf(0)) & 0xF00000u, 0xA00000u) << "the new stream";
}

// Over several outages the host gets one value per slot, at the nominal pace, never a burst: the
// schedule starts again at each loss and after each re-initialisation. The board sends at the
// nominal rate, so the lag of the first initialisation would never be made up while connected.
TEST_F(Outage, EveryOutagePublishesOneValuePerSlotAtTheNominalPace) {
    constexpr uint16_t kRate = 20;
    const TTimingRow row = TimingRowFor(kRate);
    Board board(Stream(100000), row.Period - row.Period / 4);
    LoopClock clock(board.port);
    SharedMem->SetMode(0, 2);
    TPiraxTh* raw = nullptr;
    constexpr int kOutages = 4;
    std::vector<uint64_t> unplugged;
    int connectedPasses = 0;
    Record(board, clock, [&](int) {
        const PassRecord& p = passes.back();
        if (p.open && p.starts == int(unplugged.size()) + 1 && ++connectedPasses == 300) {
            connectedPasses = 0;
            if (int(unplugged.size()) == kOutages) {
                raw->Terminate();
                return;
            }
            board.port.HangUp();
            board.port.SetOpenResult(false, 2);
            unplugged.push_back(board.port.Now());
        }
        if (!unplugged.empty() && !board.port.IsOpen() &&
            board.port.Now() >= unplugged.back() + 5000)
            board.port.SetOpenResult(true);
    });
    auto th = NewThread(board, clock, kRate, 1 << 30, false, true);
    raw = th.get();
    th->Resume();
    th->WaitFor();
    ASSERT_FALSE(th->FatalError());
    ASSERT_EQ(int(unplugged.size()), kOutages);
    ASSERT_EQ(board.Starts(), kOutages + 1);

    // Each outage: from the pass that closed the port to the last pass before the board's
    // initialisation.
    for (int k = 1; k <= kOutages; ++k) {
        SCOPED_TRACE("outage " + std::to_string(k));
        size_t first = 0;
        while (passes[first].closes < k) ++first;
        size_t end = first;
        while (passes[end].starts < k + 1) ++end;
        ASSERT_GT(end - first, 100u);
        // The sleeps of its passes: the nominal period, never the catching-up quarter.
        for (size_t i = first + 1; i < end; ++i)
            ASSERT_EQ(clock.sleeps[i], row.Period) << "pass " << i + 1;
        const double ms = double(passes[end - 1].at - passes[first].at);
        EXPECT_NEAR(double(end - first - 1), ms / row.Period, 1.0);
        EXPECT_NEAR(double(Published(first + 1, end)), PerSlot(end - first - 1, kRate), 2.0);
        EXPECT_LE(LongestGap(first, end), uint64_t(row.Period));
    }
    // And over the whole run the slot rule's count: never a burst of copies.
    EXPECT_NEAR(double(Published(0, passes.size())), PerSlot(passes.size(), kRate), 2.0);
}

// With the setting a port that is missing at the start is a line down like any other: the host
// is served from the start (the reading before any conversion, commands answered), the port is
// tried every 2 s, and the board is initialised once it is there.
TEST_F(Outage, WithTheSettingAPortMissingAtTheStartIsTriedAgainWhileTheHostIsServed) {
    Board board(Stream(500));
    board.port.SetOpenResult(false, 2);
    LoopClock clock(board.port);
    SharedMem->SetMode(0, 2);
    TPiraxTh* raw = nullptr;
    int firstStartPass = 0;
    std::vector<uint8_t> modes;
    board.onStart = [&] { firstStartPass = int(clock.sleeps.size()); };
    Record(board, clock, [&](int pass) {
        if (pass == 10) SharedMem->SetMode(0, 3);  // "X" while there is no port
        if (pass == 11) modes.push_back(SharedMem->GetMode(0));
        if (board.port.Now() >= 7000) board.port.SetOpenResult(true);
        if (firstStartPass && pass >= firstStartPass + 200) raw->Terminate();
    });
    auto th = NewThread(board, clock, 20, 1 << 30, false, true);
    raw = th.get();
    th->Resume();
    th->WaitFor();
    ASSERT_FALSE(th->FatalError());
    ASSERT_GT(firstStartPass, 300) << "passes ran before the port was there";
    EXPECT_EQ(board.Starts(), 1);
    EXPECT_EQ(modes, std::vector<uint8_t>{2}) << "the command was answered with the run state";
    // Tries at 2, 4 and 6 s failed, the one at 8 s opened.
    EXPECT_EQ(board.port.OpenCount(), 5);
    EXPECT_NEAR(double(Published(0, size_t(firstStartPass))),
                PerSlot(size_t(firstStartPass) - 1, 20), 1.0)
        << "one value a slot, but none in the command's pass";
    EXPECT_EQ(Find("Blad inicjacji portu").size(), 1u);
    EXPECT_EQ(Find("Brak portu:COM9 (proba 1, blad 2)").size(), 1u);
    EXPECT_TRUE(Find("Utrata lacza:").empty());
    EXPECT_EQ(Find("Data:").size(), 1u);
    EXPECT_EQ(th->LastCodeOf(0), int32_t(Stream(500)[199].code));
}

// With the setting a board pulled during the first initialisation cuts it short and is tried
// again like any lost line; the board plugged back is initialised and read.
TEST_F(Outage, WithTheSettingABoardPulledDuringTheFirstInitialisationIsTriedAgain) {
    Board board(Stream(500));
    LoopClock clock(board.port);
    SharedMem->SetMode(0, 2);
    TPiraxTh* raw = nullptr;
    uint64_t pulledAt = 0, retriedAt = 0;
    int startPass = 0;
    board.onWrite = [&](FakeSerialPort& p, const std::string& w) {
        if (w != "w d1 64\r" || pulledAt) return;
        p.HangUp();
        p.SetOpenResult(false, 2);
        pulledAt = p.Now();
    };
    board.port.SetOpenHook([&](FakeSerialPort& p, int opens) {
        if (opens > 1 && !retriedAt) retriedAt = p.Now();
        p.Incoming("Board 1.0\r\n");
    });
    board.onStart = [&] { startPass = int(clock.sleeps.size()); };
    Record(board, clock, [&](int pass) {
        if (pulledAt && board.port.Now() >= pulledAt + 500) board.port.SetOpenResult(true);
        if (startPass && pass >= startPass + 100) raw->Terminate();
    });
    auto th = NewThread(board, clock, 20, 1 << 30, false, true);
    raw = th.get();
    th->Resume();
    th->WaitFor();
    ASSERT_FALSE(th->FatalError());
    ASSERT_NE(pulledAt, 0u);
    ASSERT_NE(retriedAt, 0u) << "never opened again";
    // Cut short at the loss, not after the rest of the sequence's time-outs: the first try
    // comes 2 s after the first pass saw the line gone.
    EXPECT_LE(retriedAt - pulledAt, 600u + TLineWatch::kRetryMs + 100u);
    EXPECT_EQ(board.Starts(), 1) << "the first initialisation never got to its start command";
    EXPECT_EQ(Find("Utrata lacza:COM9 (rozlaczony)").size(), 1u);
    EXPECT_EQ(Find("Data:").size(), 1u);
    EXPECT_EQ(th->LastCodeOf(0), int32_t(Stream(500)[99].code));
}

// A stop during the first initialisation on a board that stays silent after its version line:
// whatever step it comes in, the thread ends within one read time-out and runs no pass; the
// goodbye goes out.
TEST_F(Outage, AStopDuringTheInitialisationEndsWithinOneReadTimeOut) {
    for (uint64_t at : {100u, 1300u, 4000u, 7777u, 12000u, 16000u}) {
        SCOPED_TRACE(at);
        ResetLinkStateForTests();
        Board board({});
        LoopClock clock(board.port);
        auto th = NewThread(board, clock, 20, 1 << 30);
        TPiraxTh* raw = th.get();
        uint64_t stoppedAt = 0;
        board.port.SetIdleHook([&](uint32_t) {
            if (!stoppedAt && board.port.Now() >= at) {
                stoppedAt = board.port.Now();
                raw->Terminate();
            }
        });
        th->Resume();
        th->WaitFor();
        ASSERT_NE(stoppedAt, 0u);
        EXPECT_LE(board.port.Now() - stoppedAt, 600u);
        EXPECT_TRUE(clock.sleeps.empty()) << "no pass";
        const size_t writes = board.port.Writes().size();
        th.reset();
        const auto w = board.port.Writes();
        ASSERT_EQ(w.size(), writes + 2);
        EXPECT_EQ(w[writes].data, " ");
        EXPECT_EQ(w.back().data, "\r");
    }
}

}  // namespace
