// The whole driver on a line that is lost: a board unplugged and plugged in again (Reconnect),
// a board that falls silent, and the outages as the host sees them; the fixtures Replug and
// SilentBoard on support/SystemRun.h's SystemRun (the main runs: system_run.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/PiraxIO.h"
#include "exchange/SMem.h"
#include "support/SystemRun.h"

namespace {

using namespace systemrun;

// ---- A board unplugged and plugged in again (setting Reconnect) ----

// The bytes the board received, as its trace escapes them.
std::string ReceivedEscaped(const std::string& trace) {
    std::string all;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        const size_t rx = line.find(" RX \"");
        if (rx != std::string::npos) all += line.substr(rx + 5, line.size() - rx - 6);
    }
    return all;
}

// The longest run of equal values, where a reading was held: its start and length.
std::pair<size_t, size_t> LongestPlateau(const std::vector<double>& v) {
    std::pair<size_t, size_t> best{0, 0};
    for (size_t i = 0, j = 0; i < v.size(); i = j) {
        for (j = i + 1; j < v.size() && v[j] == v[i];) ++j;
        if (j - i > best.second) best = {i, j - i};
    }
    return best;
}

// Whether `got` is the held reading `held` (at most ten times), then the smoothed readings of the
// lines from one of the first on; the filters go on from the held reading.
bool HeldThenValuesOfTheLines(const std::vector<double>& got, double held,
                              const std::vector<BoardLine>& lines, int skips) {
    for (size_t first = 0; first < std::min<size_t>(80, lines.size()); ++first) {
        std::vector<double> raw(kMedian + kMean + 12, held);
        const std::vector<double> after = Readings(lines, first, lines.size(), 0);
        raw.insert(raw.end(), after.begin(), after.end());
        if (IsRunOf(got, Smoothed(raw, kMedian, kMean), skips)) return true;
    }
    return false;
}

// What every initialisation sends, range 1 with the external reference (escaped as traced).
const std::string kInitBytes =
    R"(  \rw d2 81\rw d1 60\rw e6 46\rw d4 89\rw d1 64\rw d1 65\rw d1 60\rw\rma\r\r)";

// Whether the recording shows the driver holding its reading since the hang-up: its last values,
// all taken after the first `atHangUp`, are one value.
bool SeenHolding(const fs::path& csv, size_t atHangUp) {
    constexpr size_t kRepeats = 3;
    const std::vector<double> v = CsvValues(csv);
    return v.size() >= atHangUp + kRepeats &&
           std::all_of(v.end() - long(kRepeats), v.end(), [&](double x) { return x == v.back(); });
}

class Replug : public SystemRun {
  protected:
    // The lost lines the driver's log shows.
    size_t LostLines() {
        return Occurrences(pirax_->Log(), "Utrata lacza:" + testsupport::BoardPortName());
    }
    bool LostLineLogged() { return LostLines() > 0; }

    // A board that hangs up during the recording, another one on the same path seconds later;
    // the recording goes on until the driver has had time to take up the second one.
    void Run(bool reconnect) {
        WriteIni("StartExe=0\n", reconnect ? "Reconnect=1\n" : "");
        ASSERT_NO_FATAL_FAILURE(StartBoard(
            {"--rate", "50", "--signal", "noise:30", "--seed", "5", "--hangup-in-stream", "5"}));
        ASSERT_NO_FATAL_FAILURE(StartPirax());
        StartRecorder(Csv());
        ASSERT_TRUE(WaitUntil([&] { return board_->Exited(); }, 60s)) << "no hang-up";
        const size_t atHangUp = CsvCount(Csv());
        ASSERT_GE(atHangUp, 100u) << "too few values before the hang-up";
        // With the setting the driver logs the lost line; without it, it goes on holding the
        // reading of the hung-up line.
        ASSERT_TRUE(WaitUntil(
            [&] { return reconnect ? LostLineLogged() : SeenHolding(Csv(), atHangUp); }, 30s))
            << "the driver did not notice the hang-up\n"
            << Tail(pirax_->Log());
        // A duration, the outage itself: unplugged for 4 s from the moment the driver holds.
        std::this_thread::sleep_for(4s);
        ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--signal", "sine:20:0.7"}, "board2"));
        if (reconnect) {
            ASSERT_TRUE(WaitUntil(
                [&] { return Trace("board2").find("STREAM on") != std::string::npos; }, 60s))
                << "the new board was not initialised\n"
                << Trace("board2");
        } else {
            // A duration: that nothing happens is seen over a time longer than a try (one each
            // 2 s with the setting, which would open the port) and an initialisation take.
            std::this_thread::sleep_for(8s);
        }
        // Without the setting every pass waits out a read of the hung-up line.
        const size_t now = CsvCount(Csv()), more = reconnect ? 200 : 5;
        ASSERT_TRUE(WaitUntil([&] { return CsvCount(Csv()) >= now + more; }, 30s));
        ASSERT_TRUE(StopRecorder());
        ASSERT_NO_FATAL_FAILURE(StopPirax());
        EXPECT_GE(board_->Stop(), 0);
    }
    fs::path Csv() const { return Work() / "values.csv"; }
};

