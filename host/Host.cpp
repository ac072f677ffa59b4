/*
 * Works a driver through a shared memory block: commands are written into the mode byte of channel
 * 0, and published values are taken out of that channel's ring. OpenBlock explains why a block
 * could not be used; Info, Mode and Record then work on the opened block. Record empties the ring,
 * writes acquire, takes values in short passes until something ends the run, writes stop, and goes
 * on taking until the ring falls quiet. The mode byte is a mailbox of one, so a board letter still
 * waiting there gets time to be taken before the next code replaces it.
 */
#include "host/Host.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/Console.h"
#include "platform/Termination.h"

#ifndef PIRAX_HOST_VERSION
// Used when the build defines no version; the text ends up in the first line of each CSV.
#define PIRAX_HOST_VERSION "0"
#endif

namespace host {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The board's command letters, indexed by mode code minus 3.
constexpr char kCommandLetters[] = "XxYyWwZzSsTtUuVv";
// The pause between two looks at the block, shared by the taking loop, the mailbox wait and both
// waits after a stop.
constexpr auto kTakeEvery = 5ms;
// The driver's slowest loop: a stop is seen once no value came for two of these, or for longer
// when the values came slower (a silent line's pass waits out a 600 ms read).
constexpr double kLongestPeriod = 0.1;
// In seconds. It must stay above the 2 s cap on the quiet time, or a slow driver could not be
// quiet long enough before the limit.
constexpr double kStopWaitLimit = 5.0;
constexpr auto kMailboxWait = 2000ms;
// A block cut short, or cut and grown again, under this host: its indices are zeros then, which
// must not read as another host's takes.
constexpr char kBrokenBlockText[] =
    "the block was broken (cut short, or cut and made anew, by another process): no more values "
    "come through it; restart the driver";

// Set by the termination handler and polled by Record's loop, so an interrupt leaves through the
// ordinary stop sequence. It is atomic because the handler runs outside the loop's own flow.
std::atomic<bool> gStopRequested{false};

// Bit 7 is masked off before the comparison, so 0x83 counts as code 3. Codes 3 to 18 match the 16
// letters of kCommandLetters; a change to one needs the same change in the other.
bool IsCommand(uint8_t mode) {
    const uint8_t code = mode & 0x7F;
    return code >= 3 && code <= 18;
}

// Expects the code with bit 7 already masked off, as the callers do: 3 gives "3 (board command
// X)", while a code outside 1 to 18 is given as a bare number.
std::string ModeName(int mode) {
    switch (mode) {
        case 1:
            return "1 (stop)";
        case 2:
            return "2 (acquire)";
        default:
            if (mode >= 3 && mode <= 18)
                return std::to_string(mode) + " (board command " + kCommandLetters[mode - 3] + ")";
            return std::to_string(mode);
    }
}

// The signature as the CSV's comment line quotes it.
std::string Quoted(const char* text) {
    // Keeps the text on one line and in plain ASCII, so that a signature cannot break the CSV's
    // comment line: a line feed becomes \x0A, and a quote or backslash gets a backslash before it.
    std::string out = "\"";
    // Read as unsigned, since a byte above 126 could be negative as a plain char and would then
    // print as more than two hex digits.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += char(*p);
        } else if (*p < 32 || *p > 126) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", *p);
            out += buf;
        } else {
            out += char(*p);
        }
    }
    return out + "\"";
}

