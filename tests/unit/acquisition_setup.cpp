// The whole acquisition thread on pirax-boardsim's board in virtual time (fakes::ConverterBoard),
// with a block of its own: a set-up that fails is no reading in either mode, with a log line that
// names the command; with reconnection it is a failed try, and so is a board that went off in
// the middle of it; a board that says nothing until spoken to is taken back after a power cut;
// a host that keeps the block's mutex costs the loop one wait, not its pace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/PiraxTh.h"
#include "device/LogSink.h"
#include "device/PiraxIO.h"
#include "diagnostics/Global.h"
#include "exchange/SMem.h"
#include "fakes/ConverterBoard.h"
#include "fakes/RecordingLogSink.h"
#include "fakes/WindowsTimer.h"
#include "platform/NamedObjects.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "tools/boardsim/Options.h"

namespace {

// The loop's clock: the simulated timer; at the end of every pass the host takes what came.
class HostClock final : public platform::Clock {
  public:
    HostClock(fakes::WindowsTimer& timer, uint64_t untilMs) : timer_(timer), untilMs_(untilMs) {}
    uint32_t TickCount() override { return timer_.TickCount(); }
    void Sleep(uint32_t ms) override {
        const uint64_t now = timer_.NowUs() / 1000;
        ++passes;
        sleeps.push_back(ms);
        double v = 0;
        while (SharedMem->GetSample(0, v) >= 0) values.push_back({now, v, passes});
        if (onPass) onPass(passes, ms);
        if (now >= untilMs_ && thread) thread->Terminate();
        timer_.Sleep(ms);
    }
    void BeginFineTimer() override { timer_.BeginFineTimer(); }
    void EndFineTimer() override { timer_.EndFineTimer(); }

    struct Value {
        uint64_t atMs;
        double mv;
        int pass;  // the pass that published it, from 1
    };
    TPiraxTh* thread = nullptr;
    std::function<void(int pass, uint32_t sleepMs)> onPass;
    int passes = 0;
    std::vector<uint32_t> sleeps;
    std::vector<Value> values;

