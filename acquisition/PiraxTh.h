#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "PiraxIO.h"
#include "_PiraxIni.h"
#include "platform/Thread.h"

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
TTimingRow TimingRowFor(uint16_t rate);

// The sleep for a pass, from the lag and the row's thresholds.
uint32_t ChooseSleep(const TTimingRow& row, uint32_t lag);

// Sleeps ms below 30000, else returns at once.
void PaceSleep(uint32_t ms, platform::Clock& clock = platform::SystemClock());

class TPiraxTh : public platform::Thread {
public:
    TPiraxTh(uint16_t port, uint16_t rate, bool createSuspended);
    ~TPiraxTh() override;

    void SetInitState(const TInitState& state) { InitState = state; }
    void GetRegisters(TRegImage& image) const;
    bool HasLink() const { return linkReady_.load(); }
    int32_t LastCodeOf(int ch) const { return LastCode[ch].load(); }
    double LastValueOf(int ch) const { return LastValue[ch].load(); }
    void SendHostCommand(uint8_t code);

    uint16_t Port = 0;
    uint16_t Rate = 0;
    uint16_t Period = 0;
    uint16_t LagHigh = 0;
    uint16_t LagMid = 0;
    uint16_t LagLow = 0;
    double SlotStep = 0.0;
    std::unique_ptr<TPirax> Link;
    std::atomic<int32_t> LastCode[2] = {0, 0};
    std::atomic<double> LastValue[2] = {0.0, 0.0};
    TInitState InitState;
    int32_t MedianSize = 0;
    int32_t MeanSize = 0;

protected:
    void Execute() override;

private:
    void CreateLink();
    std::atomic<bool> linkReady_{false};
};