TEST_F(Replug, WithReconnectTheNextBoardOnThePathIsInitialisedAndItsValuesComeThrough) {
    ASSERT_NO_FATAL_FAILURE(Run(true));
    const std::string first = Trace(), second = Trace("board2");
    ASSERT_NE(first.find("HANGUP"), std::string::npos);
    // The new board got the whole initialisation, then the goodbye at the stop.
    EXPECT_EQ(ReceivedEscaped(second).rfind(kInitBytes, 0), 0u) << ReceivedEscaped(second);
    EXPECT_EQ(Occurrences(second, "OPEN"), 1u) << "opened once, at the first try that found it";
    EXPECT_TRUE(GoodbyeThenClose(second)) << Tail(second);

    // The first board's values, its last reading held through the outage, then the new
    // board's values through the same filters.
    const std::vector<double> values = CsvValues(Csv());
    const auto [at, length] = LongestPlateau(values);
    ASSERT_GE(length, HeldPassesOfAnUnplugging())
        << "the outage lasts seconds: " << values.size() << " values";
    const std::vector<double> before(values.begin(), values.begin() + long(at + length));
    // The end of the outage and what came after it.
    const std::vector<double> after(values.begin() + long(at + length - 10), values.end());
    ASSERT_GE(after.size(), 150u) << "values of the new board";
    EXPECT_TRUE(ValuesOfTheLines(before, SentLines(first), kMissedModeReads, true));
    const std::vector<BoardLine> lines = SentLines(second);
    EXPECT_TRUE(HeldThenValuesOfTheLines(after, values[at], lines, kMissedModeReads))
        << after.size() << " values after the hang-up, " << lines.size() << " lines";
    std::vector<double> altered = after;
    altered[100] += 0.01;
    EXPECT_FALSE(HeldThenValuesOfTheLines(altered, values[at], lines, kMissedModeReads));
}

TEST_F(Replug, WithoutTheSettingTheLastReadingIsHeldAndTheNextBoardIsLeftAlone) {
    ASSERT_NO_FATAL_FAILURE(Run(false));
    const std::string second = Trace("board2");
    EXPECT_EQ(second.find("OPEN"), std::string::npos) << second;
    EXPECT_EQ(second.find("RX"), std::string::npos) << second;
    EXPECT_TRUE(ValuesOfTheLines(CsvValues(Csv()), SentLines(Trace()), kMissedModeReads, true));
}

class SilentBoard : public SystemRun {
  protected:
    // A board that goes quiet for `muteS` seconds during the recording, without hanging up.
    void Run(const std::string& muteS) {
        WriteIni("StartExe=0\n", "Reconnect=1\n");
        ASSERT_NO_FATAL_FAILURE(StartBoard(
            {"--rate", "50", "--signal", "sine:20:0.7", "--mute-in-stream", "4:" + muteS}));
        ASSERT_NO_FATAL_FAILURE(StartPirax());
        StartRecorder(Csv());
        ASSERT_TRUE(WaitUntil([&] { return Trace().find("MUTE off") != std::string::npos; }, 60s));
        const size_t now = CsvCount(Csv());
        ASSERT_TRUE(WaitUntil([&] { return CsvCount(Csv()) >= now + 300; }, 40s))
            << "values after the silence";
        ASSERT_TRUE(StopRecorder());
        ASSERT_NO_FATAL_FAILURE(StopPirax());
        EXPECT_GE(board_->Stop(), 0);
    }
    // The trace from its silence on.
    std::string FromTheSilence() const {
        const std::string trace = Trace();
        return trace.substr(std::min(trace.size(), trace.find("MUTE on")));
    }
    fs::path Csv() const { return Work() / "values.csv"; }
};