// Takes what waits in channel 0's ring, pass by pass, and counts what another host took
// between two passes: only takes move the read index.
class Taker {
  public:
    // Holds only a reference, so the block must outlive the Taker. Use one Taker for a whole
    // recording: the count of foreign takes rests on what the pass before left in expected_.
    explicit Taker(TSharedMem& mem) : mem_(mem) {}
    struct Pass {
        bool header = false;  // the header was read
        TSharedHeader h{};
        int32_t fill = 0;  // values waiting when this pass began taking
        uint64_t others = 0;
        bool failed = false;  // a take failed (mutex not had, ring corrupted)
    };
    // Appends to values and leaves clearing them to the caller. Values taken before a failure stay
    // in the list, so a failed pass can still bring some.
    Pass Take(std::vector<double>& values) {
        Pass p;
        p.header = mem_.GetHeader(p.h);
        // The index comes from memory that other processes write, so it is checked against the
        // ring's range before any arithmetic uses it.
        const bool indexKnown = p.header && p.h.ReadIdx[0] >= 0 && p.h.ReadIdx[0] < kRingSize;
        // The read index should stand where the last pass left it; any advance beyond that is
        // another host's. The ring size is added before the remainder so that a wrap does not go
        // negative: in a ring of 100, expected 98 and found 3 give (3 - 98 + 100) % 100 = 5.
        if (indexKnown && expected_)
            p.others = uint64_t((p.h.ReadIdx[0] - *expected_ + kRingSize) % kRingSize);
        int32_t taken = 0;
        // A bound keeps one pass short whatever a peer does.
        for (int i = 0; i < 4 * kRingSize; ++i) {
            double v;
            const int32_t r = mem_.GetSample(0, v);
            if (r == kGetEmpty) break;
            if (r < 0) {
                p.failed = true;
                break;
            }
            // A take returns how many values remain after it, so the first result plus one is what
            // was waiting: a result of 4 means 5.
            if (i == 0) p.fill = r + 1;
            values.push_back(v);
            ++taken;
        }
        // Counts on from the index read before the takes. Without a usable header the expectation
        // is dropped, so the next pass reports no foreign takes rather than a wrong number.
        if (indexKnown)
            expected_ = (p.h.ReadIdx[0] + taken) % kRingSize;
        else
            expected_.reset();
        return p;
    }

  private:
    TSharedMem& mem_;
    // Where the read index should stand when the next pass begins; empty before the first pass and
    // after one whose header could not be used.
    std::optional<int32_t> expected_;
};

// Empties the ring of what earlier hosts left there; returns how many.
uint64_t Drain(TSharedMem& mem) {
    // Stops at the first negative result, be it an empty ring or a failed take. The bound of two
    // ring lengths ends the loop even if a driver keeps publishing meanwhile.
    uint64_t n = 0;
    double v;
    for (int i = 0; i < 2 * kRingSize && mem.GetSample(0, v) >= 0; ++i) ++n;
    return n;
}

// Waits until the driver has seen a stop without taking values: the ring's write index and
// count stop changing. False when they still changed after the limit.
bool WaitUntilStopSeen(TSharedMem& mem) {
    // Only watches the header, so the values stay in the ring for whichever host is taking them.
    // Record has its own wait, which does take values.
    const auto start = Clock::now();
    auto lastChange = start;
    double longestGap = 0;
    TSharedHeader prev{};
    bool any = false;
    while (Clock::now() - start < std::chrono::duration<double>(kStopWaitLimit)) {
        TSharedHeader h{};
        const auto now = Clock::now();
        if (mem.GetHeader(h)) {
            // Needs an earlier header to compare with; without the any test, the first one read
            // would be compared with zeros and pass for a change.
            if (any && (h.WriteIdx[0] != prev.WriteIdx[0] || h.Count[0] != prev.Count[0])) {
                longestGap =
                    std::max(longestGap, std::chrono::duration<double>(now - lastChange).count());
                lastChange = now;
            }
            prev = h;
            any = true;
        }
        // The quiet time adapts to the pace seen: gaps of 0.05 s give the floor of 0.2 s, a gap of
        // 0.6 s gives 1.5 s, and a gap of 1 s would give 2.5 s but is capped at 2 s.
        const double quiet = std::min(2.0, std::max(2 * kLongestPeriod, 2.5 * longestGap));
        if (now - lastChange >= std::chrono::duration<double>(quiet)) return true;
        // With no other process holding the block, nobody is left to publish, so there is nothing
        // to wait for.
        if (!mem.MapHandle.HeldByOthers()) return true;
        std::this_thread::sleep_for(kTakeEvery);
    }
    return false;
}

}  // namespace

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "pirax-host: %s\n", message.c_str());
    return code;
}

// For mistakes on the command line: the message gets a pointer to the help, and the result can be
// returned directly as the exit code.
int Usage(const std::string& message) {
    std::fprintf(stderr, "pirax-host: %s (see pirax-host --help)\n", message.c_str());
    return kExitUsage;
}

double RecordingRate(const Recording& rec) {
    if (rec.Time.size() < 2) return 0.0;
    double span = rec.Time.back() - rec.Time.front();
    // Counts intervals, not values: 5 values over 2 s are 4 / 2 = 2 values/s. A span of zero or
    // less gives 0 instead of a division by zero.
    return span > 0 ? static_cast<double>(rec.Time.size() - 1) / span : 0.0;
}

