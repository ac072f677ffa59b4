/*
 * Takes signal values out of a shared memory block that a driver process fills, and steers that
 * driver by setting channel 0's mode in the same block. OpenBlock comes first, because the
 * commands use the block without checking again that it is there. Record is the long-running path:
 * it sets the acquire mode, drains the ring in short passes, hands each value to the CSV, the
 * viewer's feed and the plot's memory as asked, then sets the stop mode and reports. Failures
 * become one line on stderr plus an exit code, which the commands return to their caller.
 */
#include "Host.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/Console.h"
#include "platform/Termination.h"

namespace host {
namespace {

// The board's command letters, indexed by mode code minus 3.
constexpr char kCommandLetters[] = "XxYyWwZzSsTtUuVv";

// Set by the termination handler and polled by Record, which then leaves its loop by the normal
// path, so the stop mode is still set and the CSV closed. Nothing clears it again.
std::atomic<bool> gStopRequested{false};

}  // namespace

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "pirax-host: %s\n", message.c_str());
    return code;
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "pirax-host: %s (see pirax-host --help)\n", message.c_str());
    return kExitUsage;
}

// N values span N-1 intervals, hence the minus one: 11 values from 0 s to 1 s give 10 per second.
// A span of zero, as when all values came from one drain, gives 0 instead of a division by zero.
double RecordingRate(const Recording& rec) {
    if (rec.Time.size() < 2) return 0.0;
    double span = rec.Time.back() - rec.Time.front();
    return span > 0 ? static_cast<double>(rec.Time.size() - 1) / span : 0.0;
}

// Rows are appended to rec, which is not cleared first; after an error it still holds the rows
// read before the bad line.
bool ReadCsv(const std::string& path, Recording& rec, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The header is accepted on the first line only; further down it counts as a malformed
        // row. Empty lines are skipped but still counted, so the number in an error matches the
        // file.
        if (line.empty() || (lineNo == 1 && line.rfind("sample", 0) == 0)) continue;
        long long n;
        double t, v;
        char tail;
        // The extra %c detects trailing text: "1,0.5,2.25" converts three fields and passes,
        // "1,0.5,2.25x" converts four and "1,0.5" two, and both are refused. The sample number
        // must parse but is not kept.
        if (std::sscanf(line.c_str(), "%lld,%lf,%lf%c", &n, &t, &v, &tail) != 3) {
            error = path + ":" + std::to_string(lineNo) + ": not a line of sample,time_s,value_mV";
            return false;
        }
        rec.Time.push_back(t);
        rec.Value.push_back(v);
    }
    return true;
}

// Opens nothing itself: it turns the state mem already holds into a message. The mapping is looked
// at first, and the mutex is blamed only when the mapping's status is Ok.
std::optional<std::string> OpenBlock(const Options& o, TSharedMem& mem) {
    if (mem.Block) return std::nullopt;
    bool mapFailed = mem.MapHandle.Status() != platform::NamedStatus::Ok;
    const std::string what =
        mapFailed ? "shared block \"" + o.map + "\"" : "block's mutex \"" + o.mutex + "\"";
    const int err = mapFailed ? mem.MapHandle.Error() : mem.MutexHandle.Error();
    const platform::NamedOwner& owner = mapFailed ? mem.MapHandle.Owner() : mem.MutexHandle.Owner();
    switch (mapFailed ? mem.MapHandle.Status() : mem.MutexHandle.Status()) {
        case platform::NamedStatus::Missing:
            return "the " + what + " does not exist (is the driver running?)";
        case platform::NamedStatus::Unused:
            return "the " + what +
                   " is left over from a driver that has ended (is the driver running?)";
        case platform::NamedStatus::Denied: {
            // Whoever made it can read and write all that passes through it.
            if (!owner.Known)
                return "refused the " + what + ": no permission to open it (another user's)";
            char mode[16];
            // Octal with leading zeros, the way file permissions are usually written, such as
            // 0600.
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(owner.Mode));
            return "refused the " + what + ": not this user's own object (owner " +
                   (owner.User.empty() ? "" : owner.User + " ") + "(uid " +
                   std::to_string(owner.Uid) + "), mode " + mode + ", " +
                   std::to_string(owner.Size) + " bytes)";
        }
        default:
            return "cannot open the " + what + (err ? ": " + std::string(std::strerror(err)) : "");
    }
}

namespace {

// A negative count means the number could not be told.
std::string Now(int32_t n) {
    return n < 0 ? "unknown" : std::to_string(n) + " now";
}

}  // namespace

