#include "acquisition/PiraxTh.h"

#include <algorithm>

#include "acquisition/Filtry.h"
#include "device/LogSink.h"
#include "diagnostics/Global.h"
#include "diagnostics/StdErr.h"
#include "exchange/SMem.h"
#include "platform/Process.h"

// The display reads these while the loop writes them; each must move as one piece.
static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(std::atomic<double>::is_always_lock_free);

const char HostCommandLetters[16][9] = {"X", "x", "Y", "y", "W", "w", "Z", "z",
                                        "S", "s", "T", "t", "U", "u", "V", "v"};

TTimingRow TimingRowFor(uint16_t rate) {
    if (rate <= 4) return {4, 8, 3, 0, 0.0};
    if (rate <= 10) return {10, 20, 8, 1, 0.009766};
    if (rate <= 20) return {20, 40, 16, 2, 0.507815};
    if (rate <= 50) return {50, 100, 40, 4, 0.537108};
    return {100, 200, 80, 10, 0.341764};
}

uint32_t ChooseSleep(const TTimingRow& row, uint32_t lag) {
    if (lag > row.LagHigh) return row.Period / 4u;
    if (lag > row.LagMid) return row.Period / 2u;
    if (lag > row.LagLow) return row.Period - lag;  // lag <= LagMid < Period here
    return row.Period;
}

uint32_t LinesPerPass(uint16_t period) {
    constexpr uint32_t kLinesPerSecond = 57600 / 10 / 9;
    return std::max<uint32_t>(2, 4u * period * kLinesPerSecond / 1000u);
}

void PaceSleep(uint32_t ms, platform::Clock& clock) {
    if (ms < 30000) clock.Sleep(ms);
}

TSlotStep TSlotAccumulator::Step(double slotStep, uint16_t period) {
    const double p = period;
    TSlotStep step{0, 0};
    SlotAcc += slotStep;
    if (SlotAcc <= p * -1.0) {
        SlotAcc += p;
        step.Extra = -1;
    } else {
        step.Publish = 1;
    }
    if (SlotAcc > p) {
        ++step.Publish;
        SlotAcc -= p;
        ++step.Extra;
    }
    return step;
}

void THostModeHandler::Pass(uint8_t modeByte, double v, THostSide& host) {
    const uint8_t mode = modeByte & 0x7F;
    if (mode == 1) {
        LastRingResult = host.GetCount();
        Slots.Reset();
        RunState = 1;
    } else if (mode == 2) {
        const TSlotStep step = Slots.Step(row_.SlotStep, row_.Period);
        for (int i = 0; i < step.Publish; ++i) {
            LastRingResult = host.PutSample(v);
            host.AddPushed();
        }
        if (step.Extra > 0) host.AddExtra();
        if (step.Extra < 0) host.SubExtra();
        RunState = 2;
    } else if (mode >= 3 && mode <= 18) {
        host.SendHostCommand(mode);
        // The host sees its command replaced by the mode it had before.
        host.SetMode(RunState);
    }
}

void TPaceTracker::Start(uint32_t t0) {
    PassCount = 0;
    MaxLag = 0;
    MaxRing = 0;
    Lag = 0;
    LoopTime = 0;
    prev_ = t0 - row_.Period;
}

void TPaceTracker::Restart(uint32_t t0) {
    Lag = 0;
    prev_ = t0 - row_.Period;
}

void TPaceTracker::RestartAfterThisPass(uint32_t now) {
    Lag = 0;
    prev_ = now;
}

void TPaceTracker::BeginPass(uint32_t now) {
    // Unsigned and wrapping: a pass that begins early takes lag below zero, above every threshold.
    Lag = Lag + (now - prev_) - row_.Period;
    prev_ = now;
    now_ = now;
    ++PassCount;
}

bool TPaceTracker::Trace(int32_t lastRingResult, std::array<std::string, 3>& lines) {
    const bool due = PassCount % 100 == 0;
    if (due) {
        lines[0] =
            "MaxData:" + std::to_string(MaxRing) + " MaxTc:" + std::to_string(MaxLag) + "ms.";
        lines[1] =
            "LoopCnt (s):" + std::to_string(PassCount / 10) + " TimeInc(ms):" + std::to_string(Lag);
        lines[2] = "LoopTm:" + std::to_string(LoopTime);
        MaxLag = 0;
        MaxRing = 0;
    }
    if (Lag > MaxLag) MaxLag = Lag;
    if (lastRingResult > MaxRing) MaxRing = lastRingResult;
    return due;
}

TLineWatch::TLineWatch(uint16_t period)
    : silenceMs_(std::max<uint32_t>(3000, 10u * uint32_t(period))) {}

void TLineWatch::Up(uint32_t now) {
    connected_ = true;
    opened_ = false;
    lastLine_ = now;
}

