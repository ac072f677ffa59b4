#include "tools/boardsim/Board.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace boardsim {

namespace {

constexpr double kFullScaleMv[8] = {10, 20, 40, 80, 160, 320, 640, 1280};
// The registers "w" lists, one line each.
constexpr const char* kListed[7] = {"d1", "d2", "d3", "d4", "e5", "e6", "e7"};
// Unread output beyond this is lost, as on a real port nobody reads.
constexpr size_t kBacklog = 4096;
// One byte on the line at 57600 baud: a start bit, eight data bits, a stop bit.
constexpr double kByteMs = 10 * 1000.0 / 57600;

// The registers as the board comes up.
void PowerOnRegisters(std::map<std::string, unsigned>& regs) {
    for (const char* r : kListed) regs[r] = 0;
    regs["d2"] = 0x86;
}

bool IsHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

std::string Escape(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c >= 32 && c < 127) {
                    out += char(c);
                } else {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02X", c);
                    out += buf;
                }
        }
    }
    return out;
}

Board::Board(const Options& o, double nowMs, TraceSink trace)
    : o_(o), trace_(std::move(trace)), rng_(o.seed), now_(nowMs) {
    busyUntil_ = -std::numeric_limits<double>::infinity();
    PowerOnRegisters(regs_);
    if (o.streamingAtOpen) StartStream();
}

bool Board::HangUp(double nowMs) {
    now_ = nowMs;
    if (!hungUp_ && hangupAt_ && now_ >= *hangupAt_) {
        hungUp_ = true;
        Trace("HANGUP");
    }
    return hungUp_;
}

void Board::Opened(double nowMs) {
    now_ = nowMs;
    open_ = true;
    Trace(streaming_ ? "OPEN streaming" : "OPEN");
    // Give the driver a moment to set the line up; it reads the version within 1.8 s. A board
    // in the middle of a stream has no banner to print.
    if (!streaming_ && !o_.noBanner) versionAt_ = now_ + 100;
    commands_ = 0;
    wakes_ = 0;
    if (o_.hangupFrom == CountFrom::Open) ArmHangUp();
    if (o_.muteFrom == CountFrom::Open) ArmMute();
}

// The timed faults count from the first open or the stream's first start, whichever they name.
void Board::ArmHangUp() {
    if (hangupAt_ || o_.hangupAfter < 0 || hangupArmed_) return;
    hangupArmed_ = true;
    hangupAt_ = now_ + o_.hangupAfter * 1000;
}

void Board::ArmMute() {
    if (o_.muteAfter >= 0 && !muteAt_) muteAt_ = now_ + o_.muteAfter * 1000;
}

void Board::Closed(double nowMs) {
    now_ = nowMs;
    open_ = false;
    Trace("CLOSE");
    if (streaming_ && !o_.keepStreaming) {
        Trace("STREAM off");
        streaming_ = false;
    }
    versionAt_.reset();
    line_.clear();
    ClearOutput();
}

void Board::Received(std::string_view bytes, double nowMs) {
    now_ = nowMs;
    Cut();
    Mute();
    Power();
    if (bytes.empty()) return;
    if (cut_ || off_) {  // the cable is out, or the board off: it never sees them
        Trace("LOST \"" + Escape(bytes) + "\"");
        return;
    }
    Trace("RX \"" + Escape(bytes) + "\"");
    for (char c : bytes) Byte(c);
}

void Board::Advance(double nowMs) {
    now_ = nowMs;
    if (!open_) return;  // a closed port: the stream's lines of that time are never made
    Cut();
    Mute();
    Power();
    if (versionAt_ && now_ >= *versionAt_) {
        versionAt_.reset();
        Send(o_.version + "\r\n");
        for (unsigned i = 1; i <= o_.banner; ++i) {
            char buf[96];
            std::snprintf(buf, sizeof buf,
                          "Banner line %u of %u: interface board, AD7712, 57600 8N1\r\n", i,
                          o_.banner);
            Send(buf);
        }
        // Ready at once: the prompt that the driver's first wait after the version looks for.
        if (PromptsAhead() && !o_.version.empty()) Send(">");
    }
    if (streaming_) Stream();
}

