#pragma once
// The acquisition loop's fakes: its clock (the board's virtual time) and a scripted board on a
// fake serial port (tests/unit/acquisition_loop*.cpp).
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/FakeSerialPort.h"

namespace fakes {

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

inline std::string Text(const Line& l) {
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

}  // namespace fakes
