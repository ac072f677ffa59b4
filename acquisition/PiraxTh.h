#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/PiraxIO.h"
#include "platform/Clock.h"
#include "platform/Thread.h"
#include "settings/_PiraxIni.h"

// The acquisition thread: link, initialisation, filters, host exchange and pacing.

struct TRegImage {
    uint32_t Lo;  // bytes 0..3, byte 0 lowest
    uint16_t Hi;  // bytes 4..5, byte 4 lowest
};

// One timing row, chosen from the nominal rate.
struct TTimingRow {
    uint16_t Period;
    uint16_t LagHigh;
    uint16_t LagMid;
    uint16_t LagLow;
    double SlotStep;
};
// The row of the smallest bound (4, 10, 20, 50) not below rate; above 50 the row of 100.
TTimingRow TimingRowFor(uint16_t rate);

// The sleep for a pass, from the lag and the row's thresholds (unsigned: a lag below zero
// counts as above every threshold).
uint32_t ChooseSleep(const TTimingRow& row, uint32_t lag);

// The most lines one pass takes: four periods of what the line carries at 57600 baud (ten bits
// a byte, nine bytes a conversion line: 640 lines a second), at least two.
uint32_t LinesPerPass(uint16_t period);

// Sleeps ms below 30000, else returns at once.
void PaceSleep(uint32_t ms, platform::Clock& clock = platform::SystemClock());

// Letters sent to the board for host codes 3..18, indexed by code - 3.
extern const char HostCommandLetters[16][9];

// What one acquire pass of the slot accumulator asks for.
struct TSlotStep {
    int Publish;  // copies of the value to publish: 0, 1 or 2
    int Extra;    // change of the catch-up balance: -1, 0 or +1
};

// The slot accumulator of acquire mode: one value per pass, plus a second copy whenever the
// accumulated surplus passes one period.
struct TSlotAccumulator {
    double SlotAcc = 0.0;
    TSlotStep Step(double slotStep, uint16_t period);
    void Reset() { SlotAcc = 0.0; }
};

// Everything a pass touches while it obeys the host's mode byte.
class THostSide {
  public:
    virtual ~THostSide() = default;
    virtual int32_t PutSample(double v) = 0;  // channel 0
    virtual int32_t GetCount() = 0;           // channel 0
    virtual void SetMode(uint8_t value) = 0;  // channel 0
    virtual void SendHostCommand(uint8_t code) = 0;
    virtual void AddPushed() = 0;
    virtual void AddExtra() = 0;
    virtual void SubExtra() = 0;
};

// The host codes of the mode byte: 1 stop, 2 acquire, 3..18 a board command acknowledged with
// the run state; anything else, and the top bit, is ignored.
class THostModeHandler {
  public:
    explicit THostModeHandler(const TTimingRow& row) : row_(row) {}
    void Pass(uint8_t modeByte, double v, THostSide& host);

    uint8_t RunState = 1;
    int32_t LastRingResult = 0;
    TSlotAccumulator Slots;

  private:
    TTimingRow row_;
};

// Lag bookkeeping, maxima and trace lines of the loop.
class TPaceTracker {
  public:
    explicit TPaceTracker(const TTimingRow& row) : row_(row) {}
    // t0 is the tick before the initialisation: its time counts as lag.
    void Start(uint32_t t0);
    // The schedule begins again at t0 (after a re-initialisation): the lag before it is
    // forgotten, the pass count and the maxima go on.
    void Restart(uint32_t t0);
    // The same in the middle of a pass, at now (the line was found lost): the next pass is due
    // one period later.
    void RestartAfterThisPass(uint32_t now);
    void BeginPass(uint32_t now);
    // On every hundredth pass fills the three trace lines, resets the maxima and returns true;
    // then takes this pass into the maxima.
    bool Trace(int32_t lastRingResult, std::array<std::string, 3>& lines);
    // The tick after the pass's work; its loop time is traced on the next tracing pass.
    void EndPass(uint32_t tick) { LoopTime = tick - now_; }
    uint32_t SleepMs() const { return ChooseSleep(row_, Lag); }
    // The pass began on the schedule: its sleep makes up its own time (lag at most LagMid).
    bool OnSchedule() const { return Lag <= row_.LagMid; }

    uint32_t PassCount = 0;
    uint32_t Lag = 0;
    uint32_t MaxLag = 0;
    int32_t MaxRing = 0;
    uint32_t LoopTime = 0;

  private:
    TTimingRow row_;
    uint32_t prev_ = 0;
    uint32_t now_ = 0;
};

// The line as reconnection sees it: lost when the port says so or when no conversion line came
// for the longer of 3 s and ten periods; a lost line is tried again every 2 s. A try that opens
// the port gives its board the version wait to send a first byte, of any kind; a board that
// sent none is woken then, as the initialisation wakes it, and has one read time-out more to
// answer. Until it answers the line stays down, and a board that stays silent makes it a failed
// try as a port that did not open is, and so does a set-up that failed. A failed try is worth a
// log line at most once a minute. Ticks wrap at 32 bits.
class TLineWatch {
  public:
    static constexpr uint32_t kRetryMs = 2000;
    static constexpr uint32_t kReportMs = 60000;
    // The constructor's version query: three reads of 600 ms.
    static constexpr uint32_t kAnswerMs = 1800;
    // The prompt wait after the wake-up: one read time-out.
    static constexpr uint32_t kWakeMs = 600;
    explicit TLineWatch(uint16_t period);

