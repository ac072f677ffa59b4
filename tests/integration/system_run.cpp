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
std::string Ini(const std::string& hostKeys) {
    return "[Pirax]\nCOM=9\nZakres=1\nVRef=EXT\nFilterM=5\nFilterS=3\n" + hostKeys +
           "[Ustawienia]\nEnabled=1\n[Time]\nData=20\n";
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
    std::string Trace() const { return ReadFile((dir_ / "board.trace").string()); }
    fs::path Work() const { return dir_ / "work"; }

    // The settings of the run with these keys of the host launch.
    void WriteIni(const std::string& hostKeys) {
        std::ofstream(dir_ / "Pirax.Ini") << Ini(hostKeys);
    }

    void StartBoard(std::vector<std::string> args) {
        const std::string link = (dir_ / "board").string();
        std::vector<std::string> argv = {Bin("pirax-boardsim"), "--link", link, "--trace",
                                         (dir_ / "board.trace").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        board_ = std::make_unique<testsupport::Child>(argv, std::map<std::string, std::string>{},
                                                      dir_.string(), (dir_ / "board.out").string());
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
    EXPECT_EQ(ReadFile(csv.string()).rfind("sample,time_s,value_mV\n", 0), 0u);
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

// The stop waits for the initialisation to finish and the loop to see it: no pass runs.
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
    ASSERT_NO_FATAL_FAILURE(StopPirax());

    const std::string trace = Trace();
    const size_t stream = trace.find("STREAM on");
    ASSERT_NE(stream, std::string::npos) << "the initialisation was cut short\n" << trace;
    EXPECT_TRUE(GoodbyeThenClose(trace)) << Tail(trace);
    EXPECT_EQ(host.GetCount(0), 0);
    EXPECT_EQ(host.GetInputs(), 77);
    EXPECT_EQ(host.GetMode(0), 2);
}

// ---- A faulty line ----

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

}  // namespace