TEST_F(SilentBoard, SilenceLongerThanThreeSecondsIsALostLine) {
    ASSERT_NO_FATAL_FAILURE(Run("6"));
    const std::string after = FromTheSilence();
    // Closed within the silence, opened again and initialised once more.
    const size_t close = after.find("CLOSE"), open = after.find("OPEN"),
                 unmute = after.find("MUTE off");
    ASSERT_NE(close, std::string::npos) << after;
    ASSERT_NE(open, std::string::npos) << after;
    EXPECT_LT(close, unmute);
    EXPECT_LT(close, open);
    EXPECT_EQ(Occurrences(after, "STREAM on"), 1u) << after;
    EXPECT_EQ(Occurrences(after, "REG d2 81"), 1u) << after;
    // The values move again after the silence: a sine of 20 mV.
    const std::vector<double> values = CsvValues(Csv());
    const auto [at, length] = LongestPlateau(values);
    ASSERT_GE(length, 50u);
    const auto tail = std::minmax_element(values.begin() + long(at + length), values.end());
    EXPECT_GT(*tail.second - *tail.first, 20.0);
}

TEST_F(SilentBoard, ABoardBackWithinThreeSecondsIsNotReconnected) {
    ASSERT_NO_FATAL_FAILURE(Run("1.5"));
    const std::string trace = Trace();
    EXPECT_EQ(Occurrences(trace, "OPEN"), 1u) << Tail(trace);
    EXPECT_EQ(Occurrences(trace, "STREAM on"), 1u);
    EXPECT_TRUE(GoodbyeThenClose(trace));
    EXPECT_EQ(Occurrences(trace, "CLOSE"), 1u) << "only at the stop";
}

TEST_F(Replug, AStopDuringTheOutageEndsCleanly) {
    WriteIni("StartExe=0\n", "Reconnect=1\n");
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--hangup-in-stream", "1"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    ASSERT_TRUE(WaitUntil([&] { return board_->Exited(); }, 60s)) << "no hang-up";
    // The outage's tries have begun: the first one found no port.
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(pirax_->Log(), "Brak portu:") > 0; }, 30s))
        << Tail(pirax_->Log());
    // A duration: the stop comes a try's period later, between the tries.
    std::this_thread::sleep_for(2s);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << "loosely: a pass and the exit";
}

TEST_F(Replug, AStopDuringTheReinitialisationEndsCleanly) {
    WriteIni("StartExe=0\n", "Reconnect=1\n");
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--hangup-in-stream", "1"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    ASSERT_TRUE(WaitUntil([&] { return board_->Exited(); }, 60s)) << "no hang-up";
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50"}, "board2"));
    ASSERT_TRUE(
        WaitUntil([&] { return Trace("board2").find("REG d2") != std::string::npos; }, 30s));
    ASSERT_EQ(Trace("board2").find("STREAM on"), std::string::npos) << "initialised already";
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, StopLimit())
        << "loosely: a step and the goodbye";
    const std::string second = Trace("board2");
    EXPECT_EQ(second.find("STREAM on"), std::string::npos) << "the rest of it was skipped";
    EXPECT_TRUE(GoodbyeThenClose(second)) << Tail(second);
}

// ---- Outages as the host sees them ----

struct CsvRow {
    double t;
    double v;
};

