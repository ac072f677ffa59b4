// pirax-host: a host program for the driver's shared block. It shows the header, sets the mode
// byte and records the values of channel 0 (CSV, and a plot where the build draws one).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/Host.h"
#include "host/Plot.h"
#include "host/View.h"
#include "platform/Console.h"

using namespace host;

namespace {

constexpr const char* kUsage = R"(Usage: pirax-host [--instance 0|1] [--names MAP MUTEX] [COMMAND]

A host program for the Pirax driver's shared block (instance 0: Pirax, 1: Pirax_1).

Commands:
  info                     print the block's header: signature, version, attach count,
                           mode bytes, ring counts, input word; and how many drivers and
                           hosts use the block now
  record [--seconds S] [--csv FILE|-] [--plot FILE.png]
                           drop what earlier hosts left in the ring, set the mode byte to 2
                           (acquire), take the values of channel 0 every 5 ms into FILE
                           (default pirax-YYYYMMDD-HHMMSS.csv in the current folder; - is
                           standard output, the messages then go to standard error) and
                           draw them into FILE.png; ends S seconds after the first value
                           (waiting up to 10 s for it while the driver initialises), on
                           SIGINT/SIGTERM or when the driver's block goes away; then sets the
                           mode byte to 1 (stop), takes what comes until the driver has seen
                           it and prints a summary; on a terminal it rewrites a status line
                           once a second (elapsed, values, values/s, last value)
  mode stop|acquire|LETTER write the mode byte of channel 0: stop 1, acquire 2, or a board
                           command letter X x Y y W w Z z S s T t U u V v (codes 3..18); it
                           waits until the driver has taken a command written before, and
                           after a stop until the driver has seen it
  view [--seconds-shown S] [--csv FILE|-] [--instance 0|1]
                           a window that sets the mode byte to 2, takes the values as record
                           does (into FILE too) and draws the last S seconds (default 10),
                           with a status line and buttons for the mode byte; it stays when
                           the driver's block goes away; closing it sets the mode byte to 1
  plot CSV PNG             draw a recorded CSV into a PNG (also CSVs of the older form
                           sample,time_s,value_mV)
  (none)                   record into pirax-YYYYMMDD-HHMMSS.csv and .png in the current
                           folder until the driver's block goes away or SIGINT/SIGTERM
                           (how the driver starts its host); with a display it shows the
                           view window while it records, unless PIRAX_NO_VIEW is set

Options:
  --instance 0|1           which driver's block (default 0)
  --names MAP MUTEX        other object names than the instance's (tests, other builds)
  --help                   this text

The CSV: a comment line (# pirax-host VERSION block MAP instance N signature "..." started
TIME), then sample,time_s,value_mV,flag; flag is empty, repeat (equal to the value before: a
second copy of the slot rule or a held reading) or held (the same for more than a second).
The block "goes away" when no other process holds it any more (see docs/exchange.md).
A block that is not this user's own (another user's, open to others) is refused.
Exit codes: 0 done, 1 wrong usage, 2 the block does not exist or cannot be opened (or was
refused), 3 a file could not be written or read, 4 a recording got no value at all (the
reason follows).
)";

// The help text; a build without the plot says so.
std::string UsageText() {
    std::string text = kUsage;
    if (!kPlotWriter)
        text += std::string("\nNote: ") + kNoPlotReason +
                " (--plot, plot and the default run's PNG are left out).\n";
    if (!kViewRunner) text += std::string("Note: ") + kNoViewReason + " (view is left out).\n";
    return text;
}

// A file stem of the time that names no file yet (two recordings within a second).
std::string NewStem(bool withPng) {
    // The name is settled once and reused, so a clock that moves on while the loop runs cannot
    // change it.
    const std::string base = TimeStampName();
    std::string stem = base;
    // Counting starts at 2, so the first clash gives base-2 and the next base-3. With withPng a
    // stem is free only when neither file exists, which keeps a recording's CSV and PNG under one
    // stem.
    for (int n = 2; std::filesystem::exists(stem + ".csv") ||
                    (withPng && std::filesystem::exists(stem + ".png"));
         ++n)
        stem = base + "-" + std::to_string(n);
    return stem;
}

