// The whole driver with real processes: Pirax (offscreen, from a folder of its own with its
// settings file beside it) on pirax-boardsim, with pirax-host as the host. Each run starts the
// programs once and checks as much as that run can show; they use the fixed block of instance 0.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "PiraxIO.h"
#include "SMem.h"
#include "support/BoardTrace.h"
#include "support/Child.h"
#include "support/Smoothing.h"
#include "support/ValueRuns.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::WaitUntil;

namespace {

// The settings of every run: port 9, range 1 with the external reference (+-40 mV), a loop
// period of 20 ms, median 5 then mean 3 (unequal, so that swapped windows would show); the
// host launch keys as the run wants them.
std::string Ini(const std::string& hostKeys, const std::string& settingsKeys = "") {
    return "[Pirax]\nCOM=9\nZakres=1\nVRef=EXT\nFilterM=5\nFilterS=3\n" + hostKeys +
           "[Ustawienia]\nEnabled=1\n" + settingsKeys + "[Time]\nData=20\n";
}
constexpr size_t kMedian = 5, kMean = 3;
// The register image that initialisation leaves for range 1 with the external reference.
constexpr uint8_t kImage[6] = {96, 128 + 1, 137, 0, 0, 70};
// Passes that may publish nothing on a busy machine: the mode byte is not read when the block's
// mutex is not had within 150 ms.
constexpr int kMissedModeReads = 2;

// ---- What the board sent, from its trace ----

using testsupport::BoardLine;
using testsupport::SentLines;

using testsupport::LettersWhileStreaming;

using testsupport::GoodbyeThenClose;

// ---- What the driver makes of it ----

using testsupport::IsRunOf;
using testsupport::kCsvTolerance;
using testsupport::Smoothed;

std::vector<double> Readings(const std::vector<BoardLine>& lines, size_t first, size_t end,
                             size_t held) {
    return testsupport::Readings(lines, first, end, held, kImage);
}

bool ValuesOfTheLines(const std::vector<double>& got, const std::vector<BoardLine>& lines,
                      int skips, bool upToTheEnd) {
    return testsupport::ValuesOfTheLines(got, lines, skips, upToTheEnd, kImage, kMedian, kMean);
}

// ---- Files the host writes ----

std::vector<double> CsvValues(const fs::path& csv) {
    return testsupport::CsvValues(csv.string());
}

size_t CsvCount(const fs::path& csv) {
    return testsupport::CsvCount(csv.string());
}

std::string Tail(const std::string& s, size_t n = 1500) {
    return s.size() > n ? "..." + s.substr(s.size() - n) : s;
}

// ---- Processes ----

// CPU seconds used so far by a process, all its threads.
double CpuSeconds(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Share of one CPU the process used over the next `span`.
double CpuShare(pid_t pid, std::chrono::milliseconds span) {
    const double c0 = CpuSeconds(pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const double c1 = CpuSeconds(pid);
    return (c1 - c0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Children of `parent` whose program name is `name`.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string id = e.path().filename();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadFile((e.path() / "stat").string());
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == name)
            found.push_back(pid_t(std::stol(id)));
    }
    return found;
}

struct BlockInfo {
    int mode = -1;
    int inputs = -1;
};

class SystemRun : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("pirax_system_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "work");
        fs::copy_file(fs::path(testsupport::BinDir()) / "Pirax", dir_ / "Pirax");
        // The run needs instance 0 to itself.
        ASSERT_NE(Host({"info"}).first, 0)
            << "another Pirax is using the block Qdxmem; these tests need it to themselves";
    }
    void TearDown() override {
        recorder_.reset();
        pirax_.reset();
        board_.reset();
        std::error_code ec;
        if (HasFailure())
            std::cerr << "files of the run kept in " << dir_ << "\n";
        else
            fs::remove_all(dir_, ec);
    }

    std::string Bin(const std::string& program) const {
        return (fs::path(testsupport::BinDir()) / program).string();
    }
    std::string Trace(const std::string& name = "board") const {
        return ReadFile((dir_ / (name + ".trace")).string());
    }
    fs::path Work() const { return dir_ / "work"; }

    // The settings of the run with these keys of the host launch.
    void WriteIni(const std::string& hostKeys, const std::string& settingsKeys = "") {
        std::ofstream(dir_ / "Pirax.Ini") << Ini(hostKeys, settingsKeys);
    }

    // A board on the port's path; `name` tells its trace and output files apart from those of
    // a board that was there before.
    void StartBoard(std::vector<std::string> args, const std::string& name = "board") {
        const std::string link = (dir_ / "board").string();
        std::vector<std::string> argv = {Bin("pirax-boardsim"), "--link", link, "--trace",
                                         (dir_ / (name + ".trace")).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        board_ =
            std::make_unique<testsupport::Child>(argv, std::map<std::string, std::string>{},
                                                 dir_.string(), (dir_ / (name + ".out")).string());
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(link); }, 20s)) << board_->Output();
    }

    // Pirax without a display (so offscreen), its port 9 on the simulated board.
    void StartPirax(std::map<std::string, std::string> env = {}) {
        env.insert({{"DISPLAY", ""},
                    {"WAYLAND_DISPLAY", ""},
                    {"QT_QPA_PLATFORM", ""},
                    {"PIRAX_COM9", (dir_ / "board").string()}});
        pirax_ = std::make_unique<testsupport::Child>(
            std::vector<std::string>{(dir_ / "Pirax").string()}, env, Work().string(),
            (dir_ / "pirax.out").string());
        // The block exists from the program's start.
        ASSERT_TRUE(WaitUntil([&] { return Host({"info"}).first == 0; }, 30s)) << pirax_->Output();
    }

    // SIGTERM: the window closes by its normal path and the program ends with 0.
    void StopPirax() {
        pirax_->Signal(SIGTERM);
        ASSERT_TRUE(pirax_->WaitExit(30s)) << "Pirax did not end within 30 s of SIGTERM";
        EXPECT_EQ(pirax_->ExitCode(), 0) << Tail(pirax_->Output());
    }

    void StartRecorder(const fs::path& csv) {
        recorder_ = std::make_unique<testsupport::Child>(
            std::vector<std::string>{Bin("pirax-host"), "record", "--csv", csv.string()},
            std::map<std::string, std::string>{}, Work().string(),
            (dir_ / "recorder.out").string());
    }

    // Runs pirax-host to its end: exit code and output.
    std::pair<int, std::string> Host(std::vector<std::string> args) {
        args.insert(args.begin(), Bin("pirax-host"));
        testsupport::Child host(args, {}, dir_.string(), (dir_ / "host.out").string());
        if (!host.WaitExit(20s)) return {-1, "pirax-host did not end"};
        return {host.ExitCode(), host.Output()};
    }

    std::optional<BlockInfo> Info() {
        auto [rc, out] = Host({"info"});
        if (rc != 0) return std::nullopt;
        BlockInfo info;
        std::istringstream in(out);
        std::string key, line;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            f >> key;
            if (key == "mode") f >> info.mode;
            if (key == "inputs") f >> info.inputs;
        }
        return info;
    }

    // Writes a board command with `pirax-host mode`; the driver forwards it on its next pass
    // and puts its run state back; the input word then follows the board's status character.
    void Command(const std::string& letter, int code, int ack, int inputs,
                 std::chrono::seconds limit) {
        SCOPED_TRACE("command " + letter);
        auto [rc, out] = Host({"mode", letter});
        ASSERT_EQ(rc, 0) << out;
        std::optional<BlockInfo> info;
        ASSERT_TRUE(WaitUntil(
            [&] {
                info = Info();
                return info && info->mode != code;
            },
            limit))
            << "the mode byte kept the command code";
        EXPECT_EQ(info->mode, ack);
        EXPECT_TRUE(WaitUntil(
            [&] {
                info = Info();
                return info && info->inputs == inputs;
            },
            10s))
            << "inputs " << (info ? info->inputs : -1);
    }

    fs::path dir_;
    std::unique_ptr<testsupport::Child> board_, pirax_, recorder_;
};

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
    // Before any acquire: the letter goes out once the loop runs, and the byte returns to 1.
    ASSERT_NO_FATAL_FAILURE(Command("X", 3, 1, 255, 60s));

    const fs::path csv = Work() / "values.csv";
    StartRecorder(csv);
    ASSERT_TRUE(WaitUntil([&] { return CsvCount(csv) >= 100; }, 30s)) << recorder_->Output();
    // While recording, a command is answered with 2 and the recording goes on.
    ASSERT_NO_FATAL_FAILURE(Command("x", 4, 2, 0, 10s));
    const size_t before = CsvCount(csv);
    ASSERT_TRUE(WaitUntil([&] { return CsvCount(csv) >= before + 50; }, 30s));
    ASSERT_NO_FATAL_FAILURE(Command("X", 3, 2, 255, 10s));
    ASSERT_TRUE(WaitUntil([&] { return CsvCount(csv) >= 300; }, 30s));
    recorder_->Signal(SIGTERM);
    ASSERT_TRUE(recorder_->WaitExit(10s));
    EXPECT_EQ(recorder_->ExitCode(), 0) << recorder_->Output();
    const auto info = Info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mode, 1);  // the recorder's stop

    ASSERT_NO_FATAL_FAILURE(StopPirax());
    board_->Signal(SIGTERM);
    EXPECT_TRUE(board_->WaitExit(10s));

    const std::string trace = Trace();
    // The image the values are scaled with is the one these register writes leave.
    EXPECT_NE(trace.find("REG d2 81"), std::string::npos);
    EXPECT_NE(trace.find("REG e6 46"), std::string::npos);
    EXPECT_EQ(LettersWhileStreaming(trace), (std::vector<std::string>{"X", "x", "X"}));
    EXPECT_TRUE(GoodbyeThenClose(trace)) << Tail(trace);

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