int Info(const Options& o, TSharedMem& mem) {
    TSharedHeader h{};
    if (!mem.GetHeader(h))
        return Fail(kExitBlock, "the block's mutex was not obtained within 150 ms");
    std::printf("block      %s (mutex %s)\n", o.map.c_str(), o.mutex.c_str());
    std::printf("signature  %s\n", h.Signature);
    std::printf("version    %d\n", h.Version);
    std::printf("attached   %d\n", h.AttachCount);
    // Asked for separately from the header copy above, so these figures and the attach count need
    // not describe the same instant.
    const TSharedUsers users = mem.Users();
    std::printf("drivers    %s\n", Now(users.Drivers).c_str());
    std::printf("hosts      %s%s\n", Now(users.Hosts).c_str(),
                users.Hosts < 0 ? "" : " (this one included)");
    std::printf("mode       %u %u\n", h.Mode[0], h.Mode[1]);
    std::printf("count      %d %d\n", h.Count[0], h.Count[1]);
    std::printf("inputs     %d\n", h.Inputs);
    return 0;
}

std::optional<uint8_t> ModeCode(const std::string& word) {
    if (word == "stop") return 1;
    if (word == "acquire") return 2;
    // strchr also matches the string's terminator, so a word holding a single NUL character would
    // otherwise be taken for a letter and yield 19.
    if (word.size() == 1 && word[0] != '\0') {
        // The position gives the code: 'X' is 3, 'x' is 4, and the last letter, 'v', is 18. Case
        // matters.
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

// The resolution is one second, so two calls within the same second return the same name.
std::string TimeStampName() {
    std::time_t now = std::time(nullptr);
    char buf[64];
    std::strftime(buf, sizeof buf, "pirax-%Y%m%d-%H%M%S", std::localtime(&now));
    return buf;
}

// The file need not exist. If the path cannot be resolved, it is returned as given, which is good
// enough for a message.
std::string Absolute(const std::string& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    return ec ? path : abs.string();
}

std::string PlotTitle(size_t count, double rate) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Channel 0: %llu values, %.2f values/s",
                  static_cast<unsigned long long>(count), rate);
    return buf;
}

bool ParseSeconds(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // Requiring the end of the text refuses "10s", and isfinite refuses "inf", "nan" and overflows
    // such as "1e999". "1e3" passes as 1000. out is written even when the result is false.
    return !text.empty() && end && *end == '\0' && std::isfinite(out) && out > 0;
}

