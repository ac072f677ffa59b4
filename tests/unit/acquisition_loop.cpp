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

#include "acquisition/PiraxTh.h"
#include "device/LogSink.h"
#include "device/PiraxIO.h"
#include "diagnostics/Global.h"
#include "exchange/SMem.h"
#include "fakes/FakeSerialPort.h"
#include "fakes/LinkFixture.h"
#include "fakes/RecordingLogSink.h"
#include "platform/Process.h"
#include "support/Smoothing.h"

namespace {

using fakes::FakeSerialPort;

// The loop's clock: the board's virtual time. Every PaceSleep is the end of one pass.
class LoopClock final : public platform::Clock {
  public:
    explicit LoopClock(FakeSerialPort& board) : board_(board) {}
    uint32_t TickCount() override {
        const uint32_t t = board_.TickCount();
        ticks.push_back(t);
        opens.push_back(board_.OpenCount());
        return t;
    }
    void Sleep(uint32_t ms) override {
        sleeps.push_back(ms);
        ticksAtSleep.push_back(ticks.size());
        board_.Advance(ms);
        if (onPass) onPass(int(sleeps.size()));
    }
    std::function<void(int pass)> onPass;
    std::vector<uint32_t> ticks;   // t0, then the start and the end of every pass
    std::vector<uint32_t> sleeps;  // one per pass
    std::vector<int> opens;        // the port's open count at each tick
    std::vector<size_t> ticksAtSleep;

  private:
    FakeSerialPort& board_;
};

struct Line {
    char status;
    uint32_t code;
    uint32_t pauseMs = 0;  // silence before this line, beyond the board's gap
};

std::string Text(const Line& l) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%06X\n", l.status, unsigned(l.code));
    return buf;
}

// A board that prints its version line when its port is opened and is silent after it until
// the start command; after the start phase's two CRs it prints its prompt, five lines and then
// the conversion lines, each after gapMs. Every start command starts afresh, with the lines
// given last.
class Board {
  public:
    explicit Board(std::vector<Line> lines, uint32_t gapMs = 3) : lines_(std::move(lines)) {
        port.SetOpenHook([this](FakeSerialPort& p, int) {
            if (greets) p.Incoming("Board 1.0\r\n");
        });
        port.SetResponder([this, gapMs](FakeSerialPort& p, const std::string& w) {
            std::function<void()> hook;
            {
                std::lock_guard lk(m_);
                if (w == "ma") {
                    started_ = true;
                    crs_ = 0;
                    ++starts_;
                    hook = onStart;
                } else if (started_ && w == "\r" && ++crs_ == 2) {
                    p.Incoming(">");
                    for (int i = 0; i < 5; ++i) p.Incoming("Xstart\n");
                    for (const Line& l : lines_) {
                        p.Gap(gapMs + l.pauseMs);
                        p.Incoming(Text(l));
                    }
                }
            }
            if (hook) hook();
            if (onWrite) onWrite(p, w);
        });
    }
    // The writes after the start command, in order.
    std::vector<std::string> WritesAfterStart() const {
        std::vector<std::string> out;
        bool after = false;
        for (const auto& w : port.Writes()) {
            if (after) out.push_back(w.data);
            if (w.data == "ma") after = true;
        }
        return out;
    }

    // The lines of the next start (a board plugged in again).
    void SetLines(std::vector<Line> lines) {
        std::lock_guard lk(m_);
        lines_ = std::move(lines);
    }
    int Starts() {
        std::lock_guard lk(m_);
        return starts_;
    }

    FakeSerialPort port;
    std::function<void()> onStart;
    std::function<void(FakeSerialPort&, const std::string&)> onWrite;
    // Off: a port whose board is not there (an adapter without its board) sends nothing.
    std::atomic<bool> greets{true};

  private:
    std::mutex m_;
    std::vector<Line> lines_;
    bool started_ = false;
    int crs_ = 0;
    int starts_ = 0;
};

TInitState DefaultInit(bool extRef, bool reconnect = false) {
    TInitState s;
    s.StartExe = false;
    s.ExeName = "Vantrix";
    s.Range = 6;
    s.ExtRef = extRef;
    s.InitCmd = {"", "w d1 60", "", "w d4 89", "w d1 64", "w d1 65", "w d1 60", "ma"};
    s.Reconnect = reconnect;
    return s;
}

using testsupport::Smoothed;

class AcquisitionLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::MainQueue::SetMainThread();
        ResetLinkStateForTests();
        CreateGlobalVar();
        GlobalVar->TakePushed();
        GlobalVar->TakeExtra();
        const std::string base = "PiraxAcqTest" + std::to_string(platform::CurrentProcessId()) +
                                 "_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        map_ = base + "M";
        mutex_ = base + "X";
        names_ = {map_.c_str(), mutex_.c_str(), "Acq test 2002 v. 0.99"};
        SharedMem = new TSharedMem(names_);
        ASSERT_NE(SharedMem->Block, nullptr);
    }
    void TearDown() override {
        delete SharedMem;
        SharedMem = nullptr;
        platform::UnlinkNamedObject(map_);
        platform::UnlinkNamedObject(DriverMarkName(map_));
        platform::UnlinkNamedObject(mutex_);
    }

    // A thread on the board, stopped after `passes` passes.
    std::unique_ptr<TPiraxTh> NewThread(Board& board, LoopClock& clock, uint16_t rate, int passes,
                                        bool extRef = false, bool reconnect = false) {
        return NewThreadOn(board.port, clock, rate, passes, extRef, reconnect);
    }
    std::unique_ptr<TPiraxTh> NewThreadOn(FakeSerialPort& board, LoopClock& clock, uint16_t rate,
                                          int passes, bool extRef = false, bool reconnect = false) {
        auto th = std::make_unique<TPiraxTh>(9, rate, true);
        th->SetLinkFactory([&board](uint16_t port) {
            return std::make_unique<TPirax>(port, board.MakePort(), &board);
        });
        th->SetClock(clock);
        th->MedianSize = 3;
        th->MeanSize = 4;
        th->SetInitState(DefaultInit(extRef, reconnect));
        TPiraxTh* raw = th.get();
        auto onPass = clock.onPass;
        clock.onPass = [raw, passes, onPass](int pass) {
            if (onPass) onPass(pass);
            if (pass >= passes) raw->Terminate();
        };
        return th;
    }

    std::vector<double> TakeRing() {
        std::vector<double> out;
        double v = 0.0;
        while (SharedMem->GetCount(0) > 0 && SharedMem->GetSample(0, v) >= 0) out.push_back(v);
        return out;
    }

    std::string map_, mutex_;
    TSharedNames names_{};
};

std::vector<Line> Stream(int n) {
    std::vector<Line> lines;
    for (int i = 0; i < n; ++i) {
        // A wandering signal around zero with a spike now and then, status alternating in runs.
        uint32_t code = 0x800000u + uint32_t((i * 7919) % 40000) - 20000u;
        if (i % 17 == 5) code = 0xFFFFFFu;
        lines.push_back({(i / 10) % 2 ? 'X' : 'T', code});
    }
    return lines;
}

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

// ---- Reconnection ----

// Lines of another board: another signal, so that a value tells which board it came from.
std::vector<Line> OtherStream(int n) {
    std::vector<Line> lines;
    for (int i = 0; i < n; ++i)
        lines.push_back({i % 3 ? 'T' : 'X', 0xA00000u + uint32_t(i) * 911u});
    return lines;
}

std::vector<double> Values(const std::vector<Line>& lines, size_t n, const uint8_t reg[6]) {
    std::vector<double> v;
    for (size_t i = 0; i < n; ++i) v.push_back(CodeToMilliVolts(lines[i].code, reg));
    return v;
}

constexpr uint8_t kReg[6] = {96, 134, 137, 0, 0, 0};  // range 6, internal reference

class Reconnection : public AcquisitionLoop {
  protected:
    void SetUp() override {
        AcquisitionLoop::SetUp();
        SetLogSink(&sink);
    }
    void TearDown() override {
        SetLogSink(nullptr);
        AcquisitionLoop::TearDown();
    }
    // Places of the log lines that start with prefix.
    std::vector<size_t> Find(const std::string& prefix) const {
        std::vector<size_t> at;
        const auto lines = sink.Lines();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0) at.push_back(i);
        return at;
    }
    size_t CountWrites(const Board& board, const std::string& data) const {
        size_t n = 0;
        for (const auto& w : board.port.Writes()) n += w.data == data;
        return n;
    }
    fakes::RecordingLogSink sink;
};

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

// ---- A converter faster than the loop ----

// A board with a clock of its own. After the start phase its conversion lines (status, six hex
// digits, CR LF) go out at `rate` lines a second, each byte taking its time on the wire at
// 57600 baud, and arrive as they have gone out or, with burstMs, in the bursts every burstMs of
// virtual time in which a USB adapter's latency timer hands its bytes on (a line then may come
// in two pieces). Hold(from, to) keeps what would arrive in that span (ms from the start of the
// stream) until its end, as a stalled adapter does. Feed scripts the lines of the next second;
// the test calls it on every pass.
class TimedBoard {
  public:
    struct Sent {
        char status;
        uint32_t code;
        uint64_t complete;  // virtual ms at which its last byte has arrived
    };