TEST_F(SystemRun, TheDriverLaunchesTheRecorderWhichEndsWithIt) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphaned recorder comes back to us
    WriteIni("StartExe=1\nExeName=pirax-host\n");
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--signal", "dc:12.5"}));
    const char* path = std::getenv("PATH");
    ASSERT_NO_FATAL_FAILURE(
        StartPirax({{"PATH", testsupport::BinDir() + ":" + (path ? path : "/usr/bin:/bin")}}));

    std::vector<pid_t> recorders;
    ASSERT_TRUE(WaitUntil(
        [&] {
            recorders = ChildrenNamed(pirax_->Pid(), "pirax-host");
            return !recorders.empty();
        },
        60s))
        << Tail(pirax_->Output());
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
    int status = -1;
    ASSERT_TRUE(
        WaitUntil([&] { return waitpid(recorders[0], &status, WNOHANG) == recorders[0]; }, 20s))
        << "the recorder did not end after the driver";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string out = pirax_->Output();  // the recorder writes to the driver's output
    EXPECT_NE(out.find("the driver's block went away"), std::string::npos) << Tail(out);
    EXPECT_NE(out.find("CSV:  " + csv.string()), std::string::npos) << Tail(out);

    EXPECT_EQ(csv.filename().string().rfind("pirax-", 0), 0u) << csv;
    const std::string text = ReadFile(csv.string());
    EXPECT_EQ(text.rfind("# pirax-host ", 0), 0u);
    EXPECT_NE(text.find("\nsample,time_s,value_mV,flag\n"), std::string::npos);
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
    EXPECT_TRUE(GoodbyeThenClose(trace)) << Tail(trace);
}

