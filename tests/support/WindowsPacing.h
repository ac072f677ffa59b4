#pragma once
// The real acquisition thread (TPiraxTh, its link and filters, a block of its own) on Windows'
// timer simulated in virtual time (fakes::WindowsTimer) against pirax-boardsim's board at the
// converter's rate (fakes::ConverterBoard), with a host in acquire mode that takes every value
// at the end of each pass. Shared by the unit tests and bench/windows_timer.cpp (both link
// pirax_boardsim_core). Runs in well under a second of real time; must be called on the thread
// that serves Synchronize (the main thread).

#include <cstdint>
#include <memory>
#include <string>

#include "acquisition/PiraxTh.h"
#include "device/PiraxIO.h"
#include "diagnostics/Global.h"
#include "exchange/SMem.h"
#include "fakes/ConverterBoard.h"
#include "fakes/WindowsTimer.h"
#include "platform/NamedObjects.h"
#include "platform/Process.h"
#include "platform/Thread.h"

namespace winsim {

// The timers of the comparison.
enum class Timer {
    Default,     // 15.625 ms interrupts and tick count: the process's request is not granted
    FineSleeps,  // 1 ms interrupts (timeBeginPeriod), GetTickCount's 15.625 ms count
    Backend,     // what platform/win32/Clock.cpp does: 1 ms interrupts and timeGetTime's count
};

inline const char* TimerName(Timer t) {
    switch (t) {
        case Timer::Default:
            return "15.625 ms timer, GetTickCount";
        case Timer::FineSleeps:
            return "1 ms timer, GetTickCount";
        case Timer::Backend:
            return "1 ms timer, timeGetTime";
    }
    return "";
}

inline fakes::WindowsTimer::Setup SetupOf(Timer t, uint32_t startMs = 0) {
    using C = fakes::WindowsTimer::Count;
    switch (t) {
        case Timer::Default:
            return {C::TickCount, false, startMs};
        case Timer::FineSleeps:
            return {C::TickCount, true, startMs};
        case Timer::Backend:
            return {C::MultimediaTimer, true, startMs};
    }
    return {};
}

// The converter's rate that each period's initialisation section sets up.
inline double ConverterRate(uint16_t period) {
    switch (period) {
        case 4:
            return 256;
        case 10:
            return 100;
        case 20:
            return 50;
        case 50:
            return 20;
        default:
            return 10;
    }
}

struct PacingRun {
    uint16_t period = 100;
    Timer timer = Timer::Backend;
    // Measured from warmupS to warmupS + measuredS after the thread's start: at period 4 the
    // loop runs at the converter's 256 lines/s until it has made up the initialisation's 5 s
    // (about 215 s).
    double warmupS = 300;
    double measuredS = 100;
    uint32_t startMs = 0;  // the tick count at the start (near 2^32: across the wrap)
};

struct PacingResult {
    double passesPerS = 0;
    double valuesPerS = 0;  // values the host took
    double nominalPassesPerS = 0;
    double nominalValuesPerS = 0;  // one per pass plus the slot accumulator's extras
    uint64_t linesLost = 0;        // by the port's full input buffer, whole run
    uint64_t linesWaiting = 0;     // in the port at the end
    int fineRequestsAtEnd = 0;     // still in force after the thread ended
    bool fineTimerAsked = false;   // by the loop during the run
};

namespace detail {

// The thread's clock: the simulated timer, plus the host's work and the counting at the end of
// every pass (the loop's one Sleep per pass).
class LoopClock final : public platform::Clock {
  public:
    LoopClock(fakes::WindowsTimer& timer, const PacingRun& run) : timer_(timer) {
        from_ = uint64_t(run.warmupS * 1e6);
        to_ = from_ + uint64_t(run.measuredS * 1e6);
    }
    uint32_t TickCount() override { return timer_.TickCount(); }
    void Sleep(uint32_t ms) override {
        const uint64_t now = timer_.NowUs();
        const bool counted = now >= from_ && now < to_;
        passes_ += counted ? 1 : 0;
        double v = 0;
        while (SharedMem->GetSample(0, v) >= 0) values_ += counted ? 1 : 0;
        fineAsked_ = fineAsked_ || timer_.FineRequests() > 0;
        if (now >= to_ && thread_) thread_->Terminate();
        timer_.Sleep(ms);
    }
    void BeginFineTimer() override { timer_.BeginFineTimer(); }
    void EndFineTimer() override { timer_.EndFineTimer(); }

    void Watch(platform::Thread* t) { thread_ = t; }
    uint64_t Passes() const { return passes_; }
    uint64_t Values() const { return values_; }
    bool FineAsked() const { return fineAsked_; }

  private:
    fakes::WindowsTimer& timer_;
    platform::Thread* thread_ = nullptr;
    uint64_t from_ = 0, to_ = 0;
    uint64_t passes_ = 0, values_ = 0;
    bool fineAsked_ = false;
};

// A block of names of its own in place of the process's one, for the run.
class OwnBlock {
  public:
    OwnBlock() {
        static int serial = 0;
        const std::string base = "PiraxWinPacing" + std::to_string(platform::CurrentProcessId()) +
                                 "_" + std::to_string(serial++);
        map_ = base + "M";
        mutex_ = base + "X";
        saved_ = SharedMem;
        SharedMem = new TSharedMem(TSharedNames{map_.c_str(), mutex_.c_str(), "Pacing 0.99"});
    }
    ~OwnBlock() {
        delete SharedMem;
        SharedMem = saved_;
        for (const std::string& name : {map_, mutex_, DriverMarkName(map_)})
            platform::UnlinkNamedObject(name);
    }
    OwnBlock(const OwnBlock&) = delete;
    OwnBlock& operator=(const OwnBlock&) = delete;

  private:
    std::string map_, mutex_;
    TSharedMem* saved_ = nullptr;
};

}  // namespace detail

inline PacingResult RunPacing(const PacingRun& run) {
    platform::MainQueue::SetMainThread();
    ResetLinkStateForTests();
    CreateGlobalVar();
    detail::OwnBlock block;
    SharedMem->SetMode(0, 2);  // the host acquires from the start

    fakes::WindowsTimer timer(SetupOf(run.timer, run.startMs));
    fakes::ConverterBoard board(timer, ConverterRate(run.period));
    detail::LoopClock clock(timer, run);
    PacingResult result;
    {
        TPiraxTh th(9, run.period, true);
        th.SetLinkFactory([&board, &timer](uint16_t port) {
            return std::make_unique<TPirax>(port, board.MakePort(), &timer);
        });
        th.SetClock(clock);
        th.MedianSize = 5;
        th.MeanSize = 5;
        TInitState init;
        init.Range = 1;
        init.ExtRef = true;
        init.InitCmd = {"", "w d1 60", "", "w d4 89", "w d1 64", "w d1 65", "w d1 60", "ma"};
        th.SetInitState(init);
        clock.Watch(&th);
        th.Resume();
        th.WaitFor();
        result.linesWaiting = board.LinesWaiting();
    }  // the link's goodbye
    const double p = run.period;
    const TTimingRow row = TimingRowFor(run.period);
    result.passesPerS = double(clock.Passes()) / run.measuredS;
    result.valuesPerS = double(clock.Values()) / run.measuredS;
    result.nominalPassesPerS = 1000.0 / p;
    result.nominalValuesPerS = 1000.0 / p * (1.0 + row.SlotStep / p);
    result.linesLost = board.LinesLost();
    result.fineRequestsAtEnd = timer.FineRequests();
    result.fineTimerAsked = clock.FineAsked();
    return result;
}

}  // namespace winsim
