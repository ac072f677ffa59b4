// pirax-boardsim: the converter's interface board, simulated on a pseudo-terminal.
//
// The slave side is the "serial port" the driver opens. The board notices the open by watching
// the master: with no slave descriptor open the master reports a hang-up, and that report goes
// away once someone opens the slave. So the simulator opens and closes the slave once at start
// (to set it raw and to get into the "closed" state) and never holds it open itself.
// docs/board.md describes the protocol it speaks.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: pirax-boardsim [options]\n"
    "Simulates the converter's interface board on a pseudo-terminal. The first line printed is\n"
    "the slave path; open it as the serial port (for example PIRAX_COM9=<path> Pirax).\n"
    "\n"
    "  --link PATH          also make PATH a symbolic link to the slave (removed at exit)\n"
    "  --rate HZ            conversion lines per second while streaming (default 10)\n"
    "  --signal SIGNAL      dc:MV | sine:AMP_MV:FREQ_HZ | ramp[:PERIOD_S] | noise:MV |\n"
    "                       step:LOW_MV:HIGH_MV:HOLD_S (LOW and HIGH in turn, each held\n"
    "                       HOLD_S), or a sum of these joined by + (default dc:0); coded\n"
    "                       for the range and reference last set\n"
    "  --start TEXT         the start command (default ma); streaming starts as soon as the\n"
    "                       command line holds exactly this text\n"
    "  --version TEXT       the version line sent when the port is opened (default\n"
    "                       \"BoardSim 1.0\")\n"
    "  --seed N             seed of the noise signal (default 1)\n"
    "  --silent             never send anything (still reads and traces)\n"
    "  --garbage-every N    every N-th conversion line is garbled (see --garbage-shape)\n"
    "  --garbage-shape K    the shape of those lines: text (status and xyz!?#, the default),\n"
    "                       short (three hex digits), nul (a NUL among the digits), nolf (three\n"
    "                       digits and no line end, so the next line joins it), long (the\n"
    "                       code, then 40 more characters) and one that still carries its\n"
    "                       code: lower (the code in lower-case hex)\n"
    "  --no-prompt          never send the prompt '>'\n"
    "  --late-prompt T:MS   after the command T (without CR) the board is busy for MS ms: its\n"
    "                       prompt and everything after it come that much later\n"
    "  --banner N           N more lines after the version line\n"
    "  --keep-streaming     a close does not stop the stream (lines sent while the port is\n"
    "                       closed are lost)\n"
    "  --streaming-at-open  streaming from the start, as a board that a driver left streaming;\n"
    "                       a streaming board sends no version line when opened\n"
    "  --cut-after S        S seconds after the stream first started the cable is pulled:\n"
    "                       nothing more reaches either side, the line stays up\n"
    "  --hangup-after S     S seconds after the port was first opened, close the line and exit\n"
    "  --mute S:D           S seconds after the port was first opened, send nothing for D\n"
    "                       seconds (conversions of that time are lost), then go on\n"
    "  --trace FILE         log received bytes (escaped), sent texts and conversion codes\n"
    "                       with times in ms since start\n"
    "  --trace-monotonic    trace times in ms of the system's monotonic clock instead, to\n"
    "                       compare them with another program's\n"
    "  --help               this text\n";

volatile sig_atomic_t gStop = 0;
void OnSignal(int) {
    gStop = 1;
}

double NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