  private:
    fakes::WindowsTimer& timer_;
    uint64_t untilMs_;
};

struct Outcome {
    int passes = 0;
    std::vector<HostClock::Value> values;
    std::vector<uint32_t> sleeps;
    std::vector<std::string> log;
    size_t Count(const std::string& prefix) const {
        return size_t(std::count_if(log.begin(), log.end(),
                                    [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
};

class AcquisitionSetUp : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::MainQueue::SetMainThread();
        ResetLinkStateForTests();
        CreateGlobalVar();
        const std::string base = "PiraxSetUp" + std::to_string(platform::CurrentProcessId()) + "_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        map_ = base + "M";
        mutex_ = base + "X";
        SharedMem = new TSharedMem(TSharedNames{map_.c_str(), mutex_.c_str(), "SetUp 0.99"});
        ASSERT_NE(SharedMem->Block, nullptr);
        SetLogSink(&sink_);
    }
    void TearDown() override {
        SetLogSink(nullptr);
        delete SharedMem;
        SharedMem = nullptr;
        for (const std::string& name : {map_, mutex_, DriverMarkName(map_)})
            platform::UnlinkNamedObject(name);
    }

    // A run of seconds of virtual time on a board with the options, range 0 (10 mV), the host
    // acquiring from the start; no filtering, so that each value is a reading.
    // onPass runs at the end of every pass, on the loop's thread, after the host took its values.
    using PassHook =
        std::function<void(int pass, uint32_t sleepMs, TPiraxTh& th, fakes::ConverterBoard& board)>;
    Outcome Run(const boardsim::Options& options, bool reconnect, double seconds,
                uint16_t rate = 100, PassHook onPass = {}) {
        ResetLinkStateForTests();
        sink_.Clear();
        SharedMem->SetMode(0, 2);
        fakes::WindowsTimer timer({fakes::WindowsTimer::Count::MultimediaTimer, true, 0});
        fakes::ConverterBoard board(timer, options);
        HostClock clock(timer, uint64_t(seconds * 1000));
        Outcome out;
        {
            TPiraxTh th(9, rate, true);
            th.SetLinkFactory([&board, &timer](uint16_t port) {
                return std::make_unique<TPirax>(port, board.MakePort(), &timer);
            });
            th.SetClock(clock);
            th.MedianSize = 1;
            th.MeanSize = 1;
            TInitState init;
            init.Range = 0;
            init.ExtRef = false;
            init.InitCmd = {"", "w d1 60", "", "w d4 89", "w d1 64", "w d1 65", "w d1 60", "ma"};
            init.Reconnect = reconnect;
            th.SetInitState(init);
            clock.thread = &th;
            if (onPass) clock.onPass = [&](int pass, uint32_t ms) { onPass(pass, ms, th, board); };
            th.Resume();
            th.WaitFor();
            EXPECT_FALSE(th.FatalError());
        }
        out.passes = clock.passes;
        out.values = clock.values;
        out.sleeps = clock.sleeps;
        out.log = sink_.Lines();
        return out;
    }

  private:
    std::string map_, mutex_;
    fakes::RecordingLogSink sink_;
};

std::string Log(const Outcome& o) {
    std::string text;
    for (const std::string& l : o.log) text += "  " + l + "\n";
    return text;
}

boardsim::Options Board(const std::function<void(boardsim::Options&)>& set) {
    boardsim::Options o;
    o.rate = 10;
    o.signal = {boardsim::Signal{boardsim::Signal::Dc, 5, 0, 0}};
    set(o);
    return o;
}

constexpr double kInput = 5.0;  // mV, read right only with the range the set-up writes

// Readings of a converter that was set up: the input, or the reading held (0 before any).
bool OnlyHeldOrRight(const Outcome& o, bool needsRight) {
    bool right = false;
    for (const auto& v : o.values) {
        if (std::abs(v.mv - kInput) < 1e-3) {
            right = true;
        } else if (v.mv != 0.0) {
            ADD_FAILURE() << "a reading of a converter set up wrongly at " << v.atMs
                          << " ms: " << v.mv << " mV";
            return false;
        }
    }
    return right || !needsRight;
}

TEST_F(AcquisitionSetUp, ASetUpThatFailsIsNoReadingInEitherMode) {
    struct Case {
        const char* name;
        boardsim::Options board;
        bool reconnect;
        double seconds;
        std::string failure;  // the one log line of the failure
        std::function<void(const Outcome&)> check;
    };
    const Case cases[] = {
        {"a refused register command without reconnection: the loop ends, one line says where",
         Board([](boardsim::Options& o) { o.refuse = "w d1 64"; }), false, 20,
         "Blad inicjacji przetwornika:COM9 (w d1 64: odpowiedz bez znaku zachety) - bez odczytow",
         [](const Outcome& o) {
             EXPECT_EQ(o.passes, 0);
             EXPECT_TRUE(o.values.empty());
             EXPECT_EQ(o.Count("Data:"), 1u);
         }},
        {"a refused register command with reconnection: tried again, the host held at 0",
         Board([](boardsim::Options& o) { o.refuse = "w d1 64"; }), true, 30,
         "Blad inicjacji przetwornika:COM9 (w d1 64: odpowiedz bez znaku zachety)",
         [](const Outcome& o) {
             // Served at the slot rate throughout, never with a reading of that converter.
             EXPECT_GE(o.values.size(), size_t(o.passes) - 1);
             EXPECT_GT(o.passes, 50) << o.Count("Data:");
             for (const auto& v : o.values) ASSERT_EQ(v.mv, 0.0) << "at " << v.atMs << " ms";
             EXPECT_GE(o.Count("Data:"), 4u) << "tried again every 2 s after each set-up";
             EXPECT_EQ(o.Count("Utrata lacza:"), 0u);
         }},
        {"a power failure at the set-up's 4th command (w d4 89): a failed try, then set up right",
         Board([](boardsim::Options& o) {
             o.powerOffAtCommand = 4;  // the wake-up's CR, the range, w d1 60, then w d4 89
             o.powerOffAtFor = 3;
         }),
         true, 40, "Blad inicjacji przetwornika:COM9 (w d4 89: brak znaku zachety)",
         [](const Outcome& o) {
             EXPECT_TRUE(OnlyHeldOrRight(o, true));
             EXPECT_EQ(o.Count("Data:"), 2u);
             ASSERT_FALSE(o.values.empty());
             EXPECT_NEAR(o.values.back().mv, kInput, 1e-3);
         }},
        {"a board that answers every command is not disturbed: no failure, read from the start",
         Board([](boardsim::Options&) {}), true, 20, "",
         [](const Outcome& o) {
             EXPECT_TRUE(OnlyHeldOrRight(o, true));
             EXPECT_EQ(o.Count("Data:"), 1u);
         }},
        {"a board that never answers is accepted, as without reconnection",
         Board([](boardsim::Options& o) { o.silent = true; }), true, 40, "",
         [](const Outcome& o) {
             EXPECT_EQ(o.Count("Data:"), 1u) << "one set-up, then a silent line lost";
             EXPECT_GE(o.Count("Utrata lacza:"), 1u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Run(c.board, c.reconnect, c.seconds);
        const size_t failures = o.Count("Blad inicjacji przetwornika:");
        if (c.failure.empty()) {
            EXPECT_EQ(failures, 0u) << Log(o);
        } else {
            EXPECT_EQ(failures, 1u) << "one line within the minute\n" << Log(o);
            EXPECT_EQ(o.Count(c.failure), 1u) << Log(o);
        }
        c.check(o);
    }
}

// A board silent until it is spoken to, switched off while it streams and on again 10 s later:
// after each reopen it is woken as the set-up wakes it, and taken back once it answers, as the
// same board with its banner is.
TEST_F(AcquisitionSetUp, AQuietBoardSwitchedOffAndOnIsTakenBack) {
    for (const bool banner : {false, true}) {
        SCOPED_TRACE(banner ? "with its banner" : "without a banner");
        const Outcome o = Run(Board([banner](boardsim::Options& b) {
                                  b.noBanner = !banner;
                                  b.signal = {boardsim::Signal{boardsim::Signal::Ramp, 0, 20, 0}};
                                  b.powerOffAfter = 5;
                                  b.powerOffFor = 10;
                              }),
                              true, 45);
        EXPECT_EQ(o.Count("Utrata lacza:COM9 (brak danych"), 1u) << Log(o);
        EXPECT_EQ(o.Count("Data:"), 2u) << "set up again once it answered\n" << Log(o);
        EXPECT_GE(o.Count("Brak odpowiedzi:COM9"), 1u) << "a try while it was off\n" << Log(o);
        EXPECT_EQ(o.Count("Blad inicjacji przetwornika:"), 0u) << Log(o);
        // Live readings at the end: the ramp moves, a held reading would not.
        ASSERT_GT(o.values.size(), 50u);
        const double last = o.values.back().mv, before = o.values[o.values.size() - 50].mv;
        EXPECT_NE(last, before) << "the reading is held: the board was not taken back";
    }
}

}  // namespace

namespace {

// Another holder of the block's mutex, on a thread of its own (a mutex is its holder thread's).
class MutexHolder {
  public:
    MutexHolder()
        : thread_([this] {
              std::unique_lock lk(m_);
              cv_.wait(lk, [this] { return want_ >= 1; });
              if (want_ == 1) held_ = SharedMem->MutexHandle.Wait(5000) == platform::kWaitObject0;
              state_ = 1;
              cv_.notify_all();
              cv_.wait(lk, [this] { return want_ == 2; });
              if (held_) SharedMem->MutexHandle.Release();
              state_ = 2;
              cv_.notify_all();
          }) {}
    ~MutexHolder() {
        Set(2);
        thread_.join();
    }
    // 1: take the mutex, 2: let it go; returns once done.
    void Set(int want) {
        std::unique_lock lk(m_);
        want_ = std::max(want_, want);
        cv_.notify_all();
        cv_.wait(lk, [&] { return state_ >= want; });
    }
    bool Held() {
        std::lock_guard lk(m_);
        return held_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int want_ = 0, state_ = 0;
    bool held_ = false;
    std::thread thread_;
};

// A host keeps the mutex over 100 passes: the loop waits for it once, then only tries; its
// passes keep their period and read the line as always; once the mutex is free again the values
// come at the slot rate, each the reading of its own pass, never a burst of old ones.
TEST_F(AcquisitionSetUp, AHostThatKeepsTheMutexCostsOneWaitAndNotThePace) {
    // A converter twice as fast as the loop: a pass on its schedule takes two lines.
    constexpr uint16_t kRate = 100;
    // Held once the loop has made up its set-up's time, for 100 passes.
    constexpr int kHeld = 100, kAfter = 200, kMost = 5000;
    int kHoldAt = 0, kReleaseAt = kMost, kEnd = kMost, onSchedule = 0;
    const TTimingRow row = TimingRowFor(kRate);
    MutexHolder holder;
    uint32_t waitsBefore = 0, waitsHeld = 0;
    uint64_t linesWaitingAtRelease = 0;
    std::vector<double> readings(kMost + 2, 0.0);  // the reading of each pass
    const Outcome o =
        Run(Board([](boardsim::Options& b) {
                b.rate = 20;
                b.signal = {boardsim::Signal{boardsim::Signal::Ramp, 0, 3, 0}};
            }),
            false, 1e9, kRate,
            [&](int pass, uint32_t sleepMs, TPiraxTh& th, fakes::ConverterBoard& board) {
                readings[size_t(pass)] = th.LastValueOf(0);
                // On its schedule a pass sleeps what is left of its period, at least a half.
                onSchedule = sleepMs > row.Period / 2u ? onSchedule + 1 : 0;
                if (!kHoldAt && onSchedule == 20) {
                    kHoldAt = pass;
                    kReleaseAt = pass + kHeld;
                    kEnd = kReleaseAt + kAfter;
                }
                if (pass == kHoldAt) {
                    holder.Set(1);
                    waitsBefore = SharedMem->WaitedOut();
                }
                if (pass == kReleaseAt) {
                    waitsHeld = SharedMem->WaitedOut() - waitsBefore;
                    linesWaitingAtRelease = board.LinesWaiting();
                    holder.Set(2);
                }
                if (pass >= kEnd) th.Terminate();
            });
    ASSERT_TRUE(holder.Held()) << o.passes << " passes\n" << Log(o);
    ASSERT_EQ(o.passes, kEnd);
    EXPECT_EQ(waitsHeld, 1u) << "one wait out of the mutex's limit, then only tries";
    EXPECT_LE(linesWaitingAtRelease, 2u) << "the passes read the line while the mutex was held";
    // The log's word on it, as before: one line when it failed for 3 s, one when it works again.
    EXPECT_EQ(o.Count("Blad bloku:"), 1u) << Log(o);
    EXPECT_EQ(o.Count("Blok dziala:"), 1u) << Log(o);
    for (int pass = kHoldAt + 1; pass <= kEnd; ++pass)
        ASSERT_GT(o.sleeps[size_t(pass - 1)], row.Period / 2u) << "catching up at pass " << pass;
    // Nothing while held; after it one value a pass and a second copy by the slot rule, each
    // the reading of the pass that published it.
    std::vector<int> perPass(kMost + 2, 0);
    for (const auto& v : o.values) {
        ++perPass[size_t(v.pass)];
        if (v.pass > kHoldAt) {
            ASSERT_GT(v.pass, kReleaseAt) << "published while the mutex was held";
            ASSERT_EQ(v.mv, readings[size_t(v.pass)]) << "an old reading at pass " << v.pass;
        }
    }
    int after = 0;
    for (int pass = kReleaseAt + 1; pass <= kEnd; ++pass) {
        ASSERT_LE(perPass[size_t(pass)], 2) << "a burst at pass " << pass;
        after += perPass[size_t(pass)];
    }
    const double slots = double(kEnd - kReleaseAt) * (1.0 + row.SlotStep / row.Period);
    EXPECT_NEAR(double(after), slots, 2.0);
}

}  // namespace
