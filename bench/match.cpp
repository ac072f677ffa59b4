// pirax-match: ties every value a host took to the board's conversion it came from, by running
// the board's trace through the driver's own scaling (CodeToMilliVolts, with the registers the
// board was given) and smoothing (TMediana, then TSrednia); and counts the values the slot rule
// (TimingRowFor, TSlotAccumulator) publishes for a number of passes. The benchmark scripts call
// it, so their figures follow the core.
//
//   pirax-match --trace TRACE --values CSV --rows ROWS [--steps STEPS] [--median M] [--mean S]
//   pirax-match --slots PERIOD PASSES
//
// TRACE is pirax-boardsim's --trace file and CSV pirax-stamp-host's (time_ms,value_mV), both on
// the monotonic clock (--trace-monotonic). The signal's conversions must all differ (a slow ramp
// under the steps), so that a value names its conversion. M and S are the driver's FilterM and
// FilterS (default 5).
// ROWS, one line per value: host_ms conversion board_ms age_ms backlog_lines copy
//   (conversion: its number in the trace, from 1; age: from the board sending the newest
//   conversion in the value to the host taking it; backlog: conversions sent by then that the
//   driver had not read yet; copy 1: the slot rule's second copy of a pass)
// STEPS, one line per step of the signal while the host recorded: total_ms smoothing_ms
//   transport_ms. The step is the first conversion at the new level (a jump of 50 to 1000 mV);
//   the value that first reflects it is the first one that moves by more than a tenth of the
//   step; smoothing is the board time from the step to the conversion that moved it, transport
//   the rest (the driver's pacing and line backlog, the block, the host's polling).
// --slots prints how many values the slot rule publishes over PASSES passes at PERIOD ms.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/Filtry.h"
#include "acquisition/PiraxTh.h"
#include "device/PiraxIO.h"

namespace {

struct Conversion {
    double boardMs;
    double mv;  // as the driver scales it
    double smoothed;
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "pirax-match: %s\n", what.c_str());
    std::exit(2);
}

// The conversions the board sent, in order. A DROP follows the CODE of a line the board threw
// away; REG lines set the registers that the scaling reads (d2: range and polarity, e6: the
// reference), as the driver's own image holds them.
std::vector<Conversion> ReadTrace(const std::string& path) {
    std::ifstream in(path);
    if (!in) Fail("cannot read " + path);
    uint8_t image[6] = {0, 0, 0, 0, 0, 0};
    std::vector<Conversion> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double t = 0;
        std::string kind, a, b;
        if (!(fields >> t >> kind)) continue;
        if (kind == "CODE" && fields >> a) {
            const auto code = uint32_t(std::strtoul(a.c_str(), nullptr, 16));
            out.push_back({t, CodeToMilliVolts(code, image), 0.0});
        } else if (kind == "DROP" && !out.empty()) {
            out.pop_back();
        } else if (kind == "REG" && fields >> a >> b) {
            const auto value = uint8_t(std::strtoul(b.c_str(), nullptr, 16));
            if (a == "d2") image[1] = value;
            if (a == "e6") image[5] = value;
        }
    }
    return out;
}

// The driver's smoothing over every conversion, the first one filling both windows.
void Smooth(std::vector<Conversion>& conv, uint16_t medianSize, uint16_t meanSize) {
    TMediana median(medianSize);
    TSrednia mean(meanSize);
    for (Conversion& c : conv) {
        median.AddValue(c.mv);
        mean.AddValue(median.GetValue());
        c.smoothed = mean.GetValue();
    }
}

struct Value {
    double hostMs;
    double mv;
};

std::vector<Value> ReadValues(const std::string& path) {
    std::ifstream in(path);
    if (!in) Fail("cannot read " + path);
    std::vector<Value> out;
    std::string line;
    while (std::getline(in, line)) {
        char* end = nullptr;
        const double t = std::strtod(line.c_str(), &end);
        if (end == line.c_str() || *end != ',') continue;  // the header
        out.push_back({t, std::strtod(end + 1, nullptr)});
    }
    return out;
}