std::string Escape(const std::string& s) {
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

struct Signal {
    enum Kind { Dc, Sine, Ramp, Noise, Step } kind = Dc;
    double a = 0;  // dc level, sine amplitude, noise half-width, step low level (mV)
    double b = 0;  // sine frequency (Hz), ramp period (s), step high level (mV)
    double c = 0;  // step hold time (s)
};

bool ParseOneSignal(const std::string& text, Signal& s) {
    char* end = nullptr;
    auto number = [&end](const char* p, double& v) {
        v = std::strtod(p, &end);
        return end != p;
    };
    if (text.rfind("dc:", 0) == 0) {
        s.kind = Signal::Dc;
        return number(text.c_str() + 3, s.a) && *end == '\0';
    }
    if (text.rfind("noise:", 0) == 0) {
        s.kind = Signal::Noise;
        return number(text.c_str() + 6, s.a) && *end == '\0' && s.a >= 0;
    }
    if (text.rfind("sine:", 0) == 0) {
        s.kind = Signal::Sine;
        return number(text.c_str() + 5, s.a) && *end == ':' && number(end + 1, s.b) && *end == '\0';
    }
    if (text == "ramp") {
        s.kind = Signal::Ramp;
        s.b = 10;
        return true;
    }
    if (text.rfind("ramp:", 0) == 0) {
        s.kind = Signal::Ramp;
        return number(text.c_str() + 5, s.b) && *end == '\0' && s.b > 0;
    }
    if (text.rfind("step:", 0) == 0) {
        s.kind = Signal::Step;
        return number(text.c_str() + 5, s.a) && *end == ':' && number(end + 1, s.b) &&
               *end == ':' && number(end + 1, s.c) && *end == '\0' && s.c > 0;
    }
    return false;
}

// Parts joined by '+'; a '+' inside a number (1e+3) is followed by a digit, never a letter.
bool ParseSignal(const std::string& text, std::vector<Signal>& parts) {
    parts.clear();
    size_t from = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !(text[i] == '+' && i + 1 < text.size() &&
                                 std::isalpha(static_cast<unsigned char>(text[i + 1]))))
            continue;
        Signal s;
        if (!ParseOneSignal(text.substr(from, i - from), s)) return false;
        parts.push_back(s);
        from = i + 1;
    }
    return true;
}

struct Options {
    std::string link;
    double rate = 10;
    std::vector<Signal> signal = {Signal{}};
    std::string start = "ma";
    std::string version = "BoardSim 1.0";
    unsigned seed = 1;
    bool silent = false;
    unsigned garbageEvery = 0;
    std::string garbageShape = "text";
    bool noPrompt = false;
    std::string latePromptCommand;
    double latePromptMs = 0;
    unsigned banner = 0;
    bool keepStreaming = false;
    bool streamingAtOpen = false;
    double cutAfter = -1;
    double hangupAfter = -1;
    double muteAfter = -1, muteFor = 0;
    std::string trace;
    bool traceMonotonic = false;
};