std::string_view Board::Output(double nowMs) const {
    if (nowMs < busyUntil_) return {};                // busy with a command: nothing goes out yet
    if (hangupAt_ && nowMs >= *hangupAt_) return {};  // unplugged: nothing more goes out
    if (o_.burstMs <= 0) return out_;
    size_t n = 0;
    while (n < handOver_.size() && handOver_[n] <= nowMs) ++n;
    return std::string_view(out_).substr(0, n);
}

void Board::Consumed(size_t n) {
    out_.erase(0, n);
    if (o_.burstMs > 0) handOver_.erase(handOver_.begin(), handOver_.begin() + long(n));
}

void Board::Queue(const std::string& bytes) {
    out_ += bytes;
    if (o_.burstMs <= 0) return;
    for (size_t i = 0; i < bytes.size(); ++i) {
        wireFree_ = std::max(wireFree_, now_) + kByteMs;
        // The adapter hands on at every multiple of its timer what has come by then.
        handOver_.push_back(std::ceil(wireFree_ / o_.burstMs) * o_.burstMs);
    }
}

void Board::ClearOutput() {
    out_.clear();
    handOver_.clear();
}

double Board::NextWake(double nowMs) const {
    double until = std::numeric_limits<double>::infinity();
    if (hangupAt_ && !hungUp_) until = *hangupAt_;
    if (!open_) return until;
    if (versionAt_) until = std::min(until, *versionAt_);
    if (streaming_) until = std::min(until, nextSample_);
    if (cutAt_ && !cut_) until = std::min(until, *cutAt_);
    if (powerOffAt_) {
        const double on = *powerOffAt_ + powerOffFor_ * 1000;
        if (nowMs < *powerOffAt_) until = std::min(until, *powerOffAt_);
        if (nowMs < on) until = std::min(until, on);
    }
    if (!out_.empty() && busyUntil_ > nowMs) until = std::min(until, busyUntil_);
    if (!handOver_.empty() && handOver_.front() > nowMs) until = std::min(until, handOver_.front());
    if (muteAt_) {
        const double end = *muteAt_ + o_.muteFor * 1000;
        if (nowMs < *muteAt_) until = std::min(until, *muteAt_);
        if (nowMs < end) until = std::min(until, end);
    }
    return until;
}

void Board::Trace(const std::string& text) {
    if (trace_) trace_(now_, text);
}

// The cable is pulled --cut-after seconds after the stream first started.
void Board::Cut() {
    if (!cutAt_ || cut_ || now_ < *cutAt_) return;
    cut_ = true;
    ClearOutput();
    Trace("CUT");
}

// A board that hangs without hanging up: nothing goes out for a while.
void Board::Mute() {
    if (!muteAt_) return;
    const bool on = now_ >= *muteAt_ && now_ < *muteAt_ + o_.muteFor * 1000;
    if (on == muted_) return;
    muted_ = on;
    if (on) ClearOutput();
    Trace(on ? "MUTE on" : "MUTE off");
}

// The board switched off --power-off seconds after the stream first started, for a while; the
// port stays. It comes back as a board just switched on: in command mode, its registers as at
// power-on, printing its version line.
void Board::Power() {
    if (!powerOffAt_) return;
    const bool off = now_ >= *powerOffAt_ && now_ < *powerOffAt_ + powerOffFor_ * 1000;
    if (off == off_) return;
    off_ = off;
    Trace(off ? "POWER off" : "POWER on");
    if (off) {
        ClearOutput();
        if (streaming_) Trace("STREAM off");
        streaming_ = false;
        versionAt_.reset();
        return;
    }
    line_.clear();
    joined_.clear();
    status_ = 'F';
    wakes_ = 0;
    PowerOnRegisters(regs_);
    if (open_ && !o_.noBanner) versionAt_ = now_ + 100;
}

