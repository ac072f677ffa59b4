// pirax-host: a host program for the driver's shared block. It shows the header, sets the mode
// byte and records the values of channel 0 (CSV and plot).
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Feed.h"
#include "Plot.h"
#include "SMem.h"
#include "View.h"
#include "platform/Console.h"

namespace {

constexpr const char* kUsage = R"(Usage: pirax-host [--instance 0|1] [--names MAP MUTEX] [COMMAND]

A host program for the Pirax driver's shared block (instance 0: Pirax, 1: Pirax_1).

Commands:
  info                     print the block's header: signature, version, attach count,
                           mode bytes, ring counts, input word
  record [--seconds S] [--csv FILE] [--plot FILE.png]
                           set the mode byte to 2 (acquire), take the values of channel 0
                           every 5 ms, write them to FILE (sample,time_s,value_mV) and draw
                           them into FILE.png; ends after S seconds, on SIGINT/SIGTERM or when
                           the driver's block goes away, then sets the mode byte to 1 (stop)
                           and prints a summary
  mode stop|acquire|LETTER write the mode byte of channel 0: stop 1, acquire 2, or a board
                           command letter X x Y y W w Z z S s T t U u V v (codes 3..18)
  view [--seconds-shown S] [--csv FILE] [--instance 0|1]
                           a window that sets the mode byte to 2, takes the values as record
                           does (into FILE too) and draws the last S seconds (default 10),
                           with a status line and buttons for the mode byte; it stays when
                           the driver's block goes away; closing it sets the mode byte to 1
  plot CSV PNG             draw a recorded CSV into a PNG
  (none)                   record into pirax-YYYYMMDD-HHMMSS.csv and .png in the current
                           folder until the driver's block goes away or SIGINT/SIGTERM
                           (how the driver starts its host); with a display it shows the
                           view window while it records, unless PIRAX_NO_VIEW is set

Options:
  --instance 0|1           which driver's block (default 0)
  --names MAP MUTEX        other object names than the instance's (tests, other builds)
  --help                   this text

The block "goes away" when no other process holds it any more (see docs/exchange.md).
Exit codes: 0 done, 1 wrong usage, 2 the block does not exist or cannot be opened,
3 a file could not be written or read.
)";

constexpr int kExitUsage = 1;
constexpr int kExitBlock = 2;
constexpr int kExitFile = 3;

// The board's command letters, indexed by mode code minus 3.
constexpr char kCommandLetters[] = "XxYyWwZzSsTtUuVv";

// A signal handler may safely write little else than this type, so the handler stores the number
// and the loop in Record does the rest.
volatile std::sig_atomic_t gStopSignal = 0;

void OnStopSignal(int sig) {
    gStopSignal = sig;
}

// Returns the code it was given, so that a caller can report and leave in one statement.
int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "pirax-host: %s\n", message.c_str());
    return code;
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "pirax-host: %s (see pirax-host --help)\n", message.c_str());
    return kExitUsage;
}

// What main has read from the command line: the object names to open, the command and the words
// after it, which each command checks for itself.
struct Options {
    std::string map, mutex;
    std::string signature;
    std::string command;  // "" means the default recording
    std::vector<std::string> args;
};

// Opens the block as a host; a one-line reason when that is not possible.
std::optional<std::string> OpenBlock(const Options& o, TSharedMem& mem) {
    if (mem.Block) return std::nullopt;
    // The mapping is looked at first. If it is fine and there is still no block, the mutex is
    // taken as the cause, and the name, status and error number below all come from that same
    // object.
    bool mapFailed = mem.MapHandle.Status() != platform::NamedStatus::Ok;
    const std::string what =
        mapFailed ? "shared block \"" + o.map + "\"" : "block's mutex \"" + o.mutex + "\"";
    const int err = mapFailed ? mem.MapHandle.Error() : mem.MutexHandle.Error();
    switch (mapFailed ? mem.MapHandle.Status() : mem.MutexHandle.Status()) {
        case platform::NamedStatus::Missing:
            return "the " + what + " does not exist (is the driver running?)";
        case platform::NamedStatus::Unused:
            return "the " + what +
                   " is left over from a driver that has ended (is the driver running?)";
        case platform::NamedStatus::Denied:
            return "no permission to open the " + what + " (it belongs to another user)";
        default:
            // A system error text is added only when there is an error number to explain.
            return "cannot open the " + what + (err ? ": " + std::string(std::strerror(err)) : "");
    }
}