// Appends to rec without clearing it, so pass an empty one. After a bad line it returns false,
// with the lines before it still in rec. A file without any data lines succeeds with an empty
// recording.
bool ReadCsv(const std::string& path, Recording& rec, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    int lineNo = 0;
    bool allFlagged = true;
    while (std::getline(in, line)) {
        ++lineNo;
        // A file with Windows line ends would otherwise fail the end-of-line test below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line.rfind("sample,", 0) == 0) continue;
        long long n;
        double t, v;
        int used = 0;
        std::optional<trace::Flag> flag;
        // The %n stores how many characters were read and does not add to sscanf's result, hence
        // the comparison with 3. What stands at that position decides: a comma starts the flag,
        // the end of the line means the older form, anything else is an error.
        bool ok = std::sscanf(line.c_str(), "%lld,%lf,%lf%n", &n, &t, &v, &used) == 3;
        if (ok && line[size_t(used)] == ',')
            ok = bool(flag = trace::ParseFlag(line.substr(size_t(used) + 1)));
        else if (ok)
            ok = line[size_t(used)] == '\0';
        if (!ok) {
            error = path + ":" + std::to_string(lineNo) +
                    ": not a line of sample,time_s,value_mV[,flag]";
            return false;
        }
        allFlagged = allFlagged && flag;
        rec.Time.push_back(t);
        rec.Value.push_back(v);
        rec.Flag.push_back(flag.value_or(trace::Flag::None));
    }
    // A single line without a flag is enough to have every flag worked out anew, including those
    // that were read. The marker goes by earlier values, so it has to run over the recording from
    // the start.
    if (!allFlagged) {
        // The older form: the same rule as the recorder's, from the values.
        trace::Marker marker;
        for (size_t i = 0; i < rec.Time.size(); ++i)
            rec.Flag[i] = marker.Mark(rec.Time[i], rec.Value[i]);
    }
    return true;
}

std::optional<std::string> OpenBlock(const Options& o, TSharedMem& mem) {
    // Nothing to explain when the block is open. Otherwise the map is looked at first, and the
    // mutex is named as the cause only when the map itself is Ok.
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
            // In octal with leading zeros, as file modes are usually written: 0600, not 384.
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

// A negative count stands for one that could not be determined.
std::string Now(int32_t n) {
    return n < 0 ? "unknown" : std::to_string(n) + " now";
}

}  // namespace

// Changes nothing in the block. The header is copied in one go before printing, whereas the user
// counts come from a separate call and can be slightly newer.
int Info(const Options& o, TSharedMem& mem) {
    TSharedHeader h{};
    if (!mem.GetHeader(h))
        return Fail(kExitBlock, "the block's mutex was not obtained within 150 ms");
    std::printf("block      %s (mutex %s)\n", o.map.c_str(), o.mutex.c_str());
    std::printf("signature  %s\n", h.Signature);
    std::printf("version    %d\n", h.Version);
    std::printf("attached   %d\n", h.AttachCount);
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
    // The test for a zero character matters: strchr also finds the terminator of kCommandLetters,
    // which would yield 3 + 16 = 19, a code outside the command range.
    if (word.size() == 1 && word[0] != '\0') {
        // Case counts, since each letter has a code of its own: X is index 0 and gives 3, x gives
        // 4, and v, the last, gives 18.
        if (const char* at = std::strchr(kCommandLetters, word[0]))
            return static_cast<uint8_t>(3 + (at - kCommandLetters));
    }
    return std::nullopt;
}

// True once the byte holds no board letter, which is at once when none waits. False when the limit
// passes or no other process holds the block any more; the caller decides whether to write over
// the letter.
bool WaitForMailbox(TSharedMem& mem, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (IsCommand(mem.GetMode(0))) {
        if (Clock::now() >= end || !mem.MapHandle.HeldByOthers()) return false;
        std::this_thread::sleep_for(kTakeEvery);
    }
    return true;
}

