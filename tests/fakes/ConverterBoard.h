#pragma once
// The interface board on a serial line in the virtual time of a WindowsTimer: pirax-boardsim's
// own board (boardsim::Board: the replies to the initialisation, then a conversion line per
// conversion at the converter's rate) behind a port that gives each byte its time on the
// 57600-baud line (10 bits) and holds what has come in an input buffer of 4096 bytes; a byte
// that does not fit is lost, as on a real port nobody reads. A read returns the next byte as soon
// as it has come (the clock moves on to it) or times out after the port's read time-out.
// Links pirax_boardsim_core.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "fakes/PortProxy.h"
#include "fakes/WindowsTimer.h"
#include "platform/SerialPort.h"
#include "tools/boardsim/Board.h"
#include "tools/boardsim/Options.h"

namespace fakes {

class ConverterBoard final : public platform::SerialPort {
  public:
    static constexpr uint64_t kByteUs = 174;  // 10 bits at 57600 baud
    static constexpr size_t kInputBufferBytes = 4096;
    static constexpr uint64_t kReadCostUs = 2;  // one ReadFile of a byte that is there

    ConverterBoard(WindowsTimer& clock, double linesPerSecond)
        : clock_(clock), options_(OptionsFor(linesPerSecond)), board_(options_, 0.0) {}
    // A board with the simulator's options (its faults among them).
    ConverterBoard(WindowsTimer& clock, const boardsim::Options& options)
        : clock_(clock), options_(options), board_(options_, 0.0) {}

    // ---- what happened ------------------------------------------------------------------------
    // Line ends the board sent, and those lost to the full buffer.
    uint64_t LinesSent() const { return Get(linesSent_); }
    uint64_t LinesLost() const { return Get(linesLost_); }
    // Reads that waited out their time-out without a byte.
    uint64_t ReadsTimedOut() const { return Get(readsTimedOut_); }
    // Whole lines waiting in the input buffer at the clock's present time.
    uint64_t LinesWaiting() {
        std::lock_guard g(m_);
        const uint64_t now = clock_.NowUs();
        Run(now);
        uint64_t n = 0;
        for (const Byte& b : buffer_) n += b.value == '\n' && b.at <= now ? 1 : 0;
        return n;
    }

    // ---- platform::SerialPort -----------------------------------------------------------------
    bool Open(const std::string&) override {
        std::lock_guard g(m_);
        open_ = true;
        buffer_.clear();
        const uint64_t now = clock_.NowUs();
        Run(now);
        board_.Opened(Ms(now));
        return true;
    }
    bool GetLine(platform::SerialLine& line) override {
        line = {9600, 8, 0x0001};
        return true;
    }
    bool SetLine(const platform::SerialLine&) override { return true; }
    bool GetTimeouts(platform::SerialTimeouts& t) override {
        std::lock_guard g(m_);
        t = timeouts_;
        return true;
    }
    bool SetTimeouts(const platform::SerialTimeouts& t) override {
        std::lock_guard g(m_);
        timeouts_ = t;
        return true;
    }
    size_t ReadByte(uint8_t& byte) override {
        std::lock_guard g(m_);
        if (!open_) return 0;
        clock_.AdvanceUs(kReadCostUs);
        const uint64_t deadline =
            clock_.NowUs() +
            uint64_t(timeouts_.ReadTotalMultiplier + timeouts_.ReadTotalConstant) * 1000u;
        for (;;) {
            const uint64_t now = clock_.NowUs();
            Run(now);
            if (!buffer_.empty() && buffer_.front().at <= now) {
                byte = buffer_.front().value;
                buffer_.pop_front();
                return 1;
            }
            // The next byte: one on its way, or whatever the board does next.
            uint64_t next = buffer_.empty() ? UINT64_MAX : buffer_.front().at;
            const double wake = board_.NextWake(boardMs_);
            if (std::isfinite(wake)) next = std::min(next, std::max(now + 1, Us(wake)));
            if (next > deadline) {
                clock_.AdvanceToUs(deadline);
                ++readsTimedOut_;
                return 0;
            }
            clock_.AdvanceToUs(next);
        }
    }
    size_t InputWaiting() override {
        std::lock_guard g(m_);
        if (!open_) return 0;
        const uint64_t now = clock_.NowUs();
        Run(now);
        size_t n = 0;
        for (const Byte& b : buffer_) n += b.at <= now ? 1 : 0;
        return n;
    }
    bool Write(const uint8_t* data, size_t n, size_t& written) override {
        std::lock_guard g(m_);
        written = open_ ? n : 0;
        if (!open_) return false;
        // A synchronous write returns once the bytes are out.
        clock_.AdvanceUs(n * kByteUs);
        const uint64_t now = clock_.NowUs();
        Run(now);
        board_.Received(std::string_view(reinterpret_cast<const char*>(data), n), Ms(now));
        board_.Advance(Ms(now));
        Take(now);
        return true;
    }
    void Close() override {
        std::lock_guard g(m_);
        if (!open_) return;
        open_ = false;
        board_.Closed(Ms(clock_.NowUs()));
    }
    uint32_t LastError() const override { return 0; }
    intptr_t NativeHandle() const override { return Get(open_) ? 7 : -1; }