int Info(const Options& o, TSharedMem& mem) {
    // All the figures come from one header read, and nothing is printed when it fails.
    TSharedHeader h{};
    if (!mem.GetHeader(h))
        return Fail(kExitBlock, "the block's mutex was not obtained within 150 ms");
    std::printf("block      %s (mutex %s)\n", o.map.c_str(), o.mutex.c_str());
    std::printf("signature  %s\n", h.Signature);
    std::printf("version    %d\n", h.Version);
    std::printf("attached   %d\n", h.AttachCount);
    std::printf("mode       %u %u\n", h.Mode[0], h.Mode[1]);
    std::printf("count      %d %d\n", h.Count[0], h.Count[1]);
    std::printf("inputs     %d\n", h.Inputs);
    return 0;
}

// stop, acquire or a command letter; nothing for anything else.
std::optional<uint8_t> ModeCode(const std::string& word) {
    if (word == "stop") return 1;
    if (word == "acquire") return 2;
    // The zero character is excluded because strchr would find the end of the string and give code
    // 19, one past the last letter.
    if (word.size() == 1 && word[0] != '\0') {
        if (const char* at = std::strchr(kCommandLetters, word[0]))
            return static_cast<uint8_t>(3 + (at - kCommandLetters));
    }
    return std::nullopt;
}

int Mode(const Options& o, TSharedMem& mem, uint8_t code) {
    // SetMode reports nothing; the header read shows whether the mutex can be had at all.
    TSharedHeader h{};
    if (!mem.GetHeader(h))
        return Fail(kExitBlock, "the block's mutex was not obtained within 150 ms");
    mem.SetMode(0, code);
    std::printf("mode byte of channel 0 in %s set to %u\n", o.map.c_str(), code);
    return 0;
}

// Gives a stem in local time without an extension; main adds .csv and .png so that both files of a
// recording share it.
std::string TimeStampName() {
    std::time_t now = std::time(nullptr);
    char buf[64];
    std::strftime(buf, sizeof buf, "pirax-%Y%m%d-%H%M%S", std::localtime(&now));
    return buf;
}

std::string Absolute(const std::string& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    // The path is only printed, so when it cannot be made absolute the text as given will do.
    return ec ? path : abs.string();
}

std::string PlotTitle(size_t count, double rate) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Channel 0: %zu values, %.2f values/s", count, rate);
    return buf;
}

// An empty csv or png means that this file is not wanted, and a null feed means that no window is
// watching.
struct RecordSettings {
    double seconds = 0;  // 0: no limit
    std::string csv, png;
    LiveFeed* feed = nullptr;  // a viewer's: the values and figures, and its request to stop
    bool statusLine = true;    // the status line on a terminal
};