std::vector<CsvRow> CsvRows(const fs::path& csv) {
    std::vector<CsvRow> rows;
    // sample,time_s,value_mV,flag
    for (const std::string& line : testsupport::CsvRows(csv.string())) {
        const size_t a = line.find(',');
        const size_t b = a == std::string::npos ? a : line.find(',', a + 1);
        if (b == std::string::npos) continue;
        rows.push_back({std::strtod(line.c_str() + a + 1, nullptr),
                        std::strtod(line.c_str() + b + 1, nullptr)});
    }
    return rows;
}

// The runs of at least `least` equal values, where a reading was held: first index and length.
std::vector<std::pair<size_t, size_t>> Plateaus(const std::vector<CsvRow>& rows, size_t least) {
    std::vector<std::pair<size_t, size_t>> found;
    for (size_t i = 0, j = 0; i < rows.size(); i = j) {
        for (j = i + 1; j < rows.size() && rows[j].v == rows[i].v;) ++j;
        if (j - i >= least) found.push_back({i, j - i});
    }
    return found;
}

// How a plateau was published. Its values come at the loop's pace while the line is down; a
// silent line that is not yet lost gives a value per read time-out, and no pass runs during a
// re-initialisation: gaps. `paced` is its longest stretch without a gap of over 250 ms, with its
// values per second and the most of them in any one second; `longestGap` the longest pause.
struct PlateauRate {
    size_t paced = 0;
    double seconds = 0;
    double perSecond = 0;
    size_t mostInASecond = 0;
    double longestGap = 0;
};

PlateauRate RateOf(const std::vector<CsvRow>& rows, std::pair<size_t, size_t> p) {
    const auto [first, n] = p;
    PlateauRate r;
    size_t best = first, bestEnd = first + 1;
    for (size_t i = first, j = first + 1; j <= first + n; ++j) {
        const bool gap = j == first + n || rows[j].t - rows[j - 1].t > 0.25;
        if (j < first + n) r.longestGap = std::max(r.longestGap, rows[j].t - rows[j - 1].t);
        if (!gap) continue;
        if (j - i > bestEnd - best) best = i, bestEnd = j;
        i = j;
    }
    r.paced = bestEnd - best;
    r.seconds = rows[bestEnd - 1].t - rows[best].t;
    r.perSecond = r.seconds > 0 ? double(r.paced - 1) / r.seconds : 0;
    for (size_t i = best, j = best; i < bestEnd; ++i) {
        while (j < bestEnd && rows[j].t < rows[i].t + 1.0) ++j;
        r.mostInASecond = std::max(r.mostInASecond, j - i);
    }
    return r;
}

// The adapter stays while its board is switched off: every try opens the port, which stays
// silent; no command but the wake-up goes to it, the host gets the held reading once per period
// meanwhile, and the board is initialised once it is back on.
TEST_F(SilentBoard, ABoardSwitchedOffBehindItsPortGetsNoCommandsAndTheHostIsServed) {
    WriteIni("StartExe=0\n", "Reconnect=1\n");
    ASSERT_NO_FATAL_FAILURE(
        StartBoard({"--rate", "50", "--signal", "sine:20:0.7", "--power-off", "6:14"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    StartRecorder(Csv());
    ASSERT_TRUE(WaitUntil([&] { return Trace().find("POWER on") != std::string::npos; }, 90s));
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(Trace(), "STREAM on") >= 2; }, 60s))
        << "not initialised again after the power came back\n"
        << Tail(Trace());
    const size_t now = CsvCount(Csv());
    ASSERT_TRUE(WaitUntil([&] { return CsvCount(Csv()) >= now + 100; }, 40s));
    ASSERT_TRUE(StopRecorder());
    ASSERT_NO_FATAL_FAILURE(StopPirax());

    const std::string trace = Trace();
    const size_t off = trace.find("POWER off"), on = trace.find("POWER on");
    const std::string whileOff = trace.substr(off, on - off);
    EXPECT_GE(Occurrences(whileOff, "OPEN"), 2u) << "tries while it was off";
    // Only the wake-up, which a board that prints nothing until spoken to needs.
    EXPECT_EQ(Occurrences(whileOff, "LOST"), Occurrences(whileOff, "LOST \" \""))
        << "a command went to the silent port\n"
        << whileOff;
    EXPECT_GE(Occurrences(pirax_->Log(),
                          "Brak odpowiedzi:" + testsupport::BoardPortName() + " (proba 1)"),
              1u)
        << Tail(pirax_->Log());
    EXPECT_EQ(Occurrences(pirax_->Log(), "Brak odpowiedzi:"), 1u) << "once within the minute";
    // The held reading, once per period throughout: 50 a second at Data=20.
    const std::vector<CsvRow> rows = CsvRows(Csv());
    const auto plateaus = Plateaus(rows, 100);
    ASSERT_EQ(plateaus.size(), 1u);
    const PlateauRate r = RateOf(rows, plateaus[0]);
    std::cerr << "board off: " << plateaus[0].second << " values held, " << r.paced
              << " of them at the loop's pace over " << r.seconds << " s, " << r.perSecond
              << "/s, at most " << r.mostInASecond << " in a second; longest pause " << r.longestGap
              << " s\n";
    EXPECT_GT(r.seconds, 8.0);
    EXPECT_GT(r.perSecond, 35.0);
    EXPECT_LT(r.perSecond, 65.0);
    EXPECT_LE(r.mostInASecond, 75u) << "no burst";
    EXPECT_TRUE(GoodbyeThenClose(trace)) << Tail(trace);
}