bool ParseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        char* end = nullptr;
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--link") {
            if (!value(o.link)) return false;
        } else if (a == "--rate") {
            if (!value(v)) return false;
            o.rate = std::strtod(v.c_str(), &end);
            if (*end || !(o.rate > 0 && o.rate <= 10000)) return false;
        } else if (a == "--signal") {
            if (!value(v) || !ParseSignal(v, o.signal)) return false;
        } else if (a == "--start") {
            if (!value(o.start) || o.start.empty()) return false;
        } else if (a == "--version") {
            if (!value(o.version)) return false;
        } else if (a == "--seed") {
            if (!value(v)) return false;
            o.seed = unsigned(std::strtoul(v.c_str(), &end, 10));
            if (*end) return false;
        } else if (a == "--silent") {
            o.silent = true;
        } else if (a == "--garbage-every") {
            if (!value(v)) return false;
            o.garbageEvery = unsigned(std::strtoul(v.c_str(), &end, 10));
            if (*end || o.garbageEvery == 0) return false;
        } else if (a == "--garbage-shape") {
            if (!value(o.garbageShape)) return false;
            static const char* const kShapes[] = {"text", "short", "nul", "nolf", "long", "lower"};
            if (std::find(std::begin(kShapes), std::end(kShapes), o.garbageShape) ==
                std::end(kShapes))
                return false;
        } else if (a == "--no-prompt") {
            o.noPrompt = true;
        } else if (a == "--late-prompt") {
            if (!value(v)) return false;
            const size_t colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0) return false;
            o.latePromptCommand = v.substr(0, colon);
            o.latePromptMs = std::strtod(v.c_str() + colon + 1, &end);
            if (*end || !(o.latePromptMs >= 0)) return false;
        } else if (a == "--banner") {
            if (!value(v)) return false;
            o.banner = unsigned(std::strtoul(v.c_str(), &end, 10));
            if (*end) return false;
        } else if (a == "--keep-streaming") {
            o.keepStreaming = true;
        } else if (a == "--streaming-at-open") {
            o.streamingAtOpen = true;
        } else if (a == "--cut-after") {
            if (!value(v)) return false;
            o.cutAfter = std::strtod(v.c_str(), &end);
            if (*end || !(o.cutAfter >= 0)) return false;
        } else if (a == "--hangup-after") {
            if (!value(v)) return false;
            o.hangupAfter = std::strtod(v.c_str(), &end);
            if (*end || o.hangupAfter < 0) return false;
        } else if (a == "--mute") {
            if (!value(v)) return false;
            o.muteAfter = std::strtod(v.c_str(), &end);
            if (*end != ':' || o.muteAfter < 0) return false;
            o.muteFor = std::strtod(end + 1, &end);
            if (*end || !(o.muteFor > 0)) return false;
        } else if (a == "--trace") {
            if (!value(o.trace)) return false;
        } else if (a == "--trace-monotonic") {
            o.traceMonotonic = true;
        } else {
            std::fprintf(stderr, "pirax-boardsim: unknown option %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

constexpr double kFullScaleMv[8] = {10, 20, 40, 80, 160, 320, 640, 1280};
// The registers "w" lists, one line each.
constexpr const char* kListed[7] = {"d1", "d2", "d3", "d4", "e5", "e6", "e7"};

class Board {
  public:
    Board(const Options& o, int master, std::string slave, std::FILE* trace)
        : o_(o),
          master_(master),
          slave_(std::move(slave)),
          trace_(trace),
          rng_(o.seed),
          t0_(o.traceMonotonic ? 0 : NowMs()) {
        for (const char* r : kListed) regs_[r] = 0;
        regs_["d2"] = 0x86;
        if (o.streamingAtOpen) StartStream();
    }

    // One pass of the main loop; false when the board is done (hang-up).
    bool Step() {
        const double now = NowMs();
        if (hangupAt_ && now >= *hangupAt_) {
            Trace("HANGUP");
            return false;
        }
        pollfd p{master_, short(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
        const int r = poll(&p, 1, PollTimeout(now));
        if (r < 0) return true;  // EINTR: the caller checks the stop flag
        if (r > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) {
            if (open_) Closed();
            // The hang-up state reports at once: look again a little later.
            timespec ts{0, 20 * 1000000L};
            nanosleep(&ts, nullptr);
            return true;
        }
        if (!open_) Opened();
        if (cutAt_ && !cut_ && NowMs() >= *cutAt_) {
            cut_ = true;
            out_.clear();
            Trace("CUT");
        }
        Mute(NowMs());
        if (p.revents & POLLIN) Receive();
        if (versionAt_ && NowMs() >= *versionAt_) {
            versionAt_.reset();
            Send(o_.version + "\r\n");
            for (unsigned i = 1; i <= o_.banner; ++i) {
                char buf[96];
                std::snprintf(buf, sizeof buf,
                              "Banner line %u of %u: interface board, AD7712, 57600 8N1\r\n", i,
                              o_.banner);
                Send(buf);
            }
        }
        if (streaming_) Stream();
        Flush();
        return true;
    }

  private:
    int PollTimeout(double now) const {
        double until = now + (open_ ? 100 : 20);
        if (versionAt_) until = std::min(until, *versionAt_);
        if (streaming_) until = std::min(until, nextSample_);
        if (hangupAt_) until = std::min(until, *hangupAt_);
        if (cutAt_ && !cut_) until = std::min(until, *cutAt_);
        if (!out_.empty() && busyUntil_ > now) until = std::min(until, busyUntil_);
        if (muteAt_) {
            const double end = *muteAt_ + o_.muteFor * 1000;
            if (now < *muteAt_) until = std::min(until, *muteAt_);
            if (now < end) until = std::min(until, end);
        }
        const double ms = until - now;
        return ms <= 0 ? 0 : int(std::ceil(ms));
    }

    void Trace(const std::string& text) {
        if (!trace_) return;
        std::fprintf(trace_, "%.3f %s\n", NowMs() - t0_, text.c_str());
        std::fflush(trace_);
    }

    void Opened() {
        open_ = true;
        Trace(streaming_ ? "OPEN streaming" : "OPEN");
        // Give the driver a moment to set the line up; it reads the version within 1.8 s. A
        // board in the middle of a stream has no banner to print.
        if (!streaming_) versionAt_ = NowMs() + 100;
        if (!hangupAt_ && o_.hangupAfter >= 0 && !hangupArmed_) {
            hangupArmed_ = true;
            hangupAt_ = NowMs() + o_.hangupAfter * 1000;
        }
        if (o_.muteAfter >= 0 && !muteAt_) muteAt_ = NowMs() + o_.muteAfter * 1000;
    }

    // A board that hangs without hanging up: nothing goes out for a while.
    void Mute(double now) {
        if (!muteAt_) return;
        const bool on = now >= *muteAt_ && now < *muteAt_ + o_.muteFor * 1000;
        if (on == muted_) return;
        muted_ = on;
        if (on) out_.clear();
        Trace(on ? "MUTE on" : "MUTE off");
    }

    void Closed() {
        open_ = false;
        Trace("CLOSE");
        if (streaming_ && !o_.keepStreaming) {
            Trace("STREAM off");
            streaming_ = false;
        }
        versionAt_.reset();
        line_.clear();
        out_.clear();
        // What the last user left unread stays in the slave's input queue across a close; a
        // board that was switched off would not replay it. Drop it through a short open.
        const int s = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (s >= 0) {
            tcflush(s, TCIOFLUSH);
            close(s);
        }
    }

    void Receive() {
        char buf[256];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return;  // EIO while the slave closes: the next poll shows the hang-up
        const std::string bytes(buf, size_t(n));
        if (cut_) {  // the cable is out: the board never sees them
            Trace("LOST \"" + Escape(bytes) + "\"");
            return;
        }
        Trace("RX \"" + Escape(bytes) + "\"");
        for (char c : bytes) Byte(c);
    }

    void Byte(char c) {
        if (streaming_) {
            // While streaming every byte is a command of its own.
            if (c == ' ') {
                streaming_ = false;
                Trace("STREAM off");
                Prompt();
            } else if (c == 'X' || c == 'x') {
                SetInput(c == 'X');
            }
            return;  // CR, LF and the other letters change nothing
        }
        if (c == ' ' && line_.empty()) {  // the wake-up
            Prompt();
            return;
        }
        if (c == '\n') return;
        if (c == '\r') {
            Execute(line_);
            line_.clear();
            return;
        }
        line_ += c;
        if (line_ == o_.start) {
            line_.clear();
            StartStream();
        } else if (line_.size() > 64) {
            line_.clear();
            Reply("?\r\n");
        }
    }

    void Execute(const std::string& cmd) {
        if (!o_.latePromptCommand.empty() && cmd == o_.latePromptCommand) {
            busyUntil_ = NowMs() + o_.latePromptMs;
            Trace("BUSY " + std::to_string(int(o_.latePromptMs)));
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
            Reply("?");
            Prompt();
        }
    }

    void SetInput(bool on) {
        status_ = on ? 'T' : 'F';
        Trace(std::string("INPUT ") + (on ? "on" : "off"));
    }

    void StartStream() {
        streaming_ = true;
        sample_ = 0;
        nextSample_ = NowMs() + 1000.0 / o_.rate;
        Trace("STREAM on");
        if (!cutAt_ && o_.cutAfter >= 0) cutAt_ = NowMs() + o_.cutAfter * 1000;
    }

    // Prompt after a command; after the listing it follows the last line directly.
    void Prompt(bool newline = true) {
        if (o_.noPrompt) return;
        Send(newline ? "\r\n>" : ">");
    }
    void Reply(const std::string& text) { Send(text); }

    void Send(const std::string& text) {
        if (o_.silent || cut_ || muted_) return;
        Trace("TX \"" + Escape(text) + "\"");
        out_ += text;
    }

    double ValueMv(double t, double full) {
        double sum = 0;
        for (const Signal& s : o_.signal) sum += PartMv(s, t, full);
        return sum;
    }

    double PartMv(const Signal& s, double t, double full) {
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
    uint32_t Encode(double mv) {
        const unsigned d2 = regs_["d2"];
        double full = kFullScaleMv[d2 & 7];
        if (regs_["e6"] == 0x46) full *= 2;
        const double q = mv / full * 8388607.0;
        if (d2 & 8) return uint32_t(std::clamp(std::lround(q), 0L, 16777215L));
        if (q >= 0) return 8388608u + uint32_t(std::min(std::lround(q), 8388607L));
        return 8388607u - uint32_t(std::min(std::lround(-q), 8388607L));
    }

    void Stream() {
        const double now = NowMs();
        // After a stall (nobody reading for long) start afresh instead of bursting.
        if (now - nextSample_ > 1000) nextSample_ = now;
        while (streaming_ && now >= nextSample_) {
            nextSample_ += 1000.0 / o_.rate;
            const uint64_t n = sample_++;
            if (muted_) continue;
            const double full = kFullScaleMv[regs_["d2"] & 7] * (regs_["e6"] == 0x46 ? 2 : 1);
            const uint32_t code = Encode(ValueMv(double(n) / o_.rate, full));
            std::string line =
                ConversionLine(code, o_.garbageEvery && n % o_.garbageEvery == o_.garbageEvery - 1);
            if (o_.silent || cut_) continue;
            if (out_.size() > 4096) {  // nobody reads: the line is lost, as on a real port
                Trace("DROP");
                continue;
            }
            out_ += line;
        }
    }

    // One conversion line with its line end, traced as what a reader makes of it: CODE when it
    // carries the code, GARBAGE when it carries none (a line without its end is traced with the
    // line that joins it).
    std::string ConversionLine(uint32_t code, bool garbage) {
        char hex[8];
        std::snprintf(hex, sizeof hex, garbage && o_.garbageShape == "lower" ? "%06x" : "%06X",
                      code);
        std::string line = std::string(1, status_) + hex;
        const std::string& shape = o_.garbageShape;
        if (garbage && shape != "lower") {
            if (shape == "short") line = line.substr(0, 4);
            if (shape == "nul") line[3] = '\0';
            if (shape == "nolf") {
                joined_ = line.substr(0, 4);
                Trace("PART \"" + Escape(joined_) + "\"");
                return joined_;
            }
            if (shape == "text") line = std::string(1, status_) + "xyz!?#";
            if (shape == "long") line += std::string(40, '#');
            Trace("GARBAGE \"" + Escape(line) + "\"");
            return line + "\r\n";
        }
        if (!joined_.empty()) {
            Trace("GARBAGE \"" + Escape(joined_ + line) + "\"");
            joined_.clear();
        } else {
            char upper[8];
            std::snprintf(upper, sizeof upper, "%06X", code);
            Trace(std::string("CODE ") + upper + " " + status_);
        }
        return line + "\r\n";
    }

    void Flush() {
        if (NowMs() < busyUntil_) return;  // busy with a command: nothing goes out yet
        while (!out_.empty()) {
            const ssize_t n = write(master_, out_.data(), out_.size());
            if (n <= 0) return;  // full (EAGAIN) or closing: try again on the next pass
            out_.erase(0, size_t(n));
        }
    }

    const Options& o_;
    int master_;
    std::string slave_;
    std::FILE* trace_;
    std::mt19937 rng_;
    double t0_;
    bool open_ = false;
    bool streaming_ = false;
    bool hangupArmed_ = false;
    bool muted_ = false;
    std::optional<double> muteAt_;
    std::optional<double> versionAt_;
    std::optional<double> hangupAt_;
    std::optional<double> cutAt_;
    bool cut_ = false;
    double busyUntil_ = 0;
    std::string joined_;  // a line sent without its end, which the next line joins
    double nextSample_ = 0;
    uint64_t sample_ = 0;
    char status_ = 'F';
    std::string line_;
    std::string out_;
    std::map<std::string, unsigned> regs_;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pirax-boardsim: pseudo-terminal");
        return 1;
    }
    const char* name = ptsname(master);
    if (!name) {
        std::perror("pirax-boardsim: ptsname");
        return 1;
    }
    const std::string slave = name;

    // Raw line from the start, so that nothing the board sends before the driver has set the
    // line up is echoed or translated. Opening and closing the slave also puts the master into
    // its "no one has the slave open" state, which is how an open is noticed.
    const int s = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        std::perror("pirax-boardsim: slave");
        return 1;
    }
    termios tio{};
    tcgetattr(s, &tio);
    cfmakeraw(&tio);
    cfsetispeed(&tio, B57600);
    cfsetospeed(&tio, B57600);
    tcsetattr(s, TCSANOW, &tio);
    close(s);

    std::FILE* trace = nullptr;
    if (!o.trace.empty()) {
        trace = std::fopen(o.trace.c_str(), "w");
        if (!trace) {
            std::perror("pirax-boardsim: trace file");
            return 1;
        }
    }
    if (!o.link.empty()) {
        struct stat st {};
        if (lstat(o.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(o.link.c_str());
        if (symlink(slave.c_str(), o.link.c_str()) != 0) {
            std::perror("pirax-boardsim: --link");
            return 1;
        }
    }

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    std::printf("%s\n", slave.c_str());
    std::fflush(stdout);

    {
        Board board(o, master, slave, trace);
        while (!gStop && board.Step()) {
        }
    }

    close(master);
    if (!o.link.empty()) unlink(o.link.c_str());
    if (trace) std::fclose(trace);
    return 0;
}
