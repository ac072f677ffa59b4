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

#include "exchange/ModeByte.h"
#include "platform/Console.h"
#include "platform/MessageBox.h"

#ifndef PIRAX_HOST_VERSION
#define PIRAX_HOST_VERSION "0"
#endif

namespace host {
namespace {

// The signature as the CSV's comment line quotes it.
std::string Quoted(const char* text) {
    std::string out = "\"";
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

// Started without a console or a file for its errors (a double-click), a box shows them.
void ShowWhereSeen(const std::string& line) {
    if (platform::StderrIsSeen())
        std::fprintf(stderr, "pirax-host: %s\n", line.c_str());
    else
        platform::ShowErrorBox(line, "pirax-host");
}

}  // namespace

int Fail(int code, const std::string& message) {
    ShowWhereSeen(message);
    return code;
}

int Usage(const std::string& message) {
    ShowWhereSeen(message + " (see pirax-host --help)");
    return kExitUsage;
}

double RecordingRate(const Recording& rec) {
    if (rec.Time.size() < 2) return 0.0;
    double span = rec.Time.back() - rec.Time.front();
    return span > 0 ? static_cast<double>(rec.Time.size() - 1) / span : 0.0;
}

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
            return "refused the " + what + ": not this user's own object (owner " +
                   (owner.User.empty() ? "" : owner.User + " ") + "(uid " +
                   std::to_string(owner.Uid) + "), mode " + OwnerModeText(owner.Mode) + ", " +
                   std::to_string(owner.Size) + " bytes)";
        }
        default:
            return "cannot open the " + what + (err ? ": " + std::string(std::strerror(err)) : "");
    }
}

namespace {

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
    const TSharedUsers users = mem.Users();
    std::printf("drivers    %s\n", Now(users.Drivers).c_str());
    std::printf("hosts      %s%s\n", Now(users.Hosts).c_str(),
                users.Hosts < 0 ? "" : " (this one included)");
    std::printf("mode       %u %u\n", h.Mode[0], h.Mode[1]);
    std::printf("count      %d %d\n", h.Count[0], h.Count[1]);
    std::printf("inputs     %d\n", h.Inputs);
    return 0;
}

int Mode(const Options& o, TSharedMem& mem, uint8_t code) {
    if (!modebyte::HostMayWrite(code)) return Usage("a host writes stop, acquire or a letter only");
    // SetMode reports nothing; the header read shows whether the mutex can be had at all.
    TSharedHeader h{};
    if (!mem.GetHeader(h))
        return Fail(kExitBlock, "the block's mutex was not obtained within 150 ms");
    if (!WaitForMailbox(mem, kMailboxWait))
        std::printf(
            "pirax-host: the mode byte still holds %s, which the driver has not taken in "
            "%.0f s (is its loop running?); it is written over\n",
            modebyte::Name(modebyte::Code(mem.GetMode(0))).c_str(), kMailboxWait.count() / 1000.0);
    const int before = modebyte::Code(mem.GetMode(0));
    mem.SetMode(0, code);
    std::printf("mode byte of channel 0 in %s set to %s\n", o.map.c_str(),
                modebyte::Name(code).c_str());
    if (modebyte::IsCommand(code)) {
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
    } else if (code == modebyte::kStop) {
        // A stop has no acknowledgement: the driver has seen it once it publishes no more.
        if (!WaitUntilStopSeen(mem))
            std::printf("the driver still published values %.0f s after the stop\n",
                        kStopWaitLimit);
    }
    std::fflush(stdout);
    return 0;
}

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
        return "the mode byte holds " + modebyte::Name(f.mode) +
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
    const auto whole = floor<seconds>(t);
    const auto ms = duration_cast<milliseconds>(t - whole).count();
    const std::time_t tt = system_clock::to_time_t(whole);
    const std::tm* at = std::localtime(&tt);
    if (!at) return "?";
    const std::tm local = *at;
    // The offset: the local fields read as if they were UTC, less the moment itself.
    const auto days = sys_days{year{local.tm_year + 1900} / month{unsigned(local.tm_mon + 1)} /
                               day{unsigned(local.tm_mday)}}
                          .time_since_epoch()
                          .count();
    const long long asUtc =
        days * 86400LL + local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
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
    return std::string("# pirax-host ") + PIRAX_HOST_VERSION + " block " + o.map + " instance " +
           (o.instance >= 0 ? std::to_string(o.instance) : std::string("-")) + " signature " +
           Quoted(signature.c_str()) + " started " + IsoLocalTime(started);
}

const char* Version() {
    return PIRAX_HOST_VERSION;
}

std::string Absolute(const std::string& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    return ec ? path : abs.string();
}

bool ParseSeconds(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && std::isfinite(out) && out > 0;
}

}  // namespace host