// Several outages in one run: each one's held reading is published once per period, never as a
// burst of copies; the board of each reconnection is initialised and its values come through.
TEST_F(Replug, EveryOutageOfSeveralIsPublishedOncePerPeriod) {
    WriteIni("StartExe=0\n", "Reconnect=1\n");
    constexpr int kBoards = 4;
    ASSERT_NO_FATAL_FAILURE(StartBoard(
        {"--rate", "50", "--signal", "noise:30", "--seed", "1", "--hangup-in-stream", "3"},
        "board0"));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    StartRecorder(Csv());
    for (int k = 1; k < kBoards; ++k) {
        // The board streams: a line lost from now on is its own.
        const size_t lost = LostLines();
        ASSERT_TRUE(WaitUntil([&] { return board_->Exited(); }, 60s)) << "no hang-up " << k;
        ASSERT_TRUE(WaitUntil([&] { return LostLines() > lost; }, 30s))
            << "the driver did not notice hang-up " << k << "\n"
            << Tail(pirax_->Log(), 3000);
        // A duration, the outage itself: unplugged for 3 s from the moment the driver holds.
        std::this_thread::sleep_for(3s);
        std::vector<std::string> args = {"--rate",   "50",     "--signal",
                                         "noise:30", "--seed", std::to_string(k + 1)};
        // Counted from its stream's start: however long the try and the set-up took.
        if (k + 1 < kBoards) args.insert(args.end(), {"--hangup-in-stream", "4"});
        ASSERT_NO_FATAL_FAILURE(StartBoard(args, "board" + std::to_string(k)));
        ASSERT_TRUE(WaitUntil(
            [&] {
                return Trace("board" + std::to_string(k)).find("STREAM on") != std::string::npos;
            },
            60s))
            << "board " << k << " was not initialised\n"
            << Tail(Trace("board" + std::to_string(k))) << "\n"
            << Tail(Trace("board" + std::to_string(k - 1))) << "\n"
            << Tail(pirax_->Log(), 3000);
    }
    const size_t now = CsvCount(Csv());
    ASSERT_TRUE(WaitUntil([&] { return CsvCount(Csv()) >= now + 150; }, 30s));
    ASSERT_TRUE(StopRecorder());
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    EXPECT_GE(board_->Stop(), 0);

    const std::vector<CsvRow> rows = CsvRows(Csv());
    const auto plateaus = Plateaus(rows, HeldPassesOfAnUnplugging());
    ASSERT_EQ(plateaus.size(), size_t(kBoards - 1)) << rows.size() << " values";
    for (size_t k = 0; k < plateaus.size(); ++k) {
        SCOPED_TRACE("outage " + std::to_string(k + 1));
        const PlateauRate r = RateOf(rows, plateaus[k]);
        std::cerr << "outage " << k + 1 << ": " << plateaus[k].second << " values held, " << r.paced
                  << " of them at the loop's pace over " << r.seconds << " s, " << r.perSecond
                  << "/s, at most " << r.mostInASecond
                  << " in a second; longest pause (the re-initialisation) " << r.longestGap
                  << " s\n";
        EXPECT_GT(r.seconds, HeldSecondsOfAnUnplugging());
        EXPECT_GT(r.perSecond, 35.0);
        EXPECT_LT(r.perSecond, 65.0);
        EXPECT_LE(r.mostInASecond, 75u) << "no burst";
    }
}

