// The whole driver with real processes, the same runs on both backends (on Windows Pirax.exe
// under Wine, its COM9 the Linux simulator): the driver from a folder of its own with its settings
// file beside it, on pirax-boardsim, with pirax-host as the host. Each run starts the programs
// once and checks as much as that run can show; they use instance 0's block under names of their
// own. The fixture and what differs between the backends: support/SystemRun.h.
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

// ---- The checker itself, on values made up here ----

TEST(RunOfValues, AcceptsRunsWithSecondCopiesAndAllowedGapsOnly) {
    const std::vector<double> want = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        std::vector<double> got;
        int skips;
        bool run;
    };
    const Case cases[] = {
        {{3, 4, 5}, 0, true},
        {{1, 2, 3, 4, 5, 6, 7, 8}, 0, true},
        {{3, 3, 4, 5, 5, 6}, 0, true},
        {{3, 3, 3, 4}, 0, false},  // never three copies
        {{3, 5, 6}, 0, false},
        {{3, 5, 6}, 1, true},
        {{2, 5, 6}, 1, false},
        {{2, 5, 6}, 2, true},
        {{5, 4}, 0, false},
        {{7, 8, 9}, 0, false},
        {{3, 4.000001, 5}, 0, true},
        {{3, 4.00001, 5}, 0, false},
    };
    for (const Case& c : cases) {
        std::ostringstream name;
        for (double v : c.got) name << v << ' ';
        EXPECT_EQ(IsRunOf(c.got, want, c.skips), c.run) << name.str() << "skips " << c.skips;
    }
}

TEST(RunOfValues, GarbageKeepsTheReadingAndAHangUpHoldsTheLast) {
    const uint32_t zero = 0x800000, plus = 0x800000 + 8388607 / 4;  // 0 and +10 mV
    const std::vector<BoardLine> lines = {{true, 0}, {false, plus}, {true, 0}, {false, zero}};
    const std::vector<double> r = Readings(lines, 0, 3, 2);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0], 0.0);
    EXPECT_NEAR(r[1], 10.0, 1e-5);
    EXPECT_EQ(r[2], r[1]);
    EXPECT_EQ(r[4], r[1]);
    // The first value fills both windows; then the median of 5, the mean of 3.
    const std::vector<double> s = Smoothed({6, 0, 0, 9, 9, 9}, 5, 3);
    const std::vector<double> expect = {6, 6, 6, 6, 6, 7};
    for (size_t i = 0; i < s.size(); ++i) EXPECT_DOUBLE_EQ(s[i], expect[i]) << i;
}

// ---- The driver's main job ----

TEST_F(SystemRun, HostGetsTheBoardsCodesSmoothedAndCommandsReachTheBoard) {
    WriteIni("StartExe=0\n");
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--signal", "noise:30", "--seed", "11"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    ExpectCaption(*pirax_, "Pirax v3.12s");
    // Before any acquire: the letter goes out once the loop runs, and the byte returns to 1.
    ASSERT_NO_FATAL_FAILURE(Command("X", 3, 1, 255, 60s));

    const fs::path csv = Work() / "values.csv";
    StartRecorder(csv, 14s);
    ASSERT_TRUE(WaitUntil([&] { return CsvCount(csv) >= 100; }, 30s)) << recorder_->Output();
    // While recording, a command is answered with 2 and the recording goes on.
    ASSERT_NO_FATAL_FAILURE(Command("x", 4, 2, 0, 10s));
    const size_t before = CsvCount(csv);
    ASSERT_TRUE(WaitUntil([&] { return CsvCount(csv) >= before + 50; }, 30s));
    ASSERT_NO_FATAL_FAILURE(Command("X", 3, 2, 255, 10s));
    // The recording ends when its time is up, with the acquisition's stop.
    ASSERT_TRUE(recorder_->WaitExit(30s));
    EXPECT_EQ(recorder_->ExitCode(), 0) << recorder_->Output();
    const auto info = Info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mode, 1);  // the recorder's stop
    EXPECT_EQ(info->signature, "VantriX 2002 v. 0.99");

    ASSERT_NO_FATAL_FAILURE(StopPirax());
    // The board notices the close on its next look at the line.
    EXPECT_TRUE(WaitUntil([&] { return GoodbyeThenClose(Trace()); }, 10s)) << Tail(Trace());
    EXPECT_GE(board_->Stop(), 0);

    const std::string trace = Trace();
    // The image the values are scaled with is the one these register writes leave.
    EXPECT_NE(trace.find("REG d2 81"), std::string::npos);
    EXPECT_NE(trace.find("REG e6 46"), std::string::npos);
    EXPECT_EQ(LettersWhileStreaming(trace), (std::vector<std::string>{"X", "x", "X"}));

    const std::vector<double> values = CsvValues(csv);
    ASSERT_GE(values.size(), 300u);
    const std::vector<BoardLine> lines = SentLines(trace);
    ASSERT_GT(lines.size(), values.size());
    // One value per pass; each of the two commands sent while recording costs the pass that
    // forwards it.
    EXPECT_TRUE(ValuesOfTheLines(values, lines, 2 + kMissedModeReads, false))
        << values.size() << " values, " << lines.size() << " lines";
    // The checker tells a wrong value.
    std::vector<double> altered = values;
    altered[altered.size() / 2] += 0.01;
    EXPECT_FALSE(ValuesOfTheLines(altered, lines, 2 + kMissedModeReads, false));
}

