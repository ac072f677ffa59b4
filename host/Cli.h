#pragma once
// pirax-host's command line: the command, its options in any order, and the options every
// command takes (--instance, --names, --help, --version), before or after the command.
#include <cstdint>
#include <string>
#include <vector>

#include "host/Host.h"

namespace host {

// What this build can do: a build without Qt or GDI draws no plot and opens no view.
struct Capabilities {
    const char* noPlot = nullptr;  // the reason, or null when it plots
    const char* noView = nullptr;
};

struct CommandLine {
    enum Action { Run, Help, Version, Bad } action = Run;
    // "" (the default run), "record", "view", "mode", "info" or "plot"; for Help the command
    // whose help is asked ("" the program's).
    std::string command;
    // For Bad: one line naming what is wrong and pointing to --help.
    std::string error;
    Options o;             // the block's names and the instance
    bool names = false;    // --names was given
    double seconds = 0;    // record --seconds
    std::string csv, png;  // record/view --csv, record --plot
    double secondsShown = 10;
    uint8_t mode = 0;              // mode's code
    std::string plotCsv, plotPng;  // plot's files
};

// The arguments after the program's name.
CommandLine ParseCommandLine(const std::vector<std::string>& args, const Capabilities& caps);

// The program's help, or one command's; a build without the plot or the view says so.
std::string HelpText(const std::string& command, const Capabilities& caps);
std::string VersionText();

}  // namespace host