void TLineWatch::Down(uint32_t now) {
    connected_ = false;
    opened_ = false;
    nextTry_ = now + kRetryMs;
    tries_ = 0;
    reported_ = false;
}

void TLineWatch::Opened(uint32_t now) {
    opened_ = true;
    openedAt_ = now;
}

bool TLineWatch::Failed(uint32_t now) {
    opened_ = false;
    ++tries_;
    nextTry_ = now + kRetryMs;
    if (reported_ && now - lastReport_ < kReportMs) return false;
    reported_ = true;
    lastReport_ = now;
    return true;
}

bool StartHostProgram(const std::string& exeName) {
    // Only a program that can be found is started; the found path itself is not used.
    if (platform::FindExecutable(exeName).empty()) return false;
    return platform::StartProgram(exeName);
}

namespace {

// The pass's side of the block, the counters and the board.
class TLoopHostSide final : public THostSide {
  public:
    explicit TLoopHostSide(TPiraxTh& thread) : thread_(thread) {}
    int32_t PutSample(double v) override { return SharedMem->PutSample(0, v); }
    int32_t GetCount() override { return SharedMem->GetCount(0); }
    void SetMode(uint8_t value) override { SharedMem->SetMode(0, value); }
    void SendHostCommand(uint8_t code) override { thread_.SendHostCommand(code); }
    void AddPushed() override { GlobalVar->AddPushed(); }
    void AddExtra() override { GlobalVar->AddExtra(); }
    void SubExtra() override { GlobalVar->SubExtra(); }

  private:
    TPiraxTh& thread_;
};

}  // namespace

TPiraxTh::TPiraxTh(uint16_t port, uint16_t rate, bool createSuspended)
    : platform::Thread(createSuspended), Port(port), Rate(rate) {
    const TTimingRow row = TimingRowFor(rate);
    Period = row.Period;
    LagHigh = row.LagHigh;
    LagMid = row.LagMid;
    LagLow = row.LagLow;
    SlotStep = row.SlotStep;
    if (!createSuspended) Resume();
}

TPiraxTh::~TPiraxTh() {
    Terminate();
    WaitFor();
    // The link says goodbye to the board and closes the port.
    linkReady_ = false;
    Link.reset();
}

void TPiraxTh::GetRegisters(TRegImage& image) const {
    if (!linkReady_.load()) return;
    const auto& r = Link->RegImage;
    image.Lo = uint32_t(r[0].load()) | uint32_t(r[1].load()) << 8 | uint32_t(r[2].load()) << 16 |
               uint32_t(r[3].load()) << 24;
    image.Hi = uint16_t(r[4].load() | r[5].load() << 8);
}

void TPiraxTh::SendHostCommand(uint8_t code) {
    // A line that is down takes no letters; the host still gets its answer.
    if (code < 3 || code > 18 || !Link || lineDown_) return;
    Link->SendCommand(HostCommandLetters[code - 3], false);
}

void TPiraxTh::CreateLink() {
    Link = linkFactory_ ? linkFactory_(Port) : std::make_unique<TPirax>(Port);
    linkReady_ = Link != nullptr;
}

namespace {
void LogLine(const std::string& text) {
    if (TLogSink* sink = LogSink()) sink->AddLogLine(text);
}
}  // namespace

bool TPiraxTh::StartLink(TLineWatch& watch, TPaceTracker& pace, bool reconnect) {
    const bool failed = Link->Initialise(InitState.Range, InitState.ExtRef, InitState.InitCmd);
    // A stop: the host program is started when the sequence was whole, and no pass runs.
    if (!reconnect || Terminated()) return !failed;
    const uint32_t now = clock_->TickCount();
    if (Link->Handle.IsOpen()) {
        // A failure shows on the first passes as a lost or silent line.
        watch.Up(now);
    } else {
        lineDown_ = true;
        watch.Down(now);
        pace.Restart(now);
    }
    return true;
}

void TPiraxTh::TakeReading(TLineWatch& watch, TPaceTracker& pace, uint32_t now, bool reconnect) {
    int32_t code = 0;
    double value = 0.0;
    if (Link->ReadSample(0, code, value)) {
        LastCode[0] = code;
        LastValue[0] = value;
        watch.Line(now);
    }
    if (reconnect && (Link->LineLost() || watch.Silent(now)))
        LoseLine(watch, pace, now, Link->LineLost());
}

void TPiraxTh::LoseLine(TLineWatch& watch, TPaceTracker& pace, uint32_t now, bool portSaidSo) {
    LogLine("Utrata lacza:" + Link->DeviceName() +
            (portSaidSo ? std::string(" (rozlaczony)")
                        : " (brak danych " + std::to_string(watch.SilenceMs()) + " ms)"));
    Link->ClosePort();
    lineDown_ = true;
    watch.Down(now);
    // The passes that hold the reading keep the nominal pace: what the line's reads and the
    // initialisation before them made late is not made up with extra passes.
    pace.RestartAfterThisPass(clock_->TickCount());
}