// The host named in the settings, found as the system finds programs (MakeTheHostFindable),
// records into the driver's working folder and ends once the driver's block went away.
TEST_F(SystemRun, TheDriverLaunchesTheRecorderWhichEndsWithIt) {
    testsupport::AdoptOrphans();  // the orphaned recorder comes back to us
    WriteIni("StartExe=1\nExeName=" + testsupport::HostFile() + "\n");
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--signal", "dc:12.5"}));
    std::map<std::string, std::string> env;
    MakeTheHostFindable(Work(), env);
    ASSERT_NO_FATAL_FAILURE(StartPirax(env));

    std::vector<int> recorders;
    ASSERT_TRUE(WaitUntil(
        [&] {
            recorders = testsupport::ChildrenNamed(pirax_->Pid(), testsupport::HostFile());
            return !recorders.empty();
        },
        60s))
        << Tail(pirax_->Log());
    ASSERT_EQ(recorders.size(), 1u);
    // It records into the driver's working folder under a name of the time.
    fs::path csv;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& e : fs::directory_iterator(Work()))
                if (e.path().extension() == ".csv") csv = e.path();
            return !csv.empty() && CsvCount(csv) >= 50;
        },
        30s));

    ASSERT_NO_FATAL_FAILURE(StopPirax());
    EXPECT_EQ(testsupport::WaitForProcess(recorders[0], 30s), 0)
        << "the recorder did not end after the driver";
    if (TheLaunchedHostWritesToTheDriversOutput()) {
        const std::string out = pirax_->Output();
        EXPECT_NE(out.find("the driver's block went away"), std::string::npos) << Tail(out);
        EXPECT_NE(out.find("CSV:  " + csv.string()), std::string::npos) << Tail(out);
    }

    EXPECT_EQ(csv.filename().string().rfind("pirax-", 0), 0u) << csv;
    const std::string text = ReadFile(csv.string());
    EXPECT_EQ(text.rfind("# pirax-host ", 0), 0u);
    EXPECT_NE(text.find("\nsample,time_s,value_mV,flag" + CsvLineEnd()), std::string::npos);
    fs::path png = csv;
    png.replace_extension(".png");
    EXPECT_EQ(ReadFile(png.string()).rfind("\x89PNG\r\n\x1a\n", 0), 0u) << png;

    const std::string trace = Trace();
    std::set<uint32_t> codes;
    for (const BoardLine& l : SentLines(trace)) codes.insert(l.code);
    ASSERT_EQ(codes.size(), 1u);
    const double dc = CodeToMilliVolts(*codes.begin(), kImage);
    EXPECT_NEAR(dc, 12.5, 1e-4);
    const std::vector<double> values = CsvValues(csv);
    ASSERT_GE(values.size(), 50u);
    for (size_t i = 0; i < values.size(); ++i) ASSERT_NEAR(values[i], dc, kCsvTolerance) << i;
    EXPECT_TRUE(WaitUntil([&] { return GoodbyeThenClose(Trace()); }, 10s)) << Tail(Trace());
}

