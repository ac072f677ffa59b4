// pirax-host: a host program for the driver's shared block. It shows the header, sets the mode
// byte and records the values of channel 0 (CSV, and a plot where the build draws one).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/Cli.h"
#include "host/Host.h"
#include "host/OutputFolder.h"
#include "host/Plot.h"
#include "host/View.h"
#include "platform/Console.h"

using namespace host;

namespace {

// A file stem of the time that names no file yet (two recordings within a second).
std::string NewStem(bool withPng) {
    const std::string base = DefaultOutputFolder() + TimeStampName();
    std::string stem = base;
    for (int n = 2; std::filesystem::exists(stem + ".csv") ||
                    (withPng && std::filesystem::exists(stem + ".png"));
         ++n)
        stem = base + "-" + std::to_string(n);
    return stem;
}

int PlotCsv(const std::string& csvPath, const std::string& png) {
    Recording rec;
    std::string error;
    std::vector<std::string> warnings;
    const bool read = ReadCsv(csvPath, rec, error, warnings);
    for (const std::string& w : warnings)
        std::fprintf(stderr, "pirax-host: warning: %s\n", w.c_str());
    if (!read) return Fail(kExitFile, error);
    if (!kPlotWriter(rec, PlotTitle(rec.Time.size(), RecordingRate(rec)), png, error))
        return Fail(kExitFile, error);
    std::printf("plot: %s (%zu values)\n", Absolute(png).c_str(), rec.Time.size());
    return 0;
}

// The recording's settings from the command line; the view's when there is to be a window.
RecordSettings Settings(const CommandLine& line, std::optional<ViewSettings>& view) {
    RecordSettings rs;
    rs.plot = kPlotWriter;
    rs.seconds = line.seconds;
    rs.csv = line.csv;
    rs.png = line.png;
    if (line.command.empty()) {
        // How the driver starts its host: it records until the driver ends.
        const std::string stem = NewStem(kPlotWriter != nullptr);
        rs.csv = stem + ".csv";
        if (kPlotWriter) rs.png = stem + ".png";
        const char* noView = std::getenv("PIRAX_NO_VIEW");
        if (kViewRunner && ViewerHasScreen() && !(noView && *noView)) {
            view.emplace();
            view->Title = "pirax-host: recording " + line.o.map + " into " + rs.csv;
            view->CloseAtEnd = true;
        }
    } else if (line.command == "view") {
        view.emplace();
        view->SecondsShown = line.secondsShown;
        view->Title = "pirax-host: " + line.o.map;
        rs.statusLine = false;
    } else if (line.command == "record") {
        if (rs.csv.empty()) rs.csv = NewStem(false) + ".csv";
        // With a time asked, a driver that ends before it is up cut the recording short.
        rs.driverEndIsNormal = rs.seconds == 0;
    }
    return rs;
}

}  // namespace

int main(int argc, char** argv) {
    platform::UseParentConsole();
    platform::FailWritesToClosedPipes();
    const Capabilities caps{kPlotWriter ? nullptr : kNoPlotReason,
                            kViewRunner ? nullptr : kNoViewReason};
    const CommandLine line = ParseCommandLine({argv + 1, argv + argc}, caps);
    switch (line.action) {
        case CommandLine::Help:
            std::fputs(HelpText(line.command, caps).c_str(), stdout);
            return 0;
        case CommandLine::Version:
            std::fputs(VersionText().c_str(), stdout);
            return 0;
        case CommandLine::Bad:
            return Fail(kExitUsage, line.error);
        case CommandLine::Run:
            break;
    }
    const Options& o = line.o;
    if (line.command == "plot") return PlotCsv(line.plotCsv, line.plotPng);
    if (line.command == "view") {
        const char* qpa = std::getenv("QT_QPA_PLATFORM");
        if (!ViewerHasScreen() && !(qpa && *qpa))
            return Usage("view needs a display (DISPLAY and WAYLAND_DISPLAY are unset)");
    }
    std::optional<ViewSettings> view;
    const RecordSettings rs = Settings(line, view);

    const TSharedNames shared{o.map.c_str(), o.mutex.c_str(), ""};
    TSharedMem mem(shared, TSharedMem::OpenExisting{});
    if (auto why = OpenBlock(o, mem)) return Fail(kExitBlock, *why);

    if (line.command == "info") return Info(o, mem);
    if (line.command == "mode") return Mode(o, mem, line.mode);
    if (view) {
        auto rc = kViewRunner(mem, *view, [&](LiveFeed& feed) {
            RecordSettings withFeed = rs;
            withFeed.feed = &feed;
            return Record(o, mem, withFeed);
        });
        if (rc) return *rc;
        if (line.command == "view") return Usage("view cannot open the display");
        std::fprintf(stderr,
                     "pirax-host: no display could be opened, recording without the view\n");
    }
    return Record(o, mem, rs);
}