// A stop during the initialisation skips the rest of it: no pass runs, the board is never
// started, and it gets its goodbye; the program ends within a step and the goodbye.
TEST_F(SystemRun, AStopDuringTheInitialisationEndsCleanly) {
    WriteIni("StartExe=0\n");
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50"}));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    // A host on the block asks for values and marks the input word; a pass would change both.
    TSharedMem host(SharedNames[0], TSharedMem::OpenExisting{});
    ASSERT_NE(host.Block, nullptr);
    host.SetMode(0, 2);
    host.SetInputs(77);
    std::this_thread::sleep_until(started + 1s);
    ASSERT_EQ(Trace().find("STREAM on"), std::string::npos) << "the initialisation was over";
    const auto stop = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 6s) << "loosely: a step and the goodbye";

    const std::string trace = Trace();
    EXPECT_EQ(trace.find("STREAM on"), std::string::npos) << "the rest was skipped\n" << trace;
    EXPECT_TRUE(GoodbyeThenClose(trace)) << Tail(trace);
    EXPECT_EQ(host.GetCount(0), 0);
    EXPECT_EQ(host.GetInputs(), 77);
    EXPECT_EQ(host.GetMode(0), 2);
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
    recorder_->Signal(SIGTERM);
    ASSERT_TRUE(recorder_->WaitExit(10s));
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
                                        "--garbage-every", "5", "--hangup-after", "14"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    const fs::path csv = Work() / "values.csv";
    StartRecorder(csv);
    ASSERT_TRUE(WaitUntil([&] { return !board_->Running(); }, 60s)) << "no hang-up";
    std::this_thread::sleep_for(1500ms);  // the recorder writes its file once a second
    const size_t atHangUp = CsvCount(csv);
    ASSERT_GE(atHangUp, 100u) << "too few values before the hang-up";
    // The loop goes on reading nothing, without spinning, and still answers SIGTERM.
    EXPECT_LT(CpuShare(pirax_->Pid(), 4s), 0.5);
    EXPECT_GT(CsvCount(csv), atHangUp) << "no passes after the hang-up";
    recorder_->Signal(SIGTERM);
    ASSERT_TRUE(recorder_->WaitExit(10s));
    EXPECT_EQ(recorder_->ExitCode(), 0) << recorder_->Output();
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
    ASSERT_TRUE(WaitUntil([&] { return CsvCount(csv) >= 3; }, 120s)) << Tail(pirax_->Output());
    EXPECT_LT(CpuShare(pirax_->Pid(), 3s), 0.5);
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    // The recorder notices that the driver has gone and ends by itself.
    ASSERT_TRUE(recorder_->WaitExit(20s));
    EXPECT_EQ(recorder_->ExitCode(), 0);
    EXPECT_NE(recorder_->Output().find("the driver's block went away"), std::string::npos)
        << recorder_->Output();
    const std::vector<double> values = CsvValues(csv);
    ASSERT_GE(values.size(), 3u);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], 0.0) << i;
}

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

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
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