// A stop during the initialisation skips the rest of it: no pass runs, the board is never
// started, and it gets its goodbye; the program ends within a step and the goodbye.
TEST_F(SystemRun, AStopDuringTheInitialisationEndsCleanly) {
    WriteIni("StartExe=0\n");
    // The default board: its wake-up's time-outs keep the initialisation going past the stop.
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--no-prompt-ahead"}));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    // A host on the block asks for values and marks the input word; a pass would change both.
    TSharedMem host(InstanceNames(0), TSharedMem::OpenExisting{});
    ASSERT_NE(host.Block, nullptr);
    host.SetMode(0, 2);
    host.SetInputs(77);
    std::this_thread::sleep_until(started + 1s);
    ASSERT_EQ(Trace().find("STREAM on"), std::string::npos) << "the initialisation was over";
    const auto stop = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    EXPECT_LT(std::chrono::steady_clock::now() - stop, StopLimit())
        << "loosely: a step and the goodbye";

    EXPECT_EQ(Trace().find("STREAM on"), std::string::npos) << "the rest was skipped\n" << Trace();
    EXPECT_TRUE(WaitUntil([&] { return GoodbyeThenClose(Trace()); }, 10s)) << Tail(Trace());
    EXPECT_EQ(host.GetCount(0), 0);
    EXPECT_EQ(host.GetInputs(), 77);
    EXPECT_EQ(host.GetMode(0), 2);
}

// Pirax on the board, Pirax_1 on a port that does not open, each with its own block.
TEST_F(SystemRun, PiraxAndPirax1SideBySideWithTheirOwnBlocks) {
    testsupport::NameMissingPort(8);
    if (platform::NewSerialPort()->Open("COM8")) GTEST_SKIP() << "COM8 opens on this machine";
    WriteIni("StartExe=0\n");
    std::ofstream(dir_ / "Pirax1.Ini", std::ios::binary)
        << "[Pirax]\nCOM=8\nStartExe=0\n[Ustawienia]\nEnabled=1\n";
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--signal", "dc:-7.5"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    pirax1_ = StartDriver(1, {});
    ASSERT_FALSE(HasFailure()) << Tail(pirax_->Log()) << Tail(pirax1_->Log());
    ExpectCaption(*pirax_, "Pirax v3.12s");
    ExpectCaption(*pirax1_, "Pirax_1 v3.12s");
    const auto info0 = Info(0);
    const auto info1 = Info(1);
    ASSERT_TRUE(info0 && info1);
    EXPECT_EQ(info0->signature, "VantriX 2002 v. 0.99");
    EXPECT_EQ(info1->signature, "VantriX1 2002 v. 0.99");

    // Values come from Pirax's block only, once its initialisation is over.
    ASSERT_TRUE(WaitUntil([&] { return Trace().find("STREAM on") != std::string::npos; }, 60s));
    const fs::path csv0 = Work() / "values0.csv";
    StartRecorder(csv0, 4s, 0);
    ASSERT_TRUE(recorder_->WaitExit(60s));
    EXPECT_EQ(recorder_->ExitCode(), 0) << recorder_->Output();
    const fs::path csv1 = Work() / "values1.csv";
    // Pirax_1's loop never runs: its recording gets no value, which is an error that says so.
    StartRecorder(csv1, 2s, 1);
    ASSERT_TRUE(recorder_->WaitExit(60s));
    EXPECT_EQ(recorder_->ExitCode(), 4) << recorder_->Output();
    EXPECT_NE(recorder_->Output().find("the driver does not act on the mode byte"),
              std::string::npos)
        << recorder_->Output();
    const std::vector<double> values = CsvValues(csv0);
    ASSERT_GE(values.size(), 50u);
    const double dc = CodeToMilliVolts(SentLines(Trace()).back().code, kImage);
    EXPECT_NEAR(dc, -7.5, 1e-4);
    for (size_t i = 0; i < values.size(); ++i) ASSERT_NEAR(values[i], dc, kCsvTolerance) << i;
    EXPECT_EQ(CsvCount(csv1), 0u);
    // Each ends by its own close; Pirax_1's block stays when Pirax's goes.
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    EXPECT_TRUE(WaitUntil([&] { return Host({"info"}).first != 0; }, 10s));
    EXPECT_EQ(Host({"--instance", "1", "info"}).first, 0);
    ASSERT_NO_FATAL_FAILURE(StopDriver(*pirax1_));
    EXPECT_TRUE(WaitUntil([&] { return GoodbyeThenClose(Trace()); }, 10s)) << Tail(Trace());
}