// A board unplugged in the middle of the first initialisation: with the setting the line is
// lost like any other, and the board plugged back half a second later is initialised and read.
TEST_F(Replug, AnUnplugDuringTheFirstInitialisationIsTriedAgain) {
    WriteIni("StartExe=0\n", "Reconnect=1\n");
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--hangup-on", "w d1 64"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    StartRecorder(Csv());
    ASSERT_TRUE(WaitUntil([&] { return board_->Exited(); }, 60s)) << "no hang-up";
    ASSERT_TRUE(WaitUntil([&] { return LostLineLogged(); }, 30s)) << Tail(pirax_->Log());
    // A duration, the outage itself: plugged back half a second after the driver lost the line.
    std::this_thread::sleep_for(500ms);
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--signal", "sine:20:0.7"}, "board2"));
    ASSERT_TRUE(
        WaitUntil([&] { return Trace("board2").find("STREAM on") != std::string::npos; }, 30s))
        << "the board plugged back was never initialised\n"
        << Tail(pirax_->Log());
    const size_t now = CsvCount(Csv());
    ASSERT_TRUE(WaitUntil([&] { return CsvCount(Csv()) >= now + 150; }, 30s));
    ASSERT_TRUE(StopRecorder());
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    const std::string first = Trace(), second = Trace("board2");
    EXPECT_EQ(first.find("STREAM on"), std::string::npos);
    EXPECT_EQ(ReceivedEscaped(second).rfind(kInitBytes, 0), 0u) << ReceivedEscaped(second);
    EXPECT_GE(Occurrences(pirax_->Log(),
                          "Utrata lacza:" + testsupport::BoardPortName() + " (rozlaczony)"),
              1u)
        << Tail(pirax_->Log());
    const std::vector<double> values = CsvValues(Csv());
    const auto range = std::minmax_element(values.end() - 150, values.end());
    EXPECT_GT(*range.second - *range.first, 20.0) << "the new board's sine came through";
}

// A port missing at the start: with the setting it is tried every 2 s while the host is served,
// and the board that appears on the path is initialised and read.
TEST_F(Replug, APortMissingAtTheStartIsTriedAgainWhileTheHostIsServed) {
    WriteIni("StartExe=0\n", "Reconnect=1\n");
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    StartRecorder(Csv());
    ASSERT_TRUE(WaitUntil([&] { return CsvCount(Csv()) >= 100; }, 30s))
        << "the host got nothing while the port was missing";
    // A try found no port before the board is there.
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(pirax_->Log(), "Brak portu:") > 0; }, 30s))
        << Tail(pirax_->Log());
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--signal", "dc:-12.5"}));
    ASSERT_TRUE(WaitUntil([&] { return Trace().find("STREAM on") != std::string::npos; }, 30s))
        << Tail(pirax_->Log());
    const size_t now = CsvCount(Csv());
    ASSERT_TRUE(WaitUntil([&] { return CsvCount(Csv()) >= now + 100; }, 30s));
    ASSERT_TRUE(StopRecorder());
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    const std::string out = pirax_->Log();
    EXPECT_EQ(Occurrences(out, "Blad inicjacji portu"), 1u) << Tail(out);
    EXPECT_EQ(Occurrences(out, "Brak portu:" + testsupport::BoardPortName() + " (proba 1, blad 2)"),
              1u)
        << Tail(out);
    const std::vector<double> values = CsvValues(Csv());
    EXPECT_EQ(values.front(), 0.0);
    EXPECT_NEAR(values.back(), -12.5, 1e-3);
    EXPECT_TRUE(GoodbyeThenClose(Trace())) << Tail(Trace());
}

}  // namespace
