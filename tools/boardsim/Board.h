#pragma once
// The simulated interface board's side of the line: its command mode, the stream of conversion
// lines and the faults it can be asked to show. It knows no port and no clock: the caller feeds
// it the bytes that came, the current time in ms (any steady origin) and the port's opens and
// closes, and takes from it the bytes to send and the time it next wants to be woken.
// docs/board.md describes the protocol.

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "tools/boardsim/Options.h"

namespace boardsim {

// Escapes a text for the trace: \r \n \t \" \\ and \xHH for other bytes outside printable ASCII.
std::string Escape(std::string_view s);

class Board {
  public:
    // One trace event ("OPEN", "RX \"w\\r\"", "CODE 800000 F", ...) at the time given with the
    // call that caused it.
    using TraceSink = std::function<void(double nowMs, const std::string& event)>;

    // o must outlive the board. A board with --streaming-at-open streams from nowMs.
    Board(const Options& o, double nowMs, TraceSink trace = {});

    bool IsOpen() const { return open_; }
    bool IsStreaming() const { return streaming_; }
    // The status character of the conversion lines: 'T' while the input is on, else 'F'.
    char Status() const { return status_; }

    // The port was opened / closed by the other side.
    void Opened(double nowMs);
    void Closed(double nowMs);
    // True once the line is to be hung up for good (--hangup-after); traces HANGUP once.
    bool HangUp(double nowMs);

    // Bytes that came over the line; call Advance(nowMs) after it.
    void Received(std::string_view bytes, double nowMs);
    // Runs the board's timers up to nowMs: the cut, the mute, the version line, the stream.
    // Nothing happens while the port is closed: a stream kept across a close catches up at the
    // next open (the lines it missed come at once), or starts afresh when over a second behind.
    void Advance(double nowMs);

    // What is ready to go out at nowMs (nothing while the board is busy with a command; with
    // --burst what has crossed the line by the last hand-over); Consumed(n) once n of those
    // bytes are sent.
    std::string_view Output(double nowMs) const;
    void Consumed(size_t n);

    // When the board next has something to do (a timer, a conversion, the end of a busy
    // stretch); infinity when nothing is due until bytes come or the port opens.
    // Only the hang-up is due while the port is closed.
    double NextWake(double nowMs) const;

  private:
    void Trace(const std::string& text);
    void ArmHangUp();
    void ArmMute();
    void Cut();
    void Mute();
    void Power();
    void Byte(char c);
    void Execute(const std::string& cmd);
    void SetInput(bool on);
    void StartStream();
    void Prompt(bool newline = true);
    // A space that wakes the board: on an empty command line, or one that stops the stream.
    void Wake();
    // Whether --prompt-ahead applies: not where banner lines or lines without LF would take the
    // driver's reads instead, nor without prompts.
    bool PromptsAhead() const;
    void Send(const std::string& text);
    // Every byte that goes out passes here; with --burst each gets the time it is handed on.
    void Queue(const std::string& bytes);
    void ClearOutput();
    // The bytes of a text as they go on the wire (--no-lf drops the LFs).
    std::string Wire(std::string text) const;
    double FullScaleMv();
    double ValueMv(double t, double full);
    double PartMv(const Signal& s, double t, double full);
    uint32_t Encode(double mv);
    void Stream();
    std::string ConversionLine(uint32_t code, bool garbage);
    // What a reader makes of a conversion line: CODE when its characters 2 to 7 are six hex
    // digits (whatever follows), else GARBAGE.
    void TraceReading(const std::string& line);

    const Options& o_;
    TraceSink trace_;
    std::mt19937 rng_;
    double now_ = 0;  // the time of the call being handled
    bool open_ = false;
    bool streaming_ = false;
    bool hangupArmed_ = false;
    bool hungUp_ = false;
    bool muted_ = false;
    std::optional<double> muteAt_;
    std::optional<double> versionAt_;
    std::optional<double> hangupAt_;
    std::optional<double> cutAt_;
    bool cut_ = false;
    std::optional<double> powerOffAt_;
    double powerOffFor_ = 0;  // seconds, of the power failure that powerOffAt_ starts
    unsigned commands_ = 0;   // commands ended by CR since the port was opened
    unsigned wakes_ = 0;      // wake-ups since the open, the power-on or the last command
    bool off_ = false;
    double busyUntil_ = 0;
    std::string joined_;  // a line sent without its end, which the next line joins
    double nextSample_ = 0;
    uint64_t sample_ = 0;
    char status_ = 'F';
    std::string line_;
    std::string out_;
    // --burst: when each byte of out_ is handed on, and when the line is free for the next.
    std::deque<double> handOver_;
    double wireFree_ = 0;
    std::map<std::string, unsigned> regs_;
};

}  // namespace boardsim