// ---- A converter faster than the loop ----

// Data=10 against a board at 256 lines a second: once the loop has made up the lag of the
// initialisation (a few seconds at this period) it keeps 100 passes a second while 256 lines
// come. A loop that took one line a pass would leave the rest piling up in the port's input:
// the reading a second older every second, and some 20 s into the stream the pseudo-terminal
// full and the board dropping lines.
TEST_F(SystemRun, AConverterFasterThanTheLoopReachesTheHostWholeAndFresh) {
    WriteIni("StartExe=0\n", "", 10);
    ASSERT_NO_FATAL_FAILURE(
        StartBoard({"--rate", "256", "--signal", "noise:30", "--seed", "3", "--trace-monotonic"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    // The test is the host, stamping what it takes on the clock of the board's trace.
    TSharedMem host(InstanceNames(0), TSharedMem::OpenExisting{});
    ASSERT_NE(host.Block, nullptr);
    host.SetMode(0, 2);
    using Ms = std::chrono::duration<double, std::milli>;
    auto now = [] { return Ms(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    ASSERT_TRUE(WaitUntil([&] { return Trace().find("STREAM on") != std::string::npos; }, 60s));
    const double streamOn = now();
    std::vector<std::pair<double, double>> taken;  // (host ms, value)
    while (now() < streamOn + 30000) {
        double v = 0;
        while (host.GetSample(0, v) >= 0) taken.push_back({now(), v});
        std::this_thread::sleep_for(2ms);
    }
    host.SetMode(0, 1);
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    EXPECT_GE(board_->Stop(), 0);

    // The lines that went out, with the time each was made.
    const std::string trace = Trace();
    std::vector<double> made, mv;
    size_t drops = 0;
    {
        std::istringstream in(trace);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            double t = 0;
            std::string kind, code;
            f >> t >> kind >> code;
            if (kind == "CODE") {
                made.push_back(t);
                mv.push_back(CodeToMilliVolts(uint32_t(std::stoul(code, nullptr, 16)), kImage));
            }
            if (kind == "DROP" && !made.empty()) {  // the line just made never went out
                made.pop_back();
                mv.pop_back();
                ++drops;
            }
        }
    }
    EXPECT_EQ(drops, 0u) << "lines the board threw away: nobody read them";
    ASSERT_GT(taken.size(), 2000u);
    ASSERT_GT(mv.size(), 6000u);

    // Every value is the smoothing of all the lines from the driver's first one up to one of
    // them, in order: none left out, none taken twice; a value may come twice (the slot rule's
    // second copy). The start phase reads a few dozen lines before the first pass.
    auto same = [](double a, double b) { return std::abs(a - b) <= 1e-9; };
    // For the lines from `first` on: the line each value ends with, SIZE_MAX where none.
    auto match = [&](size_t first, size_t count) {
        const std::vector<double> want =
            Smoothed(std::vector<double>(mv.begin() + long(first), mv.end()), kMedian, kMean);
        std::vector<size_t> at;
        for (size_t i = 0, k = 0; i < count; ++i) {
            size_t j = k;
            while (j < k + 50 && j < want.size() && !same(want[j], taken[i].second)) ++j;
            const bool found = j < k + 50 && j < want.size();
            at.push_back(found ? first + j : SIZE_MAX);
            if (found) k = j;
        }
        return at;
    };
    auto allOf = [](const std::vector<size_t>& at) {
        return std::find(at.begin(), at.end(), SIZE_MAX) == at.end();
    };
    size_t first = 0;
    while (first < 300 && !allOf(match(first, 20))) ++first;
    ASSERT_LT(first, 300u) << "the first values are none of the first lines'";
    const std::vector<size_t> at = match(first, taken.size());
    size_t unmatched = 0, stale = 0, late = 0;
    double oldest = 0;
    for (size_t i = 0; i < taken.size(); ++i) {
        if (at[i] == SIZE_MAX) {
            ++unmatched;
            continue;
        }
        // After the catch-up: the newest line in the value against the host's time.
        if (taken[i].first > streamOn + 10000) {
            ++late;
            const double age = taken[i].first - made[at[i]];
            oldest = std::max(oldest, age);
            stale += age > 250;  // loosely: a busy machine may hold a pass back
        }
    }
    EXPECT_EQ(unmatched, 0u) << taken.size() << " values, " << mv.size() << " lines";
    ASSERT_GT(late, 1500u) << "100 values a second after the catch-up, loosely";
    EXPECT_LE(stale, late / 100) << "the oldest reading was " << oldest << " ms old";
}

// ---- A faulty line ----

// A board that an earlier driver left streaming: the initialisation still sets it up and starts
// it afresh, and the host gets only conversions that the board sent after that start.
TEST_F(SystemRun, ABoardFoundStreamingIsStartedAfreshAndTheHostGetsRealConversions) {
    WriteIni("StartExe=0\n");
    ASSERT_NO_FATAL_FAILURE(
        StartBoard({"--rate", "50", "--signal", "noise:30", "--seed", "9", "--streaming-at-open"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    const fs::path csv = Work() / "values.csv";
    StartRecorder(csv);
    ASSERT_TRUE(WaitUntil([&] { return CsvCount(csv) >= 150; }, 60s)) << recorder_->Output();
    ASSERT_TRUE(StopRecorder());
    ASSERT_NO_FATAL_FAILURE(StopPirax());

    const std::string trace = Trace();
    ASSERT_NE(trace.find("OPEN streaming"), std::string::npos) << Tail(trace);
    const size_t start = trace.rfind("STREAM on");
    ASSERT_NE(start, std::string::npos);
    EXPECT_GT(start, trace.find("REG e6 46")) << "started after the set-up";
    EXPECT_TRUE(GoodbyeThenClose(trace)) << Tail(trace);
    const std::vector<double> values = CsvValues(csv);
    ASSERT_GE(values.size(), 150u);
    const std::vector<BoardLine> lines = SentLines(trace.substr(start));
    EXPECT_TRUE(ValuesOfTheLines(values, lines, kMissedModeReads, false))
        << values.size() << " values, " << lines.size() << " lines";
}

TEST_F(SystemRun, GarbageAndAHangUpNeverReachTheHostAsReadings) {
    WriteIni("StartExe=0\n");
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--signal", "noise:30", "--seed", "5",
                                        "--garbage-every", "5", "--hangup-in-stream", "6"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    const fs::path csv = Work() / "values.csv";
    StartRecorder(csv);
    ASSERT_TRUE(WaitUntil([&] { return board_->Exited(); }, 60s)) << "no hang-up";
    // Every take of the recorder reaches its file at once.
    const size_t atHangUp = CsvCount(csv);
    ASSERT_GE(atHangUp, 100u) << "too few values before the hang-up";
    // The loop goes on reading nothing, without spinning, and still answers SIGTERM.
    EXPECT_LT(testsupport::CpuShare(pirax_->Pid(), 4s), 0.5);
    EXPECT_GT(CsvCount(csv), atHangUp) << "no passes after the hang-up";
    ASSERT_TRUE(StopRecorder());
    ASSERT_NO_FATAL_FAILURE(StopPirax());

    const std::string trace = Trace();
    ASSERT_NE(trace.find("GARBAGE"), std::string::npos);
    ASSERT_NE(trace.find("HANGUP"), std::string::npos);
    const std::vector<double> values = CsvValues(csv);
    // Never the full scale (-40 mV) of a line without a code: every value lies within the noise.
    for (size_t i = 0; i < values.size(); ++i) ASSERT_LE(std::abs(values[i]), 30.0 + 1e-3) << i;
    // A garbage line keeps the previous reading; after the hang-up the last one is held.
    EXPECT_TRUE(ValuesOfTheLines(values, SentLines(trace), kMissedModeReads, true))
        << values.size() << " values";
}

TEST_F(SystemRun, ASilentBoardGivesTheHostOnlyTheReadingBeforeAnyConversion) {
    WriteIni("StartExe=0\n");
    // The board would send 20 mV, but nothing goes out on the line.
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--signal", "dc:20", "--silent"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    const fs::path csv = Work() / "values.csv";
    StartRecorder(csv);
    // Every command and every read waits out its time-out: the initialisation takes long.
    ASSERT_TRUE(WaitUntil([&] { return CsvCount(csv) >= 3; }, 120s)) << Tail(pirax_->Log());
    EXPECT_LT(testsupport::CpuShare(pirax_->Pid(), 3s), 0.5);
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    // The recorder notices that the driver has gone and ends by itself, before its time was up
    // (exit code 6, not 0 as for time up).
    ASSERT_TRUE(recorder_->WaitExit(20s));
    EXPECT_EQ(recorder_->ExitCode(), 6);
    EXPECT_NE(recorder_->Output().find("the driver's block went away"), std::string::npos)
        << recorder_->Output();
    const std::vector<double> values = CsvValues(csv);
    ASSERT_GE(values.size(), 3u);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], 0.0) << i;
}

// ---- Lines that never end, lines longer than a conversion ----

// A board whose lines end in CR alone: each line ends after its bound, and as every bound's
// worth starts with a conversion it reads as that one; the host gets the board's value, and the
// stop is prompt.
TEST_F(SystemRun, ABoardThatNeverSendsLfStillGivesReadingsAndStopsPromptly) {
    WriteIni("StartExe=0\n");
    ASSERT_NO_FATAL_FAILURE(
        StartBoard({"--no-lf", "--rate", "1000", "--signal", "dc:12.5", "--banner", "2"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    const fs::path csv = Work() / "values.csv";
    StartRecorder(csv);
    ASSERT_TRUE(WaitUntil([&] { return CsvCount(csv) >= 50; }, 60s)) << Tail(pirax_->Log());
    ASSERT_TRUE(StopRecorder());
    const auto stop = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 6s) << "loosely";
    const std::vector<double> values = CsvValues(csv);
    ASSERT_GE(values.size(), 50u);
    // The first values may still hold the reading before any conversion.
    for (size_t i = 10; i < values.size(); ++i) ASSERT_NEAR(values[i], 12.5, 1e-3) << i;
}

// The same line with no conversion in it at all: passes go on at their pace with the reading
// held, and with the setting the line is lost for want of a conversion and tried again.
TEST_F(SystemRun, ALineThatNeverEndsWithNoConversionInItIsLostAndTheHostServed) {
    WriteIni("StartExe=0\n", "Reconnect=1\n");
    ASSERT_NO_FATAL_FAILURE(StartBoard(
        {"--no-lf", "--rate", "1000", "--garbage-every", "1", "--garbage-shape", "text"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    const fs::path csv = Work() / "values.csv";
    StartRecorder(csv);
    ASSERT_TRUE(WaitUntil([&] { return Trace().find("STREAM on") != std::string::npos; }, 60s))
        << Tail(pirax_->Log());
    // Lost after 3 s without a conversion, closed, opened again and initialised again.
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(Trace(), "STREAM on") >= 2; }, 60s))
        << Tail(Trace());
    // Until the line is lost again: 3 s without a conversion after the new start.
    const std::string lost =
        "Utrata lacza:" + testsupport::BoardPortName() + " (brak danych 3000 ms)";
    const size_t before = CsvCount(csv);
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(pirax_->Log(), lost) >= 2; }, 60s))
        << Tail(pirax_->Log());
    const size_t during = CsvCount(csv) - before;
    ASSERT_TRUE(StopRecorder());
    const auto stop = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 6s) << "loosely";
    // Three seconds at 20 ms a pass: values kept coming while no conversion did.
    EXPECT_GE(during, 40u);
    for (double v : CsvValues(csv)) ASSERT_EQ(v, 0.0) << "never a reading";
}

// A board that appends to its conversion lines: characters 2 to 7 are the code whatever follows,
// so the host gets the board's signal, as from a board that does not.
TEST_F(SystemRun, ABoardThatAppendsToItsLinesDeliversItsReadings) {
    WriteIni("StartExe=0\n");
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--signal", "sine:20:0.7",
                                        "--garbage-every", "1", "--garbage-shape", "long"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    const fs::path csv = Work() / "values.csv";
    StartRecorder(csv);
    ASSERT_TRUE(WaitUntil([&] { return CsvCount(csv) >= 200; }, 60s)) << recorder_->Output();
    ASSERT_TRUE(StopRecorder());
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    const std::string trace = Trace();
    ASSERT_EQ(trace.find("GARBAGE"), std::string::npos) << "every line carries its code";
    const std::vector<double> values = CsvValues(csv);
    const auto range = std::minmax_element(values.begin(), values.end());
    EXPECT_GT(*range.second - *range.first, 20.0) << "the sine came through";
    EXPECT_TRUE(ValuesOfTheLines(values, SentLines(trace), kMissedModeReads, false))
        << values.size() << " values";
}

}  // namespace