// Takes values until a signal, the window, the time limit or the driver ends it, then puts the
// mode byte back, prints the summary and draws the plot. It runs on the main thread, or on the
// viewer's thread when there is a feed.
int Record(const Options& o, TSharedMem& mem, const RecordSettings& rs) {
    using Clock = std::chrono::steady_clock;
    std::FILE* csv = nullptr;
    if (!rs.csv.empty()) {
        // The file is opened before the mode byte is touched, so a path that cannot be written
        // leaves the driver as it was. An existing file is emptied.
        csv = std::fopen(rs.csv.c_str(), "w");
        if (!csv) return Fail(kExitFile, "cannot write " + rs.csv + ": " + std::strerror(errno));
        std::fprintf(csv, "sample,time_s,value_mV\n");
    }
    // Values stay in memory only when a plot is to be drawn at the end; a recording into CSV alone
    // does not grow.
    const bool keep = !rs.png.empty();
    Recording rec;
    // The status line rewrites itself with control codes, which belong on a terminal only.
    // Otherwise one plain line announces the recording.
    const bool live = rs.statusLine && platform::StdoutIsTerminal();
    if (!live)
        std::printf("pirax-host: recording channel 0 of %s%s%s\n", o.map.c_str(),
                    rs.csv.empty() ? "" : " into ", rs.csv.c_str());
    std::fflush(stdout);

    // The handlers come before the acquire, so a signal from here on ends the loop rather than the
    // program, and the mode byte can still be set back to stop.
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    mem.SetMode(0, 2);

    // The zero of all times in the CSV, the plot and the window. A steady clock keeps them in
    // order when the system time is changed.
    const auto start = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    auto lastStatus = start, lastCheck = start, lastFlush = start;
    uint64_t taken = 0, failedWaits = 0, takenAtStatus = 0;
    std::vector<FeedValue> fed;
    if (rs.feed) {
        rs.feed->Begin(start);
        rs.feed->SetInputs(mem.GetInputs());
    }
    double last = 0;
    const char* why = "time up";
    bool driverGone = false;
    // Each pass empties the ring first and only then looks for a reason to end, so the values
    // already waiting are not lost. The values of one pass share one time, read before the first
    // is taken.
    for (;;) {
        // Drain the ring; a bound keeps one pass short whatever a peer does.
        const double now = seconds();
        int32_t fill = 0;
        for (int i = 0; i < 4 * kRingSize; ++i) {
            double v;
            int32_t r = mem.GetSample(0, v);
            // An empty ring is the normal end of a pass and is tested first, so that it is not
            // counted as a failure.
            if (r == kGetEmpty) break;
            if (r < 0) {
                // A failed take ends this pass but not the recording; the next pass tries again.
                ++failedWaits;
                break;
            }
            // The result of the first take is the count left behind, so one is added for the value
            // just taken: a result of 7 means the ring held 8.
            if (i == 0) fill = r + 1;
            if (rs.feed) fed.push_back({now, v});
            ++taken;
            last = v;
            if (csv)
                std::fprintf(csv, "%llu,%.3f,%.6f\n", static_cast<unsigned long long>(taken), now,
                             v);
            if (keep) {
                rec.Time.push_back(now);
                rec.Value.push_back(v);
            }
        }
        // Values are handed over once per pass instead of one by one, so the feed is called at
        // most once for each drain.
        if (rs.feed && !fed.empty()) {
            rs.feed->Took(fed, fill);
            fed.clear();
        }
        if (driverGone) break;  // the last drain after the driver left
        const auto t = Clock::now();
        // The signal is looked at before the window and the time limit, so it gives the reason
        // when several apply at once.
        if (gStopSignal) {
            why = gStopSignal == SIGINT ? "interrupted (SIGINT)" : "terminated (SIGTERM)";
            break;
        }
        if (rs.feed && rs.feed->StopWanted()) {
            why = "the window was closed";
            break;
        }
        // Tested against the time at the start of the pass, whose values are kept, so the duration
        // can come out a little above the limit. The reason stays "time up".
        if (rs.seconds > 0 && now >= rs.seconds) break;
        // Whether another process still holds the block is asked ten times a second at most and
        // not on each pass; the input word is read at the same pace.
        if (t - lastCheck >= std::chrono::milliseconds(100)) {
            lastCheck = t;
            if (!mem.MapHandle.HeldByOthers()) {
                why = "the driver's block went away";
                driverGone = true;
                // Goes round once more without sleeping, to fetch what the driver left in the ring
                // between the last drain and its end.
                continue;
            }
            if (rs.feed) rs.feed->SetInputs(mem.GetInputs());
        }
        // If the program is killed, the file lacks about the last second and not a whole buffer of
        // unknown age.
        if (csv && t - lastFlush >= std::chrono::seconds(1)) {
            lastFlush = t;
            std::fflush(csv);
        }
        // Once a second; the rate is that of the last second.
        if (live && t - lastStatus >= std::chrono::seconds(1)) {
            // Divided by the time that really passed, since a pass rarely falls on the full
            // second: 250 new values in 1.004 s are 249.0 values/s.
            const double span = std::chrono::duration<double>(t - lastStatus).count();
            lastStatus = t;
            std::printf("\r%.0f s  %llu values  %.1f values/s  last %.6f mV\033[K", seconds(),
                        static_cast<unsigned long long>(taken), (taken - takenAtStatus) / span,
                        last);
            takenAtStatus = taken;
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double duration = seconds();
    // With the driver gone nobody is left to read the mode byte. In all other cases acquiring ends
    // here.
    if (!driverGone) mem.SetMode(0, 1);
    if (live) std::printf("\r\033[K");
    // The window learns of the end before the file is closed and the plot drawn, so its status
    // does not wait for them.
    if (rs.feed) rs.feed->End(driverGone, duration, why);

    int rc = 0;
    // Buffered lines may reach the disk only at the close, so a full disk can show up here. The
    // summary and the plot still follow, and the exit code tells of the failure.
    if (csv && std::fclose(csv) != 0) rc = Fail(kExitFile, "cannot finish " + rs.csv);
    const double rate = duration > 0 ? taken / duration : 0;
    std::printf("pirax-host: %llu values in %.2f s (%.2f values/s), %s\n",
                static_cast<unsigned long long>(taken), duration, rate, why);
    if (failedWaits)
        std::printf("pirax-host: %llu takes failed (mutex not obtained or ring corrupted)\n",
                    static_cast<unsigned long long>(failedWaits));
    if (!rs.csv.empty()) std::printf("CSV:  %s\n", Absolute(rs.csv).c_str());
    std::fflush(stdout);
    if (keep) {
        std::string error;
        // The values are already safe in the CSV, if there is one, when the drawing starts; a plot
        // that fails changes just the exit code.
        if (!WritePlot(rec, PlotTitle(taken, rate), rs.png, error)) return Fail(kExitFile, error);
        std::printf("plot: %s\n", Absolute(rs.png).c_str());
    }
    return rc;
}

// Draws from the file alone and needs no driver. The rate in the title comes from the recording
// itself, as there is no measured duration.
int PlotCsv(const std::string& csvPath, const std::string& png) {
    Recording rec;
    std::string error;
    if (!ReadCsv(csvPath, rec, error)) return Fail(kExitFile, error);
    if (!WritePlot(rec, PlotTitle(rec.Time.size(), RecordingRate(rec)), png, error))
        return Fail(kExitFile, error);
    std::printf("plot: %s (%zu values)\n", Absolute(png).c_str(), rec.Time.size());
    return 0;
}

bool ParseSeconds(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // The whole text must be a number: "2.5" passes, while "5s", "nan", "inf", "0" and "-1" do
    // not. Empty text is tested by itself, because strtod then stops at the terminating zero just
    // as after a full number. The output is written even when the answer is false, so callers have
    // to leave then.
    return !text.empty() && end && *end == '\0' && std::isfinite(out) && out > 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Options o;
    int instance = 0;
    bool names = false;
    size_t i = 0;
    // Reads the options in front of the command and stops at the first word without a dash; what
    // follows belongs to the command.
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--instance") {
            if (i + 1 >= args.size() || (args[i + 1] != "0" && args[i + 1] != "1"))
                return Usage("--instance takes 0 or 1");
            // The test above leaves only "0" and "1", so the digit is a valid index into
            // SharedNames.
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
    // Names given with --names win over --instance, whichever came first.
    if (!names) {
        o.map = SharedNames[instance].Map;
        o.mutex = SharedNames[instance].Mutex;
    }
    if (i < args.size()) o.command = args[i++];
    o.args.assign(args.begin() + static_cast<long>(i), args.end());

    // Handled before the block is opened, so a recorded file can be drawn when no driver is
    // running.
    if (o.command == "plot") {
        if (o.args.size() != 2) return Usage("plot takes a CSV file and a PNG file");
        return PlotCsv(o.args[0], o.args[1]);
    }

    RecordSettings rs;
    std::optional<uint8_t> mode;
    std::optional<ViewSettings> view;
    if (o.command.empty()) {
        // Both names come from one reading of the clock; two readings could fall into different
        // seconds.
        const std::string stem = TimeStampName();
        rs.csv = stem + ".csv";
        rs.png = stem + ".png";
        const char* noView = std::getenv("PIRAX_NO_VIEW");
        if (ViewerHasScreen() && !(noView && *noView)) {
            view.emplace();
            view->Title = "pirax-host: recording " + o.map + " into " + rs.csv;
            // This recording has to end with the driver, so its window must not stay open and keep
            // the program alive.
            view->CloseAtEnd = true;
        }
    } else if (o.command == "view") {
        view.emplace();
        for (size_t k = 0; k < o.args.size(); ++k) {
            const std::string& a = o.args[k];
            // Checked before ++k is used below, which would otherwise read past the last argument.
            // An unknown word falls through to its own message.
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
                // The option may also follow the command. It replaces an earlier --instance but,
                // as above, not names given with --names.
                if (!names) {
                    o.map = SharedNames[n[0] - '0'].Map;
                    o.mutex = SharedNames[n[0] - '0'].Mutex;
                }
            } else {
                return Usage("view does not take " + a);
            }
        }
        const char* qpa = std::getenv("QT_QPA_PLATFORM");
        // A platform chosen by the user is let through even without a display, so the window can
        // also run offscreen.
        if (!ViewerHasScreen() && !(qpa && *qpa))
            return Usage("view needs a display (DISPLAY and WAYLAND_DISPLAY are unset)");
        view->Title = "pirax-host: " + o.map;
        // The window has a status line of its own, so the terminal gets none. The default
        // recording keeps both.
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
                rs.png = o.args[++k];
            } else {
                return Usage("record does not take " + a);
            }
        }
    } else if (o.command == "mode") {
        // The word is decoded only when there is exactly one, and the decoded mode is kept for the
        // write after the block is open.
        if (o.args.size() != 1 || !(mode = ModeCode(o.args[0])))
            return Usage(
                "mode takes stop, acquire or one of the letters X x Y y W w Z z S s T t U u V v");
    } else if (o.command == "info") {
        if (!o.args.empty()) return Usage("info takes no arguments");
    } else {
        return Usage("unknown command " + o.command);
    }

    // All arguments have been checked by now, so wrong usage gives exit code 1 whether or not a
    // driver is running. The name pointers belong to o, whose strings are not changed after this.
    const TSharedNames shared{o.map.c_str(), o.mutex.c_str(), ""};
    TSharedMem mem(shared, TSharedMem::OpenExisting{});
    if (auto why = OpenBlock(o, mem)) return Fail(kExitBlock, *why);

    if (o.command == "info") return Info(o, mem);
    if (o.command == "mode") return Mode(o, mem, *mode);
    if (view) {
        // The lambda runs on the viewer's thread while this one waits inside RunViewer, so
        // capturing by reference is enough. It works on a copy of the settings, which leaves rs
        // without a feed for the recording below.
        auto rc = RunViewer(mem, *view, [&](LiveFeed& feed) {
            RecordSettings withFeed = rs;
            withFeed.feed = &feed;
            return Record(o, mem, withFeed);
        });
        // No result means that no display opened and Record was never called. The view command
        // gives up then, while the default recording goes on without a window, because the values
        // matter more than the picture.
        if (rc) return *rc;
        if (o.command == "view") return Usage("view cannot open the display");
        std::fprintf(stderr,
                     "pirax-host: no display could be opened, recording without the view\n");
    }
    return Record(o, mem, rs);
}