int Mode(const Options& o, TSharedMem& mem, uint8_t code) {
    // SetMode reports nothing; the header read shows whether the mutex can be had at all.
    TSharedHeader h{};
    if (!mem.GetHeader(h))
        return Fail(kExitBlock, "the block's mutex was not obtained within 150 ms");
    if (!WaitForMailbox(mem, kMailboxWait))
        std::printf(
            "pirax-host: the mode byte still holds %s, which the driver has not taken in "
            "%.0f s (is its loop running?); it is written over\n",
            ModeName(mem.GetMode(0) & 0x7F).c_str(), kMailboxWait.count() / 1000.0);
    // Read after the mailbox wait and before the write, so it normally holds the driver's run
    // state, which is what the driver goes back to after a letter. If the wait ran out it still
    // holds a letter, and the message below names both states.
    const int before = mem.GetMode(0) & 0x7F;
    mem.SetMode(0, code);
    std::printf("mode byte of channel 0 in %s set to %s\n", o.map.c_str(), ModeName(code).c_str());
    if (IsCommand(code)) {
        // No code of its own answers a letter: the driver writes back its run state. The next
        // code written waits for that (one mailbox).
        const char* state = before == 1   ? "1 (stop)"
                            : before == 2 ? "2 (acquire): the byte goes back to 2 and acquisition "
                                            "goes on"
                                          : "1 (stop) or 2 (acquire)";
        std::printf(
            "the driver sends the letter on its next pass and acknowledges it with its run "
            "state, %s\n",
            state);
    } else if (code == 1) {
        // A stop has no acknowledgement: the driver has seen it once it publishes no more.
        if (!WaitUntilStopSeen(mem))
            std::printf("the driver still published values %.0f s after the stop\n",
                        kStopWaitLimit);
    }
    std::fflush(stdout);
    return 0;
}

// The order of the tests matters: a driver that ended or a host that took the values explains the
// empty recording whatever the mode byte says, so the byte is consulted only after those two.
std::string NoValueReason(const NoValueFacts& f) {
    if (f.driverGone) return "the driver ended before it published a value";
    if (f.othersTook > 0)
        return "another host took all " + std::to_string(f.othersTook) +
               " values the driver published";
    if (f.mode == 2)
        return "the driver does not act on the mode byte (it still reads 2, acquire, and the "
               "ring stayed empty): its loop is not running, because its serial port could not "
               "be opened or its board did not answer (\"Blad inicjacji portu\" or a short "
               "initialisation in its log), or because its initialisation has not finished";
    if (f.mode == 1)
        return "someone else set the mode byte to 1 (stop): another host, a view's Stop button "
               "or pirax-host mode stop";
    if (f.mode >= 3 && f.mode <= 18)
        return "the mode byte holds " + ModeName(f.mode) +
               ", which the driver has not taken: its loop is not running (port failed or "
               "initialisation unfinished)";
    return "someone else set the mode byte to " + std::to_string(f.mode) +
           ", which asks the driver for nothing";
}

std::string TimeStampName() {
    std::time_t now = std::time(nullptr);
    char buf[64];
    std::strftime(buf, sizeof buf, "pirax-%Y%m%d-%H%M%S", std::localtime(&now));
    return buf;
}

std::string IsoLocalTime(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // Rounds down rather than towards zero, so the milliseconds stay within 0 to 999 even for a
    // moment before 1970.
    const auto whole = floor<seconds>(t);
    const auto ms = duration_cast<milliseconds>(t - whole).count();
    const std::time_t tt = system_clock::to_time_t(whole);
    const std::tm* at = std::localtime(&tt);
    if (!at) return "?";
    // Copied because localtime hands out a buffer of its own that a later call may overwrite.
    const std::tm local = *at;
    // The offset: the local fields read as if they were UTC, less the moment itself.
    const auto days = sys_days{year{local.tm_year + 1900} / month{unsigned(local.tm_mon + 1)} /
                               day{unsigned(local.tm_mday)}}
                          .time_since_epoch()
                          .count();
    const long long asUtc =
        days * 86400LL + local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    // For 09:30 local time at 08:30 UTC this is 3600 s, which prints as +01:00; -12600 s makes 210
    // minutes and prints as -03:30. The sign is printed separately, hence the absolute value for
    // the minutes.
    const long long offset = asUtc - static_cast<long long>(tt);
    const long long minutes = std::llabs(offset) / 60;
    char date[40], out[80];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(out, sizeof out, "%s.%03d%c%02lld:%02lld", date, int(ms), offset < 0 ? '-' : '+',
                  minutes / 60, minutes % 60);
    return out;
}