class Replug : public SystemRun {
  protected:
    // A board that hangs up during the recording, another one on the same path seconds later;
    // the recording goes on until the driver has had time to take up the second one.
    void Run(bool reconnect) {
        WriteIni("StartExe=0\n", reconnect ? "Reconnect=1\n" : "");
        ASSERT_NO_FATAL_FAILURE(StartBoard(
            {"--rate", "50", "--signal", "noise:30", "--seed", "5", "--hangup-after", "10"}));
        ASSERT_NO_FATAL_FAILURE(StartPirax());
        StartRecorder(Csv());
        ASSERT_TRUE(WaitUntil([&] { return !board_->Running(); }, 60s)) << "no hang-up";
        ASSERT_GE(CsvCount(Csv()), 100u) << "too few values before the hang-up";
        std::this_thread::sleep_for(4s);  // unplugged
        ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--signal", "sine:20:0.7"}, "board2"));
        if (reconnect) {
            ASSERT_TRUE(WaitUntil(
                [&] { return Trace("board2").find("STREAM on") != std::string::npos; }, 60s))
                << "the new board was not initialised\n"
                << Trace("board2");
        } else {
            std::this_thread::sleep_for(8s);  // longer than a try and an initialisation take
        }
        // Without the setting every pass waits out a read of the hung-up line.
        const size_t now = CsvCount(Csv()), more = reconnect ? 200 : 5;
        ASSERT_TRUE(WaitUntil([&] { return CsvCount(Csv()) >= now + more; }, 30s));
        recorder_->Signal(SIGTERM);
        ASSERT_TRUE(recorder_->WaitExit(10s));
        ASSERT_NO_FATAL_FAILURE(StopPirax());
        board_->Signal(SIGTERM);
        EXPECT_TRUE(board_->WaitExit(10s));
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
    ASSERT_GE(length, 100u) << "the outage lasts seconds: " << values.size() << " values";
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
        ASSERT_NO_FATAL_FAILURE(
            StartBoard({"--rate", "50", "--signal", "sine:20:0.7", "--mute", "10:" + muteS}));
        ASSERT_NO_FATAL_FAILURE(StartPirax());
        StartRecorder(Csv());
        ASSERT_TRUE(WaitUntil([&] { return Trace().find("MUTE off") != std::string::npos; }, 60s));
        const size_t now = CsvCount(Csv());
        ASSERT_TRUE(WaitUntil([&] { return CsvCount(Csv()) >= now + 300; }, 40s))
            << "values after the silence";
        recorder_->Signal(SIGTERM);
        ASSERT_TRUE(recorder_->WaitExit(10s));
        ASSERT_NO_FATAL_FAILURE(StopPirax());
        board_->Signal(SIGTERM);
        EXPECT_TRUE(board_->WaitExit(10s));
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
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--hangup-after", "6"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    ASSERT_TRUE(WaitUntil([&] { return !board_->Running(); }, 60s)) << "no hang-up";
    std::this_thread::sleep_for(5s);  // a few tries that find nothing
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << "loosely: a pass and the exit";
}

TEST_F(Replug, AStopDuringTheReinitialisationEndsCleanly) {
    WriteIni("StartExe=0\n", "Reconnect=1\n");
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--hangup-after", "6"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    ASSERT_TRUE(WaitUntil([&] { return !board_->Running(); }, 60s)) << "no hang-up";
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50"}, "board2"));
    ASSERT_TRUE(
        WaitUntil([&] { return Trace("board2").find("REG d2") != std::string::npos; }, 30s));
    ASSERT_EQ(Trace("board2").find("STREAM on"), std::string::npos) << "initialised already";
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 6s) << "loosely: a step and the goodbye";
    const std::string second = Trace("board2");
    EXPECT_EQ(second.find("STREAM on"), std::string::npos) << "the rest of it was skipped";
    EXPECT_TRUE(GoodbyeThenClose(second)) << Tail(second);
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
    ASSERT_TRUE(WaitUntil([&] { return CsvCount(csv) >= 50; }, 60s)) << Tail(pirax_->Output());
    recorder_->Signal(SIGTERM);
    ASSERT_TRUE(recorder_->WaitExit(10s));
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
        << Tail(pirax_->Output());
    // Lost after 3 s without a conversion, closed, opened again and initialised again.
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(Trace(), "STREAM on") >= 2; }, 60s))
        << Tail(Trace());
    const size_t before = CsvCount(csv);
    std::this_thread::sleep_for(4s);
    const size_t during = CsvCount(csv) - before;
    recorder_->Signal(SIGTERM);
    ASSERT_TRUE(recorder_->WaitExit(10s));
    const auto stop = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 6s) << "loosely";
    EXPECT_GE(Occurrences(pirax_->Output(), "Utrata lacza:COM9 (brak danych 3000 ms)"), 1u)
        << Tail(pirax_->Output());
    // Four seconds at 20 ms a pass, less what a re-initialisation takes: values kept coming.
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
    recorder_->Signal(SIGTERM);
    ASSERT_TRUE(recorder_->WaitExit(10s));
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    const std::string trace = Trace();
    ASSERT_EQ(trace.find("GARBAGE"), std::string::npos) << "every line carries its code";
    const std::vector<double> values = CsvValues(csv);
    const auto range = std::minmax_element(values.begin(), values.end());
    EXPECT_GT(*range.second - *range.first, 20.0) << "the sine came through";
    EXPECT_TRUE(ValuesOfTheLines(values, SentLines(trace), kMissedModeReads, false))
        << values.size() << " values";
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
// silent; no command goes to it, the host gets the held reading once per period meanwhile, and
// the board is initialised once it is back on.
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
    recorder_->Signal(SIGTERM);
    ASSERT_TRUE(recorder_->WaitExit(10s));
    ASSERT_NO_FATAL_FAILURE(StopPirax());

    const std::string trace = Trace();
    const size_t off = trace.find("POWER off"), on = trace.find("POWER on");
    const std::string whileOff = trace.substr(off, on - off);
    EXPECT_GE(Occurrences(whileOff, "OPEN"), 2u) << "tries while it was off";
    EXPECT_EQ(whileOff.find("LOST"), std::string::npos) << "a command went to the silent port\n"
                                                        << whileOff;
    EXPECT_GE(Occurrences(pirax_->Output(), "Brak odpowiedzi:COM9 (proba 1)"), 1u)
        << Tail(pirax_->Output());
    EXPECT_EQ(Occurrences(pirax_->Output(), "Brak odpowiedzi:"), 1u) << "once within the minute";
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
        {"--rate", "50", "--signal", "noise:30", "--seed", "1", "--hangup-after", "9"}, "board0"));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    StartRecorder(Csv());
    for (int k = 1; k < kBoards; ++k) {
        ASSERT_TRUE(WaitUntil([&] { return !board_->Running(); }, 60s)) << "no hang-up " << k;
        std::this_thread::sleep_for(3s);  // unplugged
        std::vector<std::string> args = {"--rate",   "50",     "--signal",
                                         "noise:30", "--seed", std::to_string(k + 1)};
        // Counted from its first open: room for a try that misses on a busy machine.
        if (k + 1 < kBoards) args.insert(args.end(), {"--hangup-after", "12"});
        ASSERT_NO_FATAL_FAILURE(StartBoard(args, "board" + std::to_string(k)));
        ASSERT_TRUE(WaitUntil(
            [&] {
                return Trace("board" + std::to_string(k)).find("STREAM on") != std::string::npos;
            },
            60s))
            << "board " << k << " was not initialised\n"
            << Tail(Trace("board" + std::to_string(k))) << "\n"
            << Tail(Trace("board" + std::to_string(k - 1))) << "\n"
            << Tail(pirax_->Output(), 3000);
    }
    const size_t now = CsvCount(Csv());
    ASSERT_TRUE(WaitUntil([&] { return CsvCount(Csv()) >= now + 150; }, 30s));
    recorder_->Signal(SIGTERM);
    ASSERT_TRUE(recorder_->WaitExit(10s));
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    board_->Signal(SIGTERM);
    EXPECT_TRUE(board_->WaitExit(10s));

    const std::vector<CsvRow> rows = CsvRows(Csv());
    const auto plateaus = Plateaus(rows, 100);
    ASSERT_EQ(plateaus.size(), size_t(kBoards - 1)) << rows.size() << " values";
    for (size_t k = 0; k < plateaus.size(); ++k) {
        SCOPED_TRACE("outage " + std::to_string(k + 1));
        const PlateauRate r = RateOf(rows, plateaus[k]);
        std::cerr << "outage " << k + 1 << ": " << plateaus[k].second << " values held, " << r.paced
                  << " of them at the loop's pace over " << r.seconds << " s, " << r.perSecond
                  << "/s, at most " << r.mostInASecond
                  << " in a second; longest pause (the re-initialisation) " << r.longestGap
                  << " s\n";
        EXPECT_GT(r.seconds, 2.5);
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
    ASSERT_TRUE(WaitUntil([&] { return !board_->Running(); }, 60s)) << "no hang-up";
    std::this_thread::sleep_for(500ms);
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--signal", "sine:20:0.7"}, "board2"));
    ASSERT_TRUE(
        WaitUntil([&] { return Trace("board2").find("STREAM on") != std::string::npos; }, 30s))
        << "the board plugged back was never initialised\n"
        << Tail(pirax_->Output());
    const size_t now = CsvCount(Csv());
    ASSERT_TRUE(WaitUntil([&] { return CsvCount(Csv()) >= now + 150; }, 30s));
    recorder_->Signal(SIGTERM);
    ASSERT_TRUE(recorder_->WaitExit(10s));
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    const std::string first = Trace(), second = Trace("board2");
    EXPECT_EQ(first.find("STREAM on"), std::string::npos);
    EXPECT_EQ(ReceivedEscaped(second).rfind(kInitBytes, 0), 0u) << ReceivedEscaped(second);
    EXPECT_GE(Occurrences(pirax_->Output(), "Utrata lacza:COM9 (rozlaczony)"), 1u)
        << Tail(pirax_->Output());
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
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--signal", "dc:-12.5"}));
    ASSERT_TRUE(WaitUntil([&] { return Trace().find("STREAM on") != std::string::npos; }, 30s))
        << Tail(pirax_->Output());
    const size_t now = CsvCount(Csv());
    ASSERT_TRUE(WaitUntil([&] { return CsvCount(Csv()) >= now + 100; }, 30s));
    recorder_->Signal(SIGTERM);
    ASSERT_TRUE(recorder_->WaitExit(10s));
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    const std::string out = pirax_->Output();
    EXPECT_EQ(Occurrences(out, "Blad inicjacji portu"), 1u) << Tail(out);
    EXPECT_EQ(Occurrences(out, "Brak portu:COM9 (proba 1, blad 2)"), 1u) << Tail(out);
    const std::vector<double> values = CsvValues(Csv());
    EXPECT_EQ(values.front(), 0.0);
    EXPECT_NEAR(values.back(), -12.5, 1e-3);
    EXPECT_TRUE(GoodbyeThenClose(Trace())) << Tail(Trace());
}

}  // namespace
