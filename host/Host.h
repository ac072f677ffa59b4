#pragma once
// The host's core: block access and the commands, with no toolkit in it. Built for every
// platform; the plot (Plot.h) is an optional part. The CSV is Csv.h's, a recording's taking and
// stop Session.h's, its messages and summary Sinks.h's, the command line Cli.h's.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exchange/SMem.h"
#include "host/Csv.h"
#include "host/Feed.h"
#include "host/Session.h"
#include "host/Sinks.h"
#include "host/Trace.h"

namespace host {

constexpr int kExitUsage = 1;
constexpr int kExitBlock = 2;
constexpr int kExitFile = 3;
constexpr int kExitNoValue = 4;       // a recording that got no value at all
constexpr int kExitWrite = 5;         // the CSV could not be written during the recording
constexpr int kExitDriverGone = 6;    // the driver ended before a record's end
constexpr int kExitOutputClosed = 7;  // the reader of the CSV on standard output went away

// One line on stderr; returns the exit code.
int Fail(int code, const std::string& message);
int Usage(const std::string& message);

struct Options {
    std::string map, mutex;
    int instance = 0;     // -1: other names than an instance's
    std::string command;  // "" means the default recording
    std::vector<std::string> args;
};

// Values per second over the recording's own time span; 0 with fewer than two values.
double RecordingRate(const Recording& rec);

// Draws a recording into an image file; false with a reason on error.
using PlotWriter = bool (*)(const Recording& rec, const std::string& title, const std::string& path,
                            std::string& error);

struct RecordSettings {
    double seconds = 0;         // 0: no limit; else counted from the first value
    std::string csv, png;       // csv "-": standard output
    PlotWriter plot = nullptr;  // needed when png is set
    LiveFeed* feed = nullptr;   // a viewer's: the values and figures, and its request to stop
    bool statusLine = true;     // the status line on a terminal
    // The driver's end is how this recording ends (the default run, which the driver starts;
    // a view); else it is an end of its own (kExitDriverGone), apart from time up.
    bool driverEndIsNormal = true;
};

// How long a recording waits for its first value when the time asked is shorter: a driver
// started just before is still initialising its board (about 5 s).
constexpr double kFirstValueWait = 10.0;

// Opens the block as a host; a one-line reason when that is not possible.
std::optional<std::string> OpenBlock(const Options& o, TSharedMem& mem);

int Info(const Options& o, TSharedMem& mem);
int Mode(const Options& o, TSharedMem& mem, uint8_t code);
// Drains what earlier hosts left in the ring, acquires and takes the values of channel 0 until
// the time is up, a stop request (Ctrl-C, SIGINT, SIGTERM, console close) or the driver's block
// goes away, the CSV cannot be written or its reader has gone; then stops and waits until the
// driver has seen it. The CSV and the plot's file are refused before anything starts.
int Record(const Options& o, TSharedMem& mem, const RecordSettings& rs);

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
// The recorder's version: the project's.
const char* Version();
// A number of seconds above 0, nothing else.
bool ParseSeconds(const std::string& text, double& out);

}  // namespace host