std::string CsvComment(const Options& o, const std::string& signature,
                       std::chrono::system_clock::time_point started) {
    // An instance below 0 is written as "-". The signature goes through Quoted, so that whatever
    // it contains, the comment stays one line.
    return std::string("# pirax-host ") + PIRAX_HOST_VERSION + " block " + o.map + " instance " +
           (o.instance >= 0 ? std::to_string(o.instance) : std::string("-")) + " signature " +
           Quoted(signature.c_str()) + " started " + IsoLocalTime(started);
}

std::string Absolute(const std::string& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    // Used for messages only, so a path that cannot be resolved is shown as it was given.
    return ec ? path : abs.string();
}

std::string PlotTitle(size_t count, double rate) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Channel 0: %llu values, %.2f values/s",
                  static_cast<unsigned long long>(count), rate);
    return buf;
}

// Takes the whole text or nothing: "2.5" and "1e3" pass, while "5s", "0", "-1", "inf" and an empty
// text do not. out is written even on failure, so look at the result first.
bool ParseSeconds(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && std::isfinite(out) && out > 0;
}

int Record(const Options& o, TSharedMem& mem, const RecordSettings& rs) {
    // With the CSV on standard output, every message goes to standard error.
    const bool csvToStdout = rs.csv == "-";
    std::FILE* msg = csvToStdout ? stderr : stdout;
    std::FILE* csv = nullptr;
    if (csvToStdout) {
        csv = stdout;
    } else if (!rs.csv.empty()) {
        // Opened before the driver is touched: if the file cannot be written, the mode byte and
        // the ring stay as they were.
        csv = std::fopen(rs.csv.c_str(), "w");
        if (!csv) return Fail(kExitFile, "cannot write " + rs.csv + ": " + std::strerror(errno));
    }
    // Values are kept in memory only for a plot; a recording into a CSV alone does not grow with
    // its length.
    const bool keep = !rs.png.empty() && rs.plot;
    Recording rec;
    const bool live = rs.statusLine && !csvToStdout && platform::StdoutIsTerminal();
    TSharedHeader header{};
    mem.GetHeader(header);

    platform::SetTerminationHandler([] { gStopRequested = true; });
    // What an earlier host left is not this recording's; a letter written just before still
    // goes out before the acquire.
    const uint64_t stale = Drain(mem);
    WaitForMailbox(mem, kMailboxWait);
    mem.SetMode(0, 2);
    // Time zero for each time in the recording; the viewer gets the same moment, so its clock
    // agrees with the CSV.
    const auto start = Clock::now();
    const auto started = std::chrono::system_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };

    if (csv) {
        std::fprintf(csv, "%s\nsample,time_s,value_mV,flag\n",
                     CsvComment(o, header.Signature, started).c_str());
        std::fflush(csv);
    }
    std::fprintf(msg, "pirax-host: recording channel 0 of %s%s%s", o.map.c_str(),
                 csv ? " into " : "",
                 csv ? (csvToStdout ? "standard output" : rs.csv.c_str()) : "");
    if (stale)
        std::fprintf(msg, " (dropped %llu stale values left in the ring)",
                     static_cast<unsigned long long>(stale));
    std::fprintf(msg, "\n");
    std::fflush(msg);

    int statusWidth = 0;
    // A line of its own between the status lines.
    auto say = [&](const std::string& line) {
        if (live && statusWidth) std::fprintf(msg, "\r\033[K");
        std::fprintf(msg, "pirax-host: %s\n", line.c_str());
        statusWidth = 0;
        std::fflush(msg);
    };

    Taker taker(mem);
    trace::Marker marker;
    if (rs.feed) {
        rs.feed->Begin(start);
        rs.feed->SetInputs(mem.GetInputs());
    }
    auto lastStatus = start, lastCheck = start, lastFlush = start;
    uint64_t taken = 0, failedWaits = 0, takenAtStatus = 0, others = 0;
    // Times run from 0 upwards, so -1 in firstTime and lastTime means that no value has come yet.
    double prevTake = 0, lastTime = -1, firstTime = -1, last = 0;
    trace::Flag lastFlag = trace::Flag::None;
    std::deque<double> arrivals;  // passes that brought values, the last five seconds
    std::vector<double> values;
    std::vector<FeedValue> fed;
    std::string why = "time up";
    bool driverGone = false;
    bool broken = false;  // the block was found broken: said once

    // One take: the values get times spread evenly over the time since the take before (they
    // were put then), so no two share one.
    auto takePass = [&] {
        const double now = seconds();
        values.clear();
        const Taker::Pass p = taker.Take(values);
        if (p.failed) ++failedWaits;
        if (p.failed && mem.Broken() && !broken) {
            broken = true;
            say(kBrokenBlockText);
        }
        if (p.others) {
            if (!others)
                say("another host is taking values from the same ring: this recording misses "
                    "what it takes (" +
                    std::to_string(p.others) + " values so far)");
            others += p.others;
        }
        const size_t n = values.size();
        for (size_t k = 0; k < n; ++k) {
            // Two values in a pass at 1.010 s after one at 1.000 s get 1.005 and 1.010. prevTake
            // also moves on in empty passes, so a value that follows a silence is not spread back
            // over it.
            double t = prevTake + (now - prevTake) * double(k + 1) / double(n);
            // Keeps times strictly rising even if two passes share a clock reading; one
            // microsecond is the smallest step that the CSV's six decimals can show.
            t = std::max(t, lastTime + 1e-6);
            lastTime = t;
            if (firstTime < 0) firstTime = t;
            const double v = values[k];
            const trace::Flag flag = marker.Mark(t, v);
            ++taken;
            last = v;
            lastFlag = flag;
            if (csv)
                std::fprintf(csv, "%llu,%.6f,%.6f,%s\n", static_cast<unsigned long long>(taken), t,
                             v, trace::FlagText(flag));
            if (rs.feed) fed.push_back({t, v, flag});
            if (keep) {
                rec.Time.push_back(t);
                rec.Value.push_back(v);
                rec.Flag.push_back(flag);
            }
        }
        if (n) {
            // The pass just added is never older than five seconds, so the trimming below cannot
            // empty the queue.
            arrivals.push_back(now);
            while (arrivals.front() < now - 5.0) arrivals.pop_front();
        }
        // The viewer also hears of passes in which another host took values and none came here, so
        // its count of those stays current.
        if (rs.feed && (!fed.empty() || p.others)) {
            rs.feed->Took(fed, p.fill);
            rs.feed->Counts(marker.Repeats(), others);
            fed.clear();
        }
        prevTake = now;
        return n;
    };

    for (;;) {
        takePass();
        if (driverGone) break;  // the last drain after the driver left
        const auto t = Clock::now();
        // With 3 s asked, a first value at 6.2 s ends the run at 9.2 s; with no value at all it
        // ends at 10 s, since kFirstValueWait is the longer.
        const double now = seconds();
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
        // The time asked counts from the first value; before it, the driver may be initialising.
        if (rs.seconds > 0 && (firstTime >= 0 ? now >= firstTime + rs.seconds
                                              : now >= std::max(rs.seconds, kFirstValueWait)))
            break;
        if (t - lastCheck >= 100ms) {
            lastCheck = t;
            if (!mem.MapHandle.HeldByOthers()) {
                why = "the driver's block went away";
                driverGone = true;
                // Goes round once more, so that what the driver published before it left is still
                // taken; the test right after takePass then ends the loop.
                continue;
            }
            if (rs.feed) rs.feed->SetInputs(mem.GetInputs());
        }
        if (csv && t - lastFlush >= 1s) {
            lastFlush = t;
            std::fflush(csv);
        }
        // Once a second; the rate is that of the last second.
        if (live && t - lastStatus >= 1s) {
            const double span = std::chrono::duration<double>(t - lastStatus).count();
            lastStatus = t;
            char line[200];
            // The length returned is needed to blank out the line before: a 55 character line
            // after one of 60 is followed by 5 spaces.
            const int n = std::snprintf(
                line, sizeof line, "%.0f s  %llu values  %.1f values/s  last %.6f mV%s", now,
                static_cast<unsigned long long>(taken), (taken - takenAtStatus) / span, last,
                lastFlag == trace::Flag::Held ? "  held" : "");
            // Spaces over what is left of a longer line before: no terminal codes needed.
            std::fprintf(msg, "\r%s%*s", line, std::max(0, statusWidth - n), "");
            statusWidth = n;
            takenAtStatus = taken;
            std::fflush(msg);
        }
        std::this_thread::sleep_for(kTakeEvery);
    }

    NoValueFacts facts;
    facts.driverGone = driverGone;
    // Read before the stop is written below; afterwards the byte would hold our own 1, and
    // NoValueReason would blame someone else for it.
    facts.mode = mem.GetMode(0) & 0x7F;
    if (!driverGone) {
        // The stop, then its wait: the driver has seen it once no value comes for two of its
        // periods (longer when the values came slower). Until then the values still count.
        if (!WaitForMailbox(mem, kMailboxWait))
            say("the mode byte still held " + ModeName(mem.GetMode(0) & 0x7F) +
                ", which the driver has not taken; the stop is written over it");
        mem.SetMode(0, 1);
        double longestGap = 0;
        // The longest gap between passes that brought values, over the last five seconds of
        // taking. Fewer than two such passes leave it 0, and the floor of 0.2 s applies.
        for (size_t i = 1; i < arrivals.size(); ++i)
            longestGap = std::max(longestGap, arrivals[i] - arrivals[i - 1]);
        const double quiet = std::min(2.0, std::max(2 * kLongestPeriod, 2.5 * longestGap));
        const double stopAt = seconds();
        // Starts at the stop itself, so that the full quiet time is waited out even if no further
        // value arrives.
        double lastValueAt = stopAt;
        for (;;) {
            std::this_thread::sleep_for(kTakeEvery);
            if (takePass()) lastValueAt = seconds();
            const double now = seconds();
            if (now - lastValueAt >= quiet) break;
            if (!mem.MapHandle.HeldByOthers()) break;
            if (now - stopAt >= kStopWaitLimit) {
                say("values still came " + std::to_string(int(kStopWaitLimit)) +
                    " s after the stop");
                break;
            }
        }
    }
    if (live && statusWidth) std::fprintf(msg, "\r\033[K");
    // Only after the last take, so the viewer has all values before it learns of the end.
    if (rs.feed) rs.feed->End(driverGone, seconds(), why);

    int rc = 0;
    if (csv == stdout) {
        // Standard output is flushed but left open, as it is not this function's to close. A file
        // is closed here, and a failure to write its last data shows up in that result.
        std::fflush(stdout);
    } else if (csv && std::fclose(csv) != 0) {
        rc = Fail(kExitFile, "cannot finish " + rs.csv);
    }
    // From first to last value, not from the start, so the driver's initialisation does not lower
    // the rate.
    const double span = taken > 1 ? lastTime - firstTime : 0;
    const double rate = span > 0 ? double(taken - 1) / span : 0;
    std::fprintf(msg, "pirax-host: %llu values in %.2f s (%.2f values/s), %s\n",
                 static_cast<unsigned long long>(taken), span, rate, why.c_str());
    std::fprintf(msg,
                 "pirax-host: %llu repeats (values equal to the one before: second copies of the "
                 "slot rule or a held reading), held for %.2f s in %zu stretch%s\n",
                 static_cast<unsigned long long>(marker.Repeats()), marker.HeldSeconds(),
                 marker.HeldCount(), marker.HeldCount() == 1 ? "" : "es");
    if (others)
        std::fprintf(msg, "pirax-host: another host took %llu values from the same ring\n",
                     static_cast<unsigned long long>(others));
    if (failedWaits)
        std::fprintf(msg, "pirax-host: %llu takes failed (%s)\n",
                     static_cast<unsigned long long>(failedWaits),
                     broken ? "the block was broken" : "mutex not obtained or ring corrupted");
    if (csv && !csvToStdout) std::fprintf(msg, "CSV:  %s\n", Absolute(rs.csv).c_str());
    std::fflush(msg);
    if (keep) {
        std::string error;
        // Drawn after the CSV is closed, so a plot that fails does not cost the recorded values.
        if (!rs.plot(rec, PlotTitle(taken, rate), rs.png, error)) return Fail(kExitFile, error);
        std::fprintf(msg, "plot: %s\n", Absolute(rs.png).c_str());
        std::fflush(msg);
    }
    // A CSV that could not be finished keeps its own exit code; the missing values are reported
    // only when nothing else went wrong.
    if (taken == 0 && rc == 0) {
        facts.othersTook = others;
        char waited[32];
        std::snprintf(waited, sizeof waited, "%.1f", seconds());
        return Fail(kExitNoValue,
                    std::string("no value came in ") + waited + " s: " + NoValueReason(facts));
    }
    return rc;
}

}  // namespace host
