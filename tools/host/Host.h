#pragma once
// The host's core: block access, the commands and the CSV, with no toolkit in it. Built for every
// platform; the plot (Plot.h) is an optional part.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Feed.h"
#include "SMem.h"

namespace host {

constexpr int kExitUsage = 1;
constexpr int kExitBlock = 2;
constexpr int kExitFile = 3;

// One line on stderr; returns the exit code.
int Fail(int code, const std::string& message);
int Usage(const std::string& message);

struct Options {
    std::string map, mutex;
    std::string command;  // "" means the default recording
    std::vector<std::string> args;
};

// A recorded signal: host time in s and value in mV, one pair per value taken.
struct Recording {
    std::vector<double> Time;
    std::vector<double> Value;
};

// Values per second over the recording's own time span; 0 with fewer than two values.
double RecordingRate(const Recording& rec);

// Reads a CSV as the host writes it (sample,time_s,value_mV). False with a reason on error.
bool ReadCsv(const std::string& path, Recording& rec, std::string& error);

// Draws a recording into an image file; false with a reason on error.
using PlotWriter = bool (*)(const Recording& rec, const std::string& title, const std::string& path,
                            std::string& error);

struct RecordSettings {
    double seconds = 0;  // 0: no limit
    std::string csv, png;
    PlotWriter plot = nullptr;  // needed when png is set
    LiveFeed* feed = nullptr;   // a viewer's: the values and figures, and its request to stop
    bool statusLine = true;     // the status line on a terminal
};

// Opens the block as a host; a one-line reason when that is not possible.
std::optional<std::string> OpenBlock(const Options& o, TSharedMem& mem);

int Info(const Options& o, TSharedMem& mem);
// stop, acquire or a command letter; nothing for anything else.
std::optional<uint8_t> ModeCode(const std::string& word);
int Mode(const Options& o, TSharedMem& mem, uint8_t code);
// Acquires and takes the values of channel 0 until the time is up, a stop request (Ctrl-C,
// SIGINT, SIGTERM, console close) or the driver's block goes away; then stops.
int Record(const Options& o, TSharedMem& mem, const RecordSettings& rs);

// "pirax-YYYYMMDD-HHMMSS" in local time: the default recording's file stem.
std::string TimeStampName();
std::string Absolute(const std::string& path);
std::string PlotTitle(size_t count, double rate);
// A number of seconds above 0, nothing else.
bool ParseSeconds(const std::string& text, double& out);

}  // namespace host