// Returns the exit code of the plot command. The caller has to make sure that kPlotWriter is not
// null, as main does. Failures to read and to write both end in kExitFile, with the reason left in
// error by the step that failed.
int PlotCsv(const std::string& csvPath, const std::string& png) {
    Recording rec;
    std::string error;
    if (!ReadCsv(csvPath, rec, error)) return Fail(kExitFile, error);
    if (!kPlotWriter(rec, PlotTitle(rec.Time.size(), RecordingRate(rec)), png, error))
        return Fail(kExitFile, error);
    std::printf("plot: %s (%zu values)\n", Absolute(png).c_str(), rec.Time.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::UseParentConsole();
    std::vector<std::string> args(argv + 1, argv + argc);
    Options o;
    int instance = 0;
    bool names = false;
    size_t i = 0;
    // Options for the whole program come before the command: the loop stops at the first word
    // without a leading dash. In "info --instance 1" the option therefore goes to info, which
    // refuses it.
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(UsageText().c_str(), stdout);
            return 0;
        } else if (a == "--instance") {
            // The count is tested first, so args[i + 1] is not read past the end. What passes is a
            // single digit, and subtracting '0' gives 0 or 1.
            if (i + 1 >= args.size() || (args[i + 1] != "0" && args[i + 1] != "1"))
                return Usage("--instance takes 0 or 1");
            instance = args[++i][0] - '0';
        } else if (a == "--names") {
            if (i + 2 >= args.size()) return Usage("--names takes a mapping name and a mutex name");
            o.map = args[++i];
            o.mutex = args[++i];
            names = true;
        } else if (!a.empty() && a[0] == '-') {
            return Usage("unknown option " + a);
        } else {
            break;
        }
    }
    // The instance's names are filled in only after all options are read, so --names wins over
    // --instance in whichever order the two were written.
    if (!names) {
        o.map = InstanceNames(instance).Map;
        o.mutex = InstanceNames(instance).Mutex;
    }
    // The instance is worked back from the names. --names with exactly the mapping and mutex of
    // instance 1 gives 1; if either name differs from both instances' pairs, it stays -1.
    o.instance = -1;
    for (int k = 0; k < 2; ++k)
        if (o.map == InstanceNames(k).Map && o.mutex == InstanceNames(k).Mutex) o.instance = k;
    // i++ steps over the command, so o.args gets only the words after it. Without a command both
    // stay empty, which selects the default run below.
    if (i < args.size()) o.command = args[i++];
    o.args.assign(args.begin() + static_cast<long>(i), args.end());

    // Handled before the shared block is opened, because drawing a recorded CSV needs no driver.
    if (o.command == "plot") {
        if (!kPlotWriter) return Usage(kNoPlotReason);
        if (o.args.size() != 2) return Usage("plot takes a CSV file and a PNG file");
        return PlotCsv(o.args[0], o.args[1]);
    }

    // From here until the block is opened, arguments are only checked and gathered, so a usage
    // error ends the program before the block is touched.
    RecordSettings rs;
    rs.plot = kPlotWriter;
    std::optional<uint8_t> mode;
    std::optional<ViewSettings> view;
    if (o.command.empty()) {
        const std::string stem = NewStem(kPlotWriter != nullptr);
        rs.csv = stem + ".csv";
        if (kPlotWriter) rs.png = stem + ".png";
        // Any non-empty value counts, so PIRAX_NO_VIEW=0 turns the window off as well.
        const char* noView = std::getenv("PIRAX_NO_VIEW");
        if (kViewRunner && ViewerHasScreen() && !(noView && *noView)) {
            // A filled view is what later sends the recording through kViewRunner. CloseAtEnd
            // closes this window when the recording ends, even if the driver went away, where the
            // window of the view command stays.
            view.emplace();
            view->Title = "pirax-host: recording " + o.map + " into " + rs.csv;
            view->CloseAtEnd = true;
        }
    } else if (o.command == "view") {
        if (!kViewRunner) return Usage(kNoViewReason);
        view.emplace();
        for (size_t k = 0; k < o.args.size(); ++k) {
            const std::string& a = o.args[k];
            // Only a known option in last place lacks its value; an unknown word falls through to
            // the final branch and gets its own message. The branches below can then use ++k
            // without testing the range.
            if (k + 1 >= o.args.size() &&
                (a == "--seconds-shown" || a == "--csv" || a == "--instance"))
                return Usage(a + " needs a value");
            if (a == "--seconds-shown") {
                if (!ParseSeconds(o.args[++k], view->SecondsShown))
                    return Usage("--seconds-shown takes a number of seconds above 0");
            } else if (a == "--csv") {
                rs.csv = o.args[++k];
            } else if (a == "--instance") {
                const std::string& n = o.args[++k];
                if (n != "0" && n != "1") return Usage("--instance takes 0 or 1");
                // Names from --names stay in force here too, though the number is still checked.
                // Otherwise this instance replaces the earlier one: "--instance 0 view --instance
                // 1" opens instance 1.
                if (!names) {
                    o.instance = n[0] - '0';
                    o.map = InstanceNames(o.instance).Map;
                    o.mutex = InstanceNames(o.instance).Mutex;
                }
            } else {
                return Usage("view does not take " + a);
            }
        }
        // QT_QPA_PLATFORM can select a Qt platform that needs no display, such as offscreen, so a
        // non-empty value gets past the check.
        const char* qpa = std::getenv("QT_QPA_PLATFORM");
        if (!ViewerHasScreen() && !(qpa && *qpa))
            return Usage("view needs a display (DISPLAY and WAYLAND_DISPLAY are unset)");
        view->Title = "pirax-host: " + o.map;
        rs.statusLine = false;
    } else if (o.command == "record") {
        for (size_t k = 0; k < o.args.size(); ++k) {
            const std::string& a = o.args[k];
            if (k + 1 >= o.args.size() && (a == "--seconds" || a == "--csv" || a == "--plot"))
                return Usage(a + " needs a value");
            if (a == "--seconds") {
                if (!ParseSeconds(o.args[++k], rs.seconds))
                    return Usage("--seconds takes a number of seconds above 0");
            } else if (a == "--csv") {
                rs.csv = o.args[++k];
            } else if (a == "--plot") {
                // Refused now rather than after a whole recording has been taken.
                if (!kPlotWriter) return Usage(kNoPlotReason);
                rs.png = o.args[++k];
            } else {
                return Usage("record does not take " + a);
            }
        }
        // Only the CSV gets a default name; a PNG is drawn only when --plot names one, so NewStem
        // need not look for PNG files.
        if (rs.csv.empty()) rs.csv = NewStem(false) + ".csv";
    } else if (o.command == "mode") {
        // The count is tested first, so o.args[0] exists. The assignment inside the condition
        // keeps the code for the call of Mode below; an empty result means the word is no mode.
        if (o.args.size() != 1 || !(mode = ModeCode(o.args[0])))
            return Usage(
                "mode takes stop, acquire or one of the letters X x Y y W w Z z S s T t U u V v");
    } else if (o.command == "info") {
        if (!o.args.empty()) return Usage("info takes no arguments");
    } else {
        return Usage("unknown command " + o.command);
    }

    // The struct holds pointers into o.map and o.mutex, so these strings must not change or go
    // away while it is in use.
    const TSharedNames shared{o.map.c_str(), o.mutex.c_str(), ""};
    TSharedMem mem(shared, TSharedMem::OpenExisting{});
    if (auto why = OpenBlock(o, mem)) return Fail(kExitBlock, *why);

    if (o.command == "info") return Info(o, mem);
    if (o.command == "mode") return Mode(o, mem, *mode);
    if (view) {
        // The recording runs on a copy of rs that carries the runner's feed. rs itself never
        // points to a feed, so the fallback at the end can record with it after the runner has
        // returned.
        auto rc = kViewRunner(mem, *view, [&](LiveFeed& feed) {
            RecordSettings withFeed = rs;
            withFeed.feed = &feed;
            return Record(o, mem, withFeed);
        });
        // A result means the window ran, and it is the exit code. An empty one means no window
        // could be opened: view then has nothing to do and fails, while the default run goes on to
        // record without it.
        if (rc) return *rc;
        if (o.command == "view") return Usage("view cannot open the display");
        std::fprintf(stderr,
                     "pirax-host: no display could be opened, recording without the view\n");
    }
    return Record(o, mem, rs);
}