    explicit TimedBoard(double rate, uint32_t burstMs = 0) : rate_(rate), burstMs_(burstMs) {
        // It answers what the initialisation sends, so that only the waits for nothing wait
        // out their time-outs: some 5 s of lag, as on the simulated board.
        port.SetResponder([this](FakeSerialPort& p, const std::string& w) {
            if (streaming_) return;
            if (w == "ma") {
                started_ = true;
                for (int i = 0; i < 3; ++i) p.Incoming("Xstart\r\n");
            } else if (started_ && w == "\r" && ++crs_ == 1) {
                for (int i = 0; i < 3; ++i) p.Incoming("Xstart\r\n");
            } else if (started_ && w == "\r") {
                p.Incoming(">");
                for (int i = 0; i < 5; ++i) p.Incoming("Xstart\r\n");
                streaming_ = true;
                streamAt_ = p.Now();
                // The five lines above are read by the start phase; conversions follow.
                bytesBefore_ = p.BytesRead() + 1 + 5 * 8;
                askedBefore_ = p.InputWaitingCalls();
                Feed();
            } else if (w == "w\r") {
                p.Incoming("d1 60\r\nd2 86\r\nd3 00\r\nd4 89\r\ne5 00\r\ne6 00\r\ne7 00\r\n>");
            } else if (w == " " || (!w.empty() && w.back() == '\r')) {
                p.Incoming("\r\n>");
            }
        });
    }
    void Hold(uint64_t from, uint64_t to) { holds_.push_back({from, to}); }
    void Stop(uint64_t at) { stopAt_ = at; }

    void Feed() {
        if (!streaming_) return;
        while (true) {
            const double sent = double(streamAt_) + double(lines.size() + 1) * 1000.0 / rate_;
            if (sent > double(port.Now() + 1000) || sent > double(streamAt_ + stopAt_)) break;
            Send(sent);
        }
    }

    bool Streaming() const { return streaming_; }
    uint64_t StreamAt() const { return streamAt_; }
    // Conversion lines the loop has taken whole from the port so far.
    size_t LinesRead() const {
        const size_t bytes = port.BytesRead();
        return bytes < bytesBefore_ ? 0 : (bytes - bytesBefore_) / 9;
    }
    // How often the port was asked what is waiting since the stream started.
    size_t Asked() const { return port.InputWaitingCalls() - askedBefore_; }
    // Lines that have arrived whole by virtual time t.
    size_t CompleteBy(uint64_t t) const {
        return size_t(std::upper_bound(lines.begin(), lines.end(), t,
                                       [](uint64_t at, const Sent& l) { return at < l.complete; }) -
                      lines.begin());
    }

    FakeSerialPort port;
    std::vector<Sent> lines;

  private:
    static uint32_t CodeOf(size_t k) {
        // Rising with uneven steps: every smoothed value differs from the others, and a line
        // missing or out of order changes the means after it.
        return 0x400000u + uint32_t(k) * 37u + uint32_t((k * k * 7919u) % 29u);
    }

    uint64_t Arrival(double byteDone) const {
        uint64_t at = uint64_t(std::ceil(byteDone));
        if (burstMs_) at = (at + burstMs_ - 1) / burstMs_ * burstMs_;
        for (const auto& [from, to] : holds_)
            if (at >= streamAt_ + from && at < streamAt_ + to) at = streamAt_ + to;
        return at;
    }

    void Send(double sent) {
        const size_t k = lines.size();
        const char status = (k / 10) % 2 ? 'X' : 'T';
        char text[16];
        std::snprintf(text, sizeof text, "%c%06X\r\n", status, unsigned(CodeOf(k)));
        constexpr double kByteMs = 10000.0 / 57600.0;
        std::string run;
        uint64_t runAt = 0;
        for (size_t i = 0; i < 9; ++i) {
            const uint64_t at = Arrival(sent + double(i + 1) * kByteMs);
            if (!run.empty() && at != runAt) {
                port.IncomingAt(runAt, run);
                run.clear();
            }
            runAt = at;
            run += text[i];
        }
        port.IncomingAt(runAt, run);
        lines.push_back({status, CodeOf(k), runAt});
    }

    double rate_;
    uint32_t burstMs_;
    bool started_ = false;
    bool streaming_ = false;
    int crs_ = 0;
    uint64_t streamAt_ = 0;
    uint64_t stopAt_ = UINT64_MAX / 2;
    size_t bytesBefore_ = 0;
    size_t askedBefore_ = 0;
    std::vector<std::pair<uint64_t, uint64_t>> holds_;
};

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