int Match(const std::string& tracePath, const std::string& valuesPath, const std::string& rowsPath,
          const std::string& stepsPath, uint16_t medianSize, uint16_t meanSize) {
    std::vector<Conversion> conv = ReadTrace(tracePath);
    Smooth(conv, medianSize, meanSize);
    const std::vector<Value> values = ReadValues(valuesPath);
    std::FILE* rows = std::fopen(rowsPath.c_str(), "w");
    if (!rows) Fail("cannot write " + rowsPath);

    // Conversions are numbered from 1 below, as in the rows.
    const size_t n = conv.size();
    auto at = [&](size_t k) -> const Conversion& { return conv[k - 1]; };
    auto same = [](double a, double b) { return std::fabs(a - b) < 1e-6; };
    constexpr size_t kReach = 400;  // a value comes at most this many conversions after the last

    std::vector<double> firstSeen(n + 1, NAN);
    size_t j = 0, first = 0, last = 0, sent = 0;
    long unmatched = 0, beforeFirst = 0;
    for (const Value& v : values) {
        int copy = 0;
        if (j == 0) {
            // The latest conversion already sent that gives this value.
            for (size_t k = 1; k <= n && at(k).boardMs <= v.hostMs; ++k)
                if (same(at(k).smoothed, v.mv)) j = k;
            if (j == 0) {
                ++unmatched;
                ++beforeFirst;
                continue;
            }
            first = j;
        } else {
            size_t found = 0;
            for (size_t k = j; k <= n && k <= j + kReach; ++k) {
                if (same(at(k).smoothed, v.mv)) {
                    found = k;
                    break;
                }
            }
            if (!found) {
                ++unmatched;
                continue;
            }
            copy = found == j;
            j = found;
        }
        while (sent < n && at(sent + 1).boardMs <= v.hostMs) ++sent;
        std::fprintf(rows, "%.3f %zu %.3f %.3f %ld %d\n", v.hostMs, j, at(j).boardMs,
                     v.hostMs - at(j).boardMs, long(sent) - long(j), copy);
        if (std::isnan(firstSeen[j])) firstSeen[j] = v.hostMs;
        last = j;
    }
    std::fclose(rows);

    if (!stepsPath.empty()) {
        std::FILE* steps = std::fopen(stepsPath.c_str(), "w");
        if (!steps) Fail("cannot write " + stepsPath);
        for (size_t k = first + 1; first && k <= last; ++k) {
            const double step = at(k).mv - at(k - 1).mv;
            if (std::fabs(step) < 50 || std::fabs(step) > 1000) continue;
            // The first move in the step's direction: the last step's mean may still be settling.
            size_t r = k;
            while (r <= last && (at(r).smoothed - at(r - 1).smoothed) / step <= 0.1) ++r;
            size_t h = r;
            while (h <= last && std::isnan(firstSeen[h])) ++h;
            if (h > last) continue;
            std::fprintf(steps, "%.3f %.3f %.3f\n", firstSeen[h] - at(k).boardMs,
                         at(r).boardMs - at(k).boardMs, firstSeen[h] - at(r).boardMs);
        }
        std::fclose(steps);
    }
    // The driver fills its windows from its own first conversion: its first values differ.
    if (unmatched)
        std::fprintf(
            stderr,
            "match: %ld values matched no conversion, %ld of them before the first that did\n",
            unmatched, beforeFirst);
    return 0;
}

int Slots(uint16_t period, long passes) {
    const TTimingRow row = TimingRowFor(period);
    TSlotAccumulator slots;
    long published = 0;
    for (long i = 0; i < passes; ++i) published += slots.Step(row.SlotStep, row.Period).Publish;
    std::printf("%ld\n", published);
    return 0;
}

uint16_t Size(const char* text) {
    const long v = std::strtol(text, nullptr, 10);
    if (v < 1 || v > 32) Fail(std::string("a filter size is 1 to 32, not ") + text);
    return uint16_t(v);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--slots") == 0) {
        const long period = std::strtol(argv[2], nullptr, 10);
        const long passes = std::strtol(argv[3], nullptr, 10);
        if (period < 1 || period > 65535 || passes < 0) Fail("--slots PERIOD PASSES");
        return Slots(uint16_t(period), passes);
    }
    std::string trace, values, rows, steps;
    uint16_t medianSize = 5, meanSize = 5;
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        if (i + 1 >= argc) Fail(a + " needs a value");
        const char* v = argv[i + 1];
        if (a == "--trace") {
            trace = v;
        } else if (a == "--values") {
            values = v;
        } else if (a == "--rows") {
            rows = v;
        } else if (a == "--steps") {
            steps = v;
        } else if (a == "--median") {
            medianSize = Size(v);
        } else if (a == "--mean") {
            meanSize = Size(v);
        } else {
            Fail("unknown option " + a);
        }
    }
    if (trace.empty() || values.empty() || rows.empty())
        Fail(
            "usage: pirax-match --trace TRACE --values CSV --rows ROWS [--steps STEPS] "
            "[--median M] [--mean S] | --slots PERIOD PASSES");
    return Match(trace, values, rows, steps, medianSize, meanSize);
}
