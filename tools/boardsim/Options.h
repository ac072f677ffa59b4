#pragma once
// pirax-boardsim's command line: what the simulated board is asked to be.

#include <string>
#include <vector>

namespace boardsim {

extern const char* const kUsage;

// One part of the signal; the board adds the parts up.
struct Signal {
    enum Kind { Dc, Sine, Ramp, Noise, Step } kind = Dc;
    double a = 0;  // dc level, sine amplitude, noise half-width, step low level (mV)
    double b = 0;  // sine frequency (Hz), ramp period (s), step high level (mV)
    double c = 0;  // step hold time (s)
};

// "dc:MV", "sine:AMP:FREQ", "ramp[:PERIOD]", "noise:MV", "step:LOW:HIGH:HOLD" or a sum of them
// joined by '+'; false (parts unspecified) when the text is none of these.
bool ParseSignal(const std::string& text, std::vector<Signal>& parts);

enum class GarbageShape { Text, Short, Nul, NoLf, Long, Lower };

// Where a timed fault's seconds count from: the port's first opening or the stream's first start.
enum class CountFrom { Open, Stream };

struct Options {
    std::string link;
    double rate = 10;  // conversion lines per second
    std::vector<Signal> signal = {Signal{}};
    std::string start = "ma";
    std::string version = "BoardSim 1.0";  // the banner: --banner TEXT
    unsigned seed = 1;
    bool silent = false;
    unsigned garbageEvery = 0;  // 0: no garbage
    GarbageShape garbageShape = GarbageShape::Text;
    bool noPrompt = false;
    std::string latePromptCommand;  // empty: no late prompt
    double latePromptMs = 0;
    unsigned banner = 0;  // more lines after it: --banner-lines N
    bool keepStreaming = false;
    bool streamingAtOpen = false;
    double cutAfter = -1;  // seconds; negative: never
    double hangupAfter = -1;
    // --hangup-after counts from the first open, --hangup-in-stream from the stream's first start.
    CountFrom hangupFrom = CountFrom::Open;
    std::string hangupOn;  // empty: no hang-up on a command
    double powerOffAfter = -1, powerOffFor = 0;
    bool noBanner = false;  // no version line at an open or at power-on: silent until spoken to
    unsigned powerOffAtCommand = 0;  // 0: never; else off as the N-th command since the open comes
    double powerOffAtFor = 0;
    std::string refuse;  // empty: none; else this command is answered with 200 bytes, no prompt
    bool noLf = false;
    double muteAfter = -1, muteFor = 0;
    CountFrom muteFrom = CountFrom::Open;  // --mute: Open; --mute-in-stream: Stream
    // Answers the driver's wake-up reads ahead (--prompt-ahead): its banner ends with a prompt,
    // and the first wake-ups bring the prompts and line ends the reads after them look for.
    bool promptAhead = false;
    double burstMs = 0;  // 0: what the board sends goes out at once
    std::string trace;
    bool traceMonotonic = false;
};

struct ParseResult {
    enum Outcome { Run, Help, Version, Bad } outcome = Run;
    // For Bad: one line naming the option and its value, e.g. `--rate: bad value "abc"`,
    // `unknown option --frob`, `--rate: missing value`.
    std::string error;
};

// The arguments after the program's name, in order. --help and --version (without a value: with
// one it is the banner's older name) answer whatever else the line holds.
ParseResult ParseArgs(const std::vector<std::string>& args, Options& o);

}  // namespace boardsim
