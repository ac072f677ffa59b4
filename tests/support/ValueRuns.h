#pragma once
// What the host records compared with what the board sent: the board's codes scaled with the
// register image and smoothed (median, then mean), one value per pass or a second copy of it,
// from some pass on. Shared by the whole-program tests of both builds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "device/PiraxIO.h"
#include "support/BoardTrace.h"
#include "support/Child.h"
#include "support/Smoothing.h"

namespace testsupport {

// A CSV value has six decimals.
constexpr double kCsvTolerance = 1.5e-6;

// A CSV's complete lines: one its writer is still writing (or was ended in) is left out.
inline std::string CompleteLines(const std::string& csv) {
    std::string text = ReadFile(csv);
    text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    return text;
}

// True when, after the last conversion line, the board got the goodbye (a blank, then CR)
// and then saw the port closed.
inline bool GoodbyeThenClose(const std::string& trace) {
    const size_t lastCode = trace.rfind(" CODE ");
    const size_t blank = trace.find("RX \" \"", lastCode == std::string::npos ? 0 : lastCode);
    if (blank == std::string::npos) return false;
    const size_t cr = trace.find("RX \"\\r\"", blank);
    return cr != std::string::npos && trace.find("CLOSE", cr) != std::string::npos;
}

// The pass readings from line `first` to line `end`: a line without a code keeps the previous
// reading (0 before the first), then `held` more passes that read nothing (a hung-up line).
inline std::vector<double> Readings(const std::vector<BoardLine>& lines, size_t first, size_t end,
                                    size_t held, const uint8_t (&image)[6]) {
    std::vector<double> out;
    double last = 0.0;
    for (size_t i = first; i < end; ++i) {
        if (!lines[i].garbage) last = CodeToMilliVolts(lines[i].code, image);
        out.push_back(last);
    }
    out.insert(out.end(), held, last);
    return out;
}

// True when `got` is a run of `want` taken in order from some place on: each pass's value once,
// or twice where the slot accumulator published it again, with at most `skips` passes missing
// in all (a pass that forwards a host command publishes nothing).
inline bool IsRunOf(const std::vector<double>& got, const std::vector<double>& want, int skips) {
    if (got.empty()) return true;
    auto same = [](double a, double b) { return std::abs(a - b) <= kCsvTolerance; };
    // (place in want, copies of it so far, passes skipped so far)
    std::set<std::tuple<size_t, int, int>> states;
    for (size_t j = 0; j < want.size(); ++j)
        if (same(want[j], got[0])) states.insert({j, 1, 0});
    for (size_t i = 1; i < got.size() && !states.empty(); ++i) {
        std::set<std::tuple<size_t, int, int>> next;
        for (auto [j, copies, skipped] : states) {
            if (copies == 1 && same(want[j], got[i])) next.insert({j, 2, skipped});
            for (int d = 1; d <= 1 + skips - skipped && j + size_t(d) < want.size(); ++d)
                if (same(want[j + size_t(d)], got[i]))
                    next.insert({j + size_t(d), 1, skipped + d - 1});
        }
        states = std::move(next);
    }
    return !states.empty();
}

// Whether the values are those of passes that began at one of the first lines and, when
// `upToTheEnd`, went on past the last line read with nothing more to read.
inline bool ValuesOfTheLines(const std::vector<double>& got, const std::vector<BoardLine>& lines,
                             int skips, bool upToTheEnd, const uint8_t (&image)[6], size_t median,
                             size_t mean) {
    // The initialisation reads a few lines itself before the first pass.
    const size_t firsts = std::min<size_t>(80, lines.size());
    // At a hang-up the last lines sent may never have been read.
    const size_t unread = upToTheEnd ? std::min<size_t>(60, lines.size()) : 0;
    for (size_t first = 0; first < firsts; ++first) {
        for (size_t end = lines.size(); end + unread >= lines.size() && end > first; --end) {
            const auto want = Smoothed(
                Readings(lines, first, end, upToTheEnd ? got.size() + 8 : 0, image), median, mean);
            if (IsRunOf(got, want, skips)) return true;
        }
    }
    return false;
}

// The rows of a CSV the host wrote: its comment line and header left out, and a last row that is
// still being written.
inline std::vector<std::string> CsvRows(const std::string& csv) {
    std::vector<std::string> rows;
    std::istringstream in(CompleteLines(csv));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line.rfind("sample,", 0) == 0) continue;
        rows.push_back(line);
    }
    return rows;
}

// The values of a CSV the host wrote (sample,time_s,value_mV,flag): its third column.
inline std::vector<double> CsvValues(const std::string& csv) {
    std::vector<double> values;
    for (const std::string& row : CsvRows(csv)) {
        const size_t first = row.find(',');
        const size_t second = first == std::string::npos ? first : row.find(',', first + 1);
        if (second == std::string::npos) continue;
        values.push_back(std::strtod(row.c_str() + second + 1, nullptr));
    }
    return values;
}

inline size_t CsvCount(const std::string& csv) {
    return CsvRows(csv).size();
}

}  // namespace testsupport