int Record(const Options& o, TSharedMem& mem, const RecordSettings& rs) {
    using Clock = std::chrono::steady_clock;
    // Opened before the mode is touched, so a CSV that cannot be written ends the command without
    // starting an acquisition.
    std::FILE* csv = nullptr;
    if (!rs.csv.empty()) {
        csv = std::fopen(rs.csv.c_str(), "w");
        if (!csv) return Fail(kExitFile, "cannot write " + rs.csv + ": " + std::strerror(errno));
        std::fprintf(csv, "sample,time_s,value_mV\n");
    }
    // Values are held in memory only when a plot will be drawn; otherwise a long recording does
    // not grow rec.
    const bool keep = !rs.png.empty() && rs.plot;
    Recording rec;
    const bool live = rs.statusLine && platform::StdoutIsTerminal();
    if (!live)
        std::printf("pirax-host: recording channel 0 of %s%s%s\n", o.map.c_str(),
                    rs.csv.empty() ? "" : " into ", rs.csv.c_str());
    std::fflush(stdout);

    // Installed before acquiring starts, so that a stop request arriving right after it still
    // leads to the stop mode below.
    platform::SetTerminationHandler([] { gStopRequested = true; });
    mem.SetMode(0, 2);

    const auto start = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    auto lastStatus = start, lastCheck = start, lastFlush = start;
    uint64_t taken = 0, failedWaits = 0, takenAtStatus = 0;
    int statusWidth = 0;
    std::vector<FeedValue> fed;
    if (rs.feed) {
        rs.feed->Begin(start);
        rs.feed->SetInputs(mem.GetInputs());
    }
    double last = 0;
    std::string why = "time up";
    bool driverGone = false;
    for (;;) {
        // Drain the ring; a bound keeps one pass short whatever a peer does.
        const double now = seconds();
        int32_t fill = 0;
        for (int i = 0; i < 4 * kRingSize; ++i) {
            double v;
            int32_t r = mem.GetSample(0, v);
            if (r == kGetEmpty) break;
            // Any other negative result ends this drain and is counted; the next pass tries again.
            if (r < 0) {
                ++failedWaits;
                break;
            }
            // The first take's result is treated as the number of values left, so adding the one
            // just taken gives the fill before this drain: 4 left means 5.
            if (i == 0) fill = r + 1;
            if (rs.feed) fed.push_back({now, v});
            // Counted before the row is written, so CSV samples start at 1.
            ++taken;
            last = v;
            if (csv)
                std::fprintf(csv, "%llu,%.3f,%.6f\n", static_cast<unsigned long long>(taken), now,
                             v);
            if (keep) {
                // The time is read once per drain, so values taken in one pass share it.
                rec.Time.push_back(now);
                rec.Value.push_back(v);
            }
        }
        if (rs.feed && !fed.empty()) {
            rs.feed->Took(fed, fill);
            fed.clear();
        }
        if (driverGone) break;  // the last drain after the driver left
        const auto t = Clock::now();
        if (gStopRequested) {
            const std::string name = platform::TerminationRequestName();
            why = (name == "SIGINT" || name == "Ctrl-C" ? "interrupted (" : "terminated (") + name +
                  ")";
            break;
        }
        if (rs.feed && rs.feed->StopWanted()) {
            why = "the window was closed";
            break;
        }
        // Checked after the drain, so what was waiting when the time ran out is still recorded.
        // why keeps its initial "time up".
        if (rs.seconds > 0 && now >= rs.seconds) break;
        if (t - lastCheck >= std::chrono::milliseconds(100)) {
            lastCheck = t;
            if (!mem.MapHandle.HeldByOthers()) {
                why = "the driver's block went away";
                driverGone = true;
                // Goes straight back to the drain, without the pause, to collect what the driver
                // wrote before leaving; the check after that drain then ends the loop.
                continue;
            }
            if (rs.feed) rs.feed->SetInputs(mem.GetInputs());
        }
        if (csv && t - lastFlush >= std::chrono::seconds(1)) {
            lastFlush = t;
            std::fflush(csv);
        }
        // Once a second; the rate is that of the last second.
        if (live && t - lastStatus >= std::chrono::seconds(1)) {
            // Divides by the time really elapsed, which can exceed a second: 12 values in 1.2 s
            // show as 10.0.
            const double span = std::chrono::duration<double>(t - lastStatus).count();
            lastStatus = t;
            char line[160];
            const int n = std::snprintf(
                line, sizeof line, "%.0f s  %llu values  %.1f values/s  last %.6f mV", seconds(),
                static_cast<unsigned long long>(taken), (taken - takenAtStatus) / span, last);
            // Spaces over what is left of a longer line before: no terminal codes needed.
            std::printf("\r%s%*s", line, std::max(0, statusWidth - n), "");
            // Kept for the next line's padding: a 40-character line after one of 45 gets 5 spaces.
            statusWidth = n;
            takenAtStatus = taken;
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double duration = seconds();
    // Mode 1 is stop, as in ModeCode. With the driver gone there is nobody left to tell.
    if (!driverGone) mem.SetMode(0, 1);
    if (live) std::printf("\r\033[K");
    if (rs.feed) rs.feed->End(driverGone, duration, why);

    int rc = 0;
    // fclose writes out what is still buffered, so a write error can surface here. rc remembers it
    // while the summary and the plot still follow.
    if (csv && std::fclose(csv) != 0) rc = Fail(kExitFile, "cannot finish " + rs.csv);
    // Averages over the whole run, including any wait before the first value, unlike
    // RecordingRate, which uses the values' own span.
    const double rate = duration > 0 ? taken / duration : 0;
    std::printf("pirax-host: %llu values in %.2f s (%.2f values/s), %s\n",
                static_cast<unsigned long long>(taken), duration, rate, why.c_str());
    if (failedWaits)
        std::printf("pirax-host: %llu takes failed (mutex not obtained or ring corrupted)\n",
                    static_cast<unsigned long long>(failedWaits));
    if (!rs.csv.empty()) std::printf("CSV:  %s\n", Absolute(rs.csv).c_str());
    std::fflush(stdout);
    if (keep) {
        std::string error;
        if (!rs.plot(rec, PlotTitle(taken, rate), rs.png, error)) return Fail(kExitFile, error);
        std::printf("plot: %s\n", Absolute(rs.png).c_str());
    }
    return rc;
}

}  // namespace host