    // A port object for the link; it forwards to this board, which must outlive it.
    std::unique_ptr<platform::SerialPort> MakePort() { return std::make_unique<PortProxy>(*this); }

  private:
    struct Byte {
        uint64_t at;  // arrival, µs of virtual time
        char value;
    };

    static boardsim::Options OptionsFor(double linesPerSecond) {
        boardsim::Options o;
        o.rate = linesPerSecond;
        return o;
    }
    static double Ms(uint64_t us) { return double(us) / 1000.0; }
    static uint64_t Us(double ms) { return uint64_t(std::ceil(ms * 1000.0)); }

    // The board's timers and stream up to the present, each event at its own time.
    void Run(uint64_t nowUs) {
        const double now = Ms(nowUs);
        for (double due = board_.NextWake(boardMs_); due <= now; due = board_.NextWake(boardMs_)) {
            boardMs_ = std::max(boardMs_, due);
            board_.Advance(boardMs_);
            Take(Us(boardMs_));
        }
        boardMs_ = std::max(boardMs_, now);
    }

    // What the board sends from atUs goes onto the line after what is still on its way, and
    // into the buffer when it fits.
    void Take(uint64_t atUs) {
        const std::string_view out = board_.Output(Ms(atUs));
        for (char c : out) {
            lineFree_ = std::max(atUs, lineFree_) + kByteUs;
            linesSent_ += c == '\n' ? 1 : 0;
            // What has come by then: all but the tail still on its way.
            size_t onTheWay = 0;
            for (auto b = buffer_.rbegin(); b != buffer_.rend() && b->at > lineFree_; ++b)
                ++onTheWay;
            if (buffer_.size() - onTheWay >= kInputBufferBytes) {
                linesLost_ += c == '\n' ? 1 : 0;
                continue;
            }
            buffer_.push_back(Byte{lineFree_, c});
        }
        board_.Consumed(out.size());
    }

    template <class T>
    T Get(const T& field) const {
        std::lock_guard g(m_);
        return field;
    }

    mutable std::mutex m_;
    WindowsTimer& clock_;
    boardsim::Options options_;
    boardsim::Board board_;
    double boardMs_ = 0;  // the board's own time, up to which it has run
    std::deque<Byte> buffer_;
    uint64_t lineFree_ = 0;  // when the line has sent what it was given
    bool open_ = false;
    uint64_t linesSent_ = 0;
    uint64_t linesLost_ = 0;
    uint64_t readsTimedOut_ = 0;
    platform::SerialTimeouts timeouts_{};
};

}  // namespace fakes