    uint32_t SilenceMs() const { return silenceMs_; }
    bool Connected() const { return connected_; }
    // The port is open and initialised: the silence counts from now.
    void Up(uint32_t now);
    // A conversion line came.
    void Line(uint32_t now) { lastLine_ = now; }
    bool Silent(uint32_t now) const { return now - lastLine_ >= silenceMs_; }
    // The line was lost and its port closed; the first try comes kRetryMs later.
    void Down(uint32_t now);
    bool TryDue(uint32_t now) const { return !opened_ && int32_t(now - nextTry_) >= 0; }
    // A try opened the port at now; its board has kAnswerMs to answer.
    void Opened(uint32_t now);
    bool AwaitingAnswer() const { return opened_; }
    bool AnswerOverdue(uint32_t now) const {
        return opened_ && now - openedAt_ >= (woken_ ? kWakeMs : kAnswerMs);
    }
    // The board that said nothing in the version wait was woken at now.
    void Woken(uint32_t now) {
        woken_ = true;
        openedAt_ = now;
    }
    bool WasWoken() const { return woken_; }
    // A try failed (the port did not open, or its board stayed silent); the next one comes
    // kRetryMs later. True when this one is to be logged.
    bool Failed(uint32_t now);
    // Failed tries since the line was lost.
    uint32_t Tries() const { return tries_; }

  private:
    uint32_t silenceMs_;
    bool connected_ = true;
    uint32_t lastLine_ = 0;
    uint32_t nextTry_ = 0;
    bool opened_ = false;
    bool woken_ = false;
    uint32_t openedAt_ = 0;
    uint32_t tries_ = 0;
    bool reported_ = false;
    uint32_t lastReport_ = 0;
};

// Starts the host program when it can be found; the name is used whole, as configured. False
// with the system's reason in *why when it was not found or could not be started.
bool StartHostProgram(const std::string& exeName, std::string* why = nullptr);
// The log line of a host program that could not be started.
std::string HostStartFailedLine(const std::string& exeName, const std::string& why);

class TPiraxTh : public platform::Thread {
  public:
    using TLinkFactory = std::function<std::unique_ptr<TPirax>(uint16_t port)>;

    TPiraxTh(uint16_t port, uint16_t rate, bool createSuspended);
    ~TPiraxTh() override;

    void SetInitState(const TInitState& state) { InitState = state; }
    void GetRegisters(TRegImage& image) const;
    bool HasLink() const { return linkReady_.load(); }
    int32_t LastCodeOf(int ch) const { return LastCode[ch].load(); }
    double LastValueOf(int ch) const { return LastValue[ch].load(); }
    void SendHostCommand(uint8_t code);

    // Seams for tests, set before Resume: the clock of the loop, and how the link is made.
    void SetClock(platform::Clock& clock) { clock_ = &clock; }
    void SetLinkFactory(TLinkFactory factory) { linkFactory_ = std::move(factory); }

    uint16_t Port = 0;
    uint16_t Rate = 0;
    uint16_t Period = 0;
    uint16_t LagHigh = 0;
    uint16_t LagMid = 0;
    uint16_t LagLow = 0;
    double SlotStep = 0.0;
    std::unique_ptr<TPirax> Link;
    // Written by the loop, read whole by the GUI thread.
    std::atomic<int32_t> LastCode[2] = {0, 0};
    std::atomic<double> LastValue[2] = {0.0, 0.0};
    TInitState InitState;
    int32_t MedianSize = 0;
    int32_t MeanSize = 0;

  protected:
    void Execute() override;

  private:
    void CreateLink();
    // The first initialisation. False when the thread is to end at once: it failed (logged with
    // the command it failed at) or a stop cut it short, unless the setting Reconnect makes a port
    // that did not open, a set-up that failed or a board pulled during it a line down from the
    // start, tried again like a lost one.
    bool StartLink(TLineWatch& watch, TPaceTracker& pace, bool reconnect);
    // The reading of a pass on a connected line; with the setting, a line found gone or silent
    // is lost here.
    void TakeReading(TLineWatch& watch, TPaceTracker& pace, uint32_t now, bool reconnect);
    // Reconnection: close a lost line and restart the schedule from this pass.
    void LoseLine(TLineWatch& watch, TPaceTracker& pace, uint32_t now, bool portSaidSo);
    // One step of the reconnection in a pass while the line is down: a try when one is due, a
    // look whether the reopened port's board answered, its initialisation when it has.
    void ServeDownLine(TLineWatch& watch, TPaceTracker& pace);
    void TryReopen(TLineWatch& watch, uint32_t now);
    void Reinitialise(TLineWatch& watch, TPaceTracker& pace, bool woken);
    // The log line of a set-up that failed at one of its commands.
    std::string SetUpFailedLine() const;
    TTimingRow Row() const { return {Period, LagHigh, LagMid, LagLow, SlotStep}; }

    std::atomic<bool> linkReady_{false};
    bool lineDown_ = false;  // no letters go to the board until the line is initialised again
    platform::Clock* clock_ = &platform::SystemClock();
    TLinkFactory linkFactory_;
};