void Board::Byte(char c) {
    if (streaming_) {
        // While streaming every byte is a command of its own.
        if (c == ' ') {
            streaming_ = false;
            Trace("STREAM off");
            Wake();
        } else if (c == 'X' || c == 'x') {
            SetInput(c == 'X');
        }
        return;  // CR, LF and the other letters change nothing
    }
    if (c == ' ' && line_.empty()) {  // the wake-up
        Wake();
        return;
    }
    if (c == '\n') return;
    if (c == '\r') {
        // The power fails as this command comes: it is never obeyed.
        if (++commands_ == o_.powerOffAtCommand && !powerOffAt_) {
            powerOffAt_ = now_;
            powerOffFor_ = o_.powerOffAtFor;
            line_.clear();
            Power();
            return;
        }
        Execute(line_);
        line_.clear();
        return;
    }
    line_ += c;
    if (!o_.hangupOn.empty() && line_ == o_.hangupOn && o_.hangupOn == o_.start) {
        hangupAt_ = now_;
        return;
    }
    if (line_ == o_.start) {
        line_.clear();
        StartStream();
    } else if (line_.size() > 64) {
        line_.clear();
        Send("?\r\n");
    }
}

void Board::Execute(const std::string& cmd) {
    wakes_ = 0;
    // Unplugged as the command came: it is never obeyed.
    if (!o_.hangupOn.empty() && cmd == o_.hangupOn) {
        hangupAt_ = now_;
        return;
    }
    if (!o_.latePromptCommand.empty() && cmd == o_.latePromptCommand) {
        busyUntil_ = now_ + o_.latePromptMs;
        Trace("BUSY " + std::to_string(int(o_.latePromptMs)));
    }
    if (!o_.refuse.empty() && cmd == o_.refuse) {
        // A reply as long as the prompt wait's limit and more, and no prompt.
        Trace("REFUSE");
        Send(std::string(198, '?') + "\r\n");
        return;
    }
    if (cmd.empty()) {
        Prompt();
    } else if (cmd == "w") {
        for (const char* name : kListed) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%s %02X\r\n", name, regs_[name]);
            Send(buf);
        }
        Prompt(false);
    } else if (cmd.size() == 7 && cmd[0] == 'w' && cmd[1] == ' ' && cmd[4] == ' ' &&
               std::isxdigit((unsigned char)cmd[5]) && std::isxdigit((unsigned char)cmd[6])) {
        const std::string name = cmd.substr(2, 2);
        regs_[name] = unsigned(std::strtoul(cmd.substr(5, 2).c_str(), nullptr, 16));
        Trace("REG " + name + " " + cmd.substr(5, 2));
        Prompt();
    } else if (cmd == "X" || cmd == "x") {
        SetInput(cmd == "X");
        Prompt();
    } else if (cmd == o_.start) {
        StartStream();
    } else {
        Send("?");
        Prompt();
    }
}

void Board::SetInput(bool on) {
    status_ = on ? 'T' : 'F';
    Trace(std::string("INPUT ") + (on ? "on" : "off"));
}

void Board::StartStream() {
    streaming_ = true;
    sample_ = 0;
    nextSample_ = now_ + 1000.0 / o_.rate;
    Trace("STREAM on");
    if (!cutAt_ && o_.cutAfter >= 0) cutAt_ = now_ + o_.cutAfter * 1000;
    if (o_.hangupFrom == CountFrom::Stream) ArmHangUp();
    if (o_.muteFrom == CountFrom::Stream) ArmMute();
    if (!powerOffAt_ && o_.powerOffAfter >= 0) {
        powerOffAt_ = now_ + o_.powerOffAfter * 1000;
        powerOffFor_ = o_.powerOffFor;
    }
}

// Prompt after a command; after the listing it follows the last line directly.
void Board::Prompt(bool newline) {
    if (o_.noPrompt) return;
    Send(newline ? "\r\n>" : ">");
}

// The driver's wake-up waits for a prompt (up to its '>') or reads a line (up to its LF); one
// that finds nothing sits out a read time-out. Ahead, the answer to the first wake-up holds the
// prompts of the two waits after it too; the answer to the second, the line, the two waits and
// the line that follow it.
void Board::Wake() {
    ++wakes_;
    if (!PromptsAhead() || wakes_ > 2) {
        Prompt();
        return;
    }
    Send(wakes_ == 1 ? "\r\n>\r\n>\r\n>" : "\r\n>\r\n>\r\n>\r\n");
}

bool Board::PromptsAhead() const {
    return o_.promptAhead && o_.banner == 0 && !o_.noLf && !o_.noPrompt;
}

void Board::Send(const std::string& text) {
    if (o_.silent || cut_ || muted_ || off_) return;
    const std::string wire = Wire(text);
    Trace("TX \"" + Escape(wire) + "\"");
    Queue(wire);
}