void TPiraxTh::ServeDownLine(TLineWatch& watch, TPaceTracker& pace) {
    const uint32_t now = clock_->TickCount();
    if (!watch.AwaitingAnswer()) {
        if (watch.TryDue(now)) TryReopen(watch, now);
        return;
    }
    if (Link->BoardAnswered()) {
        Reinitialise(watch, pace);
        return;
    }
    // A port that opens while its board is gone (an adapter without the board behind it): the
    // try failed, and the port is closed until the next one.
    if (watch.AnswerOverdue(now)) {
        Link->ClosePort();
        if (watch.Failed(now))
            LogLine("Brak odpowiedzi:" + Link->DeviceName() + " (proba " +
                    std::to_string(watch.Tries()) + ")");
    }
}

void TPiraxTh::TryReopen(TLineWatch& watch, uint32_t now) {
    if (Link->ReopenPort()) {
        watch.Opened(now);
        return;
    }
    if (watch.Failed(now))
        LogLine("Brak portu:" + Link->DeviceName() + " (proba " + std::to_string(watch.Tries()) +
                ", blad " + std::to_string(Link->PortError()) + ")");
}

void TPiraxTh::Reinitialise(TLineWatch& watch, TPaceTracker& pace) {
    Link->GreetReopened();
    // A failure shows on the next passes as a lost or silent line.
    Link->Initialise(InitState.Range, InitState.ExtRef, InitState.InitCmd);
    lineDown_ = false;
    const uint32_t now = clock_->TickCount();
    // Neither the outage nor the initialisation is lag: the schedule begins after them.
    pace.Restart(now);
    watch.Up(now);
}

void TPiraxTh::Execute() {
    platform::Clock& clock = *clock_;
    // Without it Windows ends every sleep at a 15.625 ms tick: periods 4 and 10 could not be
    // kept. Held until the loop ends, the initialisation's waits included.
    platform::FineTimer fineTimer(clock);
    const TTimingRow row = Row();
    THostModeHandler host(row);
    Synchronize([this] { CreateLink(); });
    if (!Link) return;
    // Without the setting the line is never judged: it stays "connected" whatever happens.
    const bool reconnect = InitState.Reconnect;
    // A stop cuts an initialisation short, and so does a line lost that will be tried again.
    Link->SetCancel([this, reconnect] { return Terminated() || (reconnect && Link->LineLost()); });

    TPaceTracker pace(row);
    pace.Start(clock.TickCount());
    TLineWatch watch(row.Period);
    if (!StartLink(watch, pace, reconnect)) return;

    host.Slots.Reset();
    TMediana median(static_cast<uint16_t>(MedianSize));
    TSrednia mean(static_cast<uint16_t>(MeanSize));
    if (InitState.StartExe) StartHostProgram(InitState.ExeName);

    TLoopHostSide side(*this);
    auto smooth = [&median, &mean](double reading) {
        median.AddValue(reading);
        mean.AddValue(median.GetValue());
    };
    const uint32_t most = LinesPerPass(row.Period);
    std::array<std::string, 3> lines;
    TBlockWatch blockWatch;
    while (!Terminated()) {
        if (reconnect && !watch.Connected()) {
            ServeDownLine(watch, pace);
            // A stop during a re-initialisation runs no further pass, as at the start.
            if (Terminated()) break;
        }
        const uint32_t now = clock.TickCount();
        pace.BeginPass(now);
        if (watch.Connected()) TakeReading(watch, pace, now, reconnect);
        // A failed read, or none while the line is down, holds the last reading.
        smooth(LastValue[0]);
        // A loop on its schedule that still finds whole lines waiting reads slower than the
        // converter sends: those lines go through the filters as well, oldest first, so that
        // none piles up or is lost and the reading is the newest. A loop behind its schedule
        // takes one line a pass and makes up with shorter sleeps, as it always did.
        if (pace.OnSchedule()) {
            for (uint32_t n = 1; n < most && watch.Connected() && Link->LineWaiting(); ++n) {
                TakeReading(watch, pace, now, reconnect);
                smooth(LastValue[0]);
            }
        }
        const double v = mean.GetValue();

        host.Pass(SharedMem->GetMode(0), v, side);
        SharedMem->SetInputs(int32_t(Link->GetInputFlag()));
        if (auto line = blockWatch.Pass(now, *SharedMem)) LogLine(*line);

        if (pace.Trace(host.LastRingResult, lines))
            for (const auto& line : lines) StdErrWrite(line);

        pace.EndPass(clock.TickCount());
        PaceSleep(pace.SleepMs(), clock);
    }
}
