#pragma once
// A converter faster than the acquisition loop, in virtual time
// (tests/unit/acquisition_faster.cpp).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fakes/FakeSerialPort.h"

namespace fakes {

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

}  // namespace fakes