std::string Board::Wire(std::string text) const {
    if (o_.noLf) std::erase(text, '\n');
    return text;
}

// For the range last written to d2, doubled by the external reference (e6 = 46).
double Board::FullScaleMv() {
    return kFullScaleMv[regs_["d2"] & 7] * (regs_["e6"] == 0x46 ? 2 : 1);
}

double Board::ValueMv(double t, double full) {
    double sum = 0;
    for (const Signal& s : o_.signal) sum += PartMv(s, t, full);
    return sum;
}

double Board::PartMv(const Signal& s, double t, double full) {
    switch (s.kind) {
        case Signal::Dc:
            return s.a;
        case Signal::Sine:
            return s.a * std::sin(2 * std::numbers::pi * s.b * t);
        case Signal::Ramp: {
            const double phase = std::fmod(t, s.b) / s.b;
            return -full + 2 * full * phase;
        }
        case Signal::Noise: {
            std::uniform_real_distribution<double> d(-s.a, s.a);
            return d(rng_);
        }
        case Signal::Step:
            return std::fmod(std::floor(t / s.c), 2.0) == 0 ? s.a : s.b;
    }
    return 0;
}

// The inverse of the driver's scaling, for the range and reference last written.
uint32_t Board::Encode(double mv) {
    const double q = mv / FullScaleMv() * 8388607.0;
    // Limited before it is rounded: a signal far outside the range would overflow a long, which
    // has 32 bits on Windows.
    if (regs_["d2"] & 8) return uint32_t(std::lround(std::clamp(q, 0.0, 16777215.0)));
    if (q >= 0) return 8388608u + uint32_t(std::lround(std::min(q, 8388607.0)));
    return 8388607u - uint32_t(std::lround(std::min(-q, 8388607.0)));
}

void Board::Stream() {
    // After a stall (nobody reading for long) start afresh instead of bursting.
    if (now_ - nextSample_ > 1000) nextSample_ = now_;
    while (streaming_ && now_ >= nextSample_) {
        nextSample_ += 1000.0 / o_.rate;
        const uint64_t n = sample_++;
        if (muted_) continue;
        const uint32_t code = Encode(ValueMv(double(n) / o_.rate, FullScaleMv()));
        std::string line =
            ConversionLine(code, o_.garbageEvery && n % o_.garbageEvery == o_.garbageEvery - 1);
        if (o_.silent || cut_) continue;
        if (out_.size() > kBacklog) {
            Trace("DROP");
            continue;
        }
        Queue(Wire(line));
    }
}

// One conversion line with its line end, traced as what a reader makes of it (TraceReading); a
// line without its end is traced with the line that joins it.
std::string Board::ConversionLine(uint32_t code, bool garbage) {
    const GarbageShape shape = o_.garbageShape;
    char hex[8];
    std::snprintf(hex, sizeof hex, garbage && shape == GarbageShape::Lower ? "%06x" : "%06X", code);
    std::string line = std::string(1, status_) + hex;
    if (garbage) {
        switch (shape) {
            case GarbageShape::Short:
                line = line.substr(0, 4);
                break;
            case GarbageShape::Nul:
                line[3] = '\0';
                break;
            case GarbageShape::NoLf:
                joined_ = line.substr(0, 4);
                Trace("PART \"" + Escape(joined_) + "\"");
                return joined_;
            case GarbageShape::Text:
                line = std::string(1, status_) + "xyz!?#";
                break;
            case GarbageShape::Long:
                line += std::string(40, '#');
                break;
            case GarbageShape::Lower:
                break;
        }
    }
    TraceReading(joined_ + line);
    joined_.clear();
    return line + "\r\n";
}

void Board::TraceReading(const std::string& line) {
    bool code = line.size() >= 7;
    for (size_t i = 1; code && i < 7; ++i) code = IsHex(line[i]);
    if (!code) {
        Trace("GARBAGE \"" + Escape(line) + "\"");
        return;
    }
    std::string digits = line.substr(1, 6);
    for (char& c : digits) c = char(std::toupper(static_cast<unsigned char>(c)));
    Trace("CODE " + digits + " " + line[0]);
}

}  // namespace boardsim
