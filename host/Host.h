#pragma once
// The host's core: block access, the commands and the CSV, with no toolkit in it. Built for every
// platform; the plot (Plot.h) is an optional part.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exchange/SMem.h"
#include "host/Feed.h"
#include "host/Trace.h"

namespace host {

constexpr int kExitUsage = 1;
constexpr int kExitBlock = 2;
constexpr int kExitFile = 3;
constexpr int kExitNoValue = 4;  // a recording that got no value at all

// One line on stderr; returns the exit code.
int Fail(int code, const std::string& message);
int Usage(const std::string& message);

struct Options {
    std::string map, mutex;
    int instance = 0;     // -1: other names than an instance's
    std::string command;  // "" means the default recording
    std::vector<std::string> args;
};

// A recorded signal: time in s and value in mV, and each value's flag.
struct Recording {
    std::vector<double> Time;
    std::vector<double> Value;
    std::vector<trace::Flag> Flag;
};

// Values per second over the recording's own time span; 0 with fewer than two values.
double RecordingRate(const Recording& rec);

// Reads a CSV as the host writes it (a comment line, then sample,time_s,value_mV,flag), or of
// the older form without the comment and the flag, whose flags it works out from the values.
// False with a reason on error.
bool ReadCsv(const std::string& path, Recording& rec, std::string& error);

// Draws a recording into an image file; false with a reason on error.
using PlotWriter = bool (*)(const Recording& rec, const std::string& title, const std::string& path,
                            std::string& error);

struct RecordSettings {
    double seconds = 0;         // 0: no limit; else counted from the first value
    std::string csv, png;       // csv "-": standard output
    PlotWriter plot = nullptr;  // needed when png is set
    LiveFeed* feed = nullptr;   // a viewer's: the values and figures, and its request to stop
    bool statusLine = true;     // the status line on a terminal
};

// How long a recording waits for its first value when the time asked is shorter: a driver
// started just before is still initialising its board (about 5 s).
constexpr double kFirstValueWait = 10.0;

// Opens the block as a host; a one-line reason when that is not possible.
std::optional<std::string> OpenBlock(const Options& o, TSharedMem& mem);

int Info(const Options& o, TSharedMem& mem);
// stop, acquire or a command letter; nothing for anything else.
std::optional<uint8_t> ModeCode(const std::string& word);
int Mode(const Options& o, TSharedMem& mem, uint8_t code);
// Drains what earlier hosts left in the ring, acquires and takes the values of channel 0 until
// the time is up, a stop request (Ctrl-C, SIGINT, SIGTERM, console close) or the driver's block
// goes away; then stops and waits until the driver has seen it.
int Record(const Options& o, TSharedMem& mem, const RecordSettings& rs);

// The mode byte is one mailbox: a board command (3..18) stays there until the driver's next pass
// takes it and writes its run state back. Waits up to `limit` for the byte to hold no command;
// false when one is still there.
bool WaitForMailbox(TSharedMem& mem, std::chrono::milliseconds limit);

// Why a recording got no value, from what the block showed at its end.
struct NoValueFacts {
    bool driverGone = false;  // the block went away
    int mode = 2;             // the mode byte at the end (we wrote 2)
    uint64_t othersTook = 0;  // values another host took meanwhile
};
std::string NoValueReason(const NoValueFacts& facts);

// "pirax-YYYYMMDD-HHMMSS" in local time: a recording's default file stem.
std::string TimeStampName();
// Local time as ISO 8601 with milliseconds and the offset: 2026-12-22T09:30:00.123+01:00.
std::string IsoLocalTime(std::chrono::system_clock::time_point t);
// The CSV's first line.
std::string CsvComment(const Options& o, const std::string& signature,
                       std::chrono::system_clock::time_point started);
std::string Absolute(const std::string& path);
std::string PlotTitle(size_t count, double rate);
// A number of seconds above 0, nothing else.
bool ParseSeconds(const std::string& text, double& out);

}  // namespace host
