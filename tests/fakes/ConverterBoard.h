#pragma once
// The interface board on a serial line in the virtual time of a WindowsTimer: it answers the
// driver's initialisation as pirax-boardsim does and, once started, sends one conversion line
// per conversion at the converter's rate, timed from the start command. Bytes take their time on
// the 57600-baud line (10 bits each); a read returns the next byte as soon as it has arrived
// (the clock moves on to it) or times out after the port's read time-out. The port's input
// buffer holds 4096 bytes: a line that does not fit is lost, as on a real port nobody reads.
//
// Command mode: bytes collect into a command line, run on CR (an empty line, a register write:
// CR LF ">"; "w": the seven register lines and ">"); a space on an empty line is the wake-up
// (CR LF ">"); the line holding exactly the start text starts the stream. Streaming: a space
// stops it (the goodbye, CR LF ">"); every other byte is ignored.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "PortProxy.h"
#include "WindowsTimer.h"
#include "platform/SerialPort.h"

namespace fakes {

class ConverterBoard final : public platform::SerialPort {
  public:
    static constexpr uint64_t kByteUs = 174;  // 10 bits at 57600 baud
    static constexpr size_t kInputBufferBytes = 4096;
    static constexpr uint64_t kReadCostUs = 2;  // one ReadFile of a byte that is there

    ConverterBoard(WindowsTimer& clock, double linesPerSecond, std::string startText = "ma")
        : clock_(clock), lineUs_(1e6 / linesPerSecond), startText_(std::move(startText)) {}

    // ---- what happened ------------------------------------------------------------------------
    uint64_t LinesSent() const { return Get(linesSent_); }
    uint64_t LinesLost() const { return Get(linesLost_); }
    uint64_t LinesRead() const { return Get(linesRead_); }
    // Whole conversion lines waiting in the input buffer at the clock's present time.
    uint64_t LinesWaiting() {
        std::lock_guard g(m_);
        const uint64_t now = clock_.NowUs();
        Arrive(now);
        uint64_t n = 0;
        for (const Byte& b : buffer_) n += b.endsLine && b.stream && b.at <= now ? 1 : 0;
        return n;
    }
    bool Streaming() const { return Get(streaming_); }

    // ---- platform::SerialPort -----------------------------------------------------------------
    bool Open(const std::string&) override {
        std::lock_guard g(m_);
        open_ = true;
        buffer_.clear();
        command_.clear();
        Send(clock_.NowUs() + 100000, "BoardSim 1.0\r\n", false);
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
            Arrive(now);
            if (!buffer_.empty() && buffer_.front().at <= now) {
                const Byte b = buffer_.front();
                buffer_.pop_front();
                if (b.stream && b.endsLine) ++linesRead_;
                byte = b.value;
                return 1;
            }
            // The next byte: one already on its way, or the next conversion's first.
            uint64_t next = UINT64_MAX;
            if (!buffer_.empty()) next = buffer_.front().at;
            if (streaming_) next = std::min(next, NextLineUs());
            if (next > deadline) {
                clock_.AdvanceToUs(deadline);
                return 0;
            }
            clock_.AdvanceToUs(next);
        }
    }
    bool Write(const uint8_t* data, size_t n, size_t& written) override {
        std::lock_guard g(m_);
        written = open_ ? n : 0;
        if (!open_) return false;
        // A synchronous write returns once the bytes are out.
        clock_.AdvanceUs(n * kByteUs);
        const uint64_t now = clock_.NowUs();
        Arrive(now);
        for (size_t i = 0; i < n; ++i) Receive(char(data[i]), now);
        return true;
    }
    void Close() override {
        std::lock_guard g(m_);
        open_ = false;
    }
    uint32_t LastError() const override { return 0; }
    intptr_t NativeHandle() const override { return Get(open_) ? 7 : -1; }

    // A port object for the link; it forwards to this board, which must outlive it.
    std::unique_ptr<platform::SerialPort> MakePort() { return std::make_unique<PortProxy>(*this); }

  private:
    struct Byte {
        uint64_t at;  // arrival, µs of virtual time
        uint8_t value;
        bool stream;  // part of a conversion line
        bool endsLine;
    };

    uint64_t NextLineUs() const { return streamStart_ + uint64_t(double(nextLine_ + 1) * lineUs_); }

    // Appends text to the line, after whatever is still on its way.
    void Send(uint64_t from, const std::string& text, bool stream) {
        uint64_t at = std::max(from, lineFree_);
        for (size_t i = 0; i < text.size(); ++i) {
            at += kByteUs;
            buffer_.push_back(Byte{at, uint8_t(text[i]), stream, i + 1 == text.size()});
        }
        lineFree_ = at;
    }

    // The conversions made up to now, into the buffer when they fit.
    void Arrive(uint64_t now) {
        while (streaming_ && NextLineUs() <= now) {
            const uint64_t t = NextLineUs();
            char text[16];
            std::snprintf(text, sizeof text, "F%06X\r\n", unsigned(0x800000u + nextLine_ % 4096u));
            ++nextLine_;
            ++linesSent_;
            // What has arrived by then: all but the tail still on its way.
            size_t onTheWay = 0;
            for (auto b = buffer_.rbegin(); b != buffer_.rend() && b->at > t; ++b) ++onTheWay;
            if (buffer_.size() - onTheWay + 9 > kInputBufferBytes) {
                ++linesLost_;
                continue;
            }
            Send(t, text, true);
        }
    }

    void Receive(char c, uint64_t now) {
        if (streaming_) {
            if (c == ' ') {
                streaming_ = false;
                Send(now, "\r\n>", false);
            }
            return;
        }
        if (c == '\r') {
            const std::string cmd = command_;
            command_.clear();
            if (cmd == "w") {
                Send(now, "d1 60\r\nd2 86\r\nd3 00\r\nd4 89\r\ne5 00\r\ne6 46\r\ne7 00\r\n>",
                     false);
            } else {
                Send(now, "\r\n>", false);
            }
            return;
        }
        if (c == ' ' && command_.empty()) {
            Send(now, "\r\n>", false);
            return;
        }
        command_.push_back(c);
        if (command_ == startText_) {
            command_.clear();
            streaming_ = true;
            streamStart_ = now;
            nextLine_ = 0;
        }
    }

    template <class T>
    T Get(const T& field) const {
        std::lock_guard g(m_);
        return field;
    }

    mutable std::mutex m_;
    WindowsTimer& clock_;
    double lineUs_;
    std::string startText_;
    std::deque<Byte> buffer_;
    uint64_t lineFree_ = 0;  // when the line has sent what it was given
    std::string command_;
    bool open_ = false;
    bool streaming_ = false;
    uint64_t streamStart_ = 0;
    uint64_t nextLine_ = 0;
    uint64_t linesSent_ = 0;
    uint64_t linesLost_ = 0;
    uint64_t linesRead_ = 0;
    platform::SerialTimeouts timeouts_{};
};

}  // namespace fakes
