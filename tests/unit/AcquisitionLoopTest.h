/*
 * Runs the acquisition thread on scripted lines and virtual time, so that tests can compare what
 * it publishes with values worked out from the script. SetUp points the global SharedMem at a
 * block named after the process and the test, and NewThread builds a thread whose link and clock
 * are the fakes. The test starts that thread itself, then drains the block with TakeRing.
 * Reconnection adds a log sink, so that the order of events can be checked too.
 */
#pragma once
// The fixtures of the acquisition loop's tests: the whole thread on a scripted board and a
// virtual clock, with a block of its own name (AcquisitionLoop), and with the log kept
// (Reconnection). The cases: acquisition_loop.cpp, acquisition_reconnect.cpp,
// acquisition_outage.cpp, acquisition_faster.cpp.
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
#include "fakes/LoopBoard.h"
#include "fakes/RecordingLogSink.h"
#include "platform/Process.h"
#include "support/Smoothing.h"

namespace looptest {

using fakes::Board;
using fakes::FakeSerialPort;
using fakes::Line;
using fakes::LoopClock;

inline TInitState DefaultInit(bool extRef, bool reconnect = false) {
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
        // Both takes are made only to reset the counters to 0, so counts left by an earlier test
        // in this process do not carry over.
        GlobalVar->TakePushed();
        GlobalVar->TakeExtra();
        const std::string base = "PiraxAcqTest" + std::to_string(platform::CurrentProcessId()) +
                                 "_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        map_ = base + "M";
        mutex_ = base + "X";
        // Holds pointers into map_ and mutex_, so neither string may change while names_ is in
        // use.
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
    // Wraps the clock's onPass, so a test must set its own hook before this call: it still runs
    // first on each pass, and an assignment made later would remove the stop. The hook keeps a raw
    // pointer to the thread and the link factory a reference to the board, so both must live until
    // the last pass.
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

    // Empties channel 0 in reading order; a negative result from GetSample ends the loop even if
    // the count is not yet 0.
    std::vector<double> TakeRing() {
        std::vector<double> out;
        double v = 0.0;
        while (SharedMem->GetCount(0) > 0 && SharedMem->GetSample(0, v) >= 0) out.push_back(v);
        return out;
    }

    std::string map_, mutex_;
    TSharedNames names_{};
};

inline std::vector<Line> Stream(int n) {
    std::vector<Line> lines;
    for (int i = 0; i < n; ++i) {
        // A wandering signal around zero with a spike now and then, status alternating in runs.
        uint32_t code = 0x800000u + uint32_t((i * 7919) % 40000) - 20000u;
        if (i % 17 == 5) code = 0xFFFFFFu;
        lines.push_back({(i / 10) % 2 ? 'X' : 'T', code});
    }
    return lines;
}

// ---- Reconnection ----

// Lines of another board: another signal, so that a value tells which board it came from.
inline std::vector<Line> OtherStream(int n) {
    std::vector<Line> lines;
    // Codes climb by 911 from 0xA00000, clear of Stream's band around 0x800000, and fit in 24 bits
    // up to i = 6906.
    for (int i = 0; i < n; ++i)
        lines.push_back({i % 3 ? 'T' : 'X', 0xA00000u + uint32_t(i) * 911u});
    return lines;
}

// Converts the first n lines without smoothing; n must not exceed lines.size(), as nothing checks
// it.
inline std::vector<double> Values(const std::vector<Line>& lines, size_t n, const uint8_t reg[6]) {
    std::vector<double> v;
    for (size_t i = 0; i < n; ++i) v.push_back(CodeToMilliVolts(lines[i].code, reg));
    return v;
}

inline constexpr uint8_t kReg[6] = {96, 134, 137, 0, 0, 0};  // range 6, internal reference

class Reconnection : public AcquisitionLoop {
  protected:
    void SetUp() override {
        AcquisitionLoop::SetUp();
        SetLogSink(&sink);
    }
    void TearDown() override {
        // The sink is a member of this fixture, so it is detached before the fixture goes and
        // leaves the logger a dangling pointer.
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
        // Counts whole writes equal to data; a longer write that contains it does not count.
        for (const auto& w : board.port.Writes()) n += w.data == data;
        return n;
    }
    fakes::RecordingLogSink sink;
};

}  // namespace looptest
