#pragma once
// The fixture of the whole-program runs (tests/integration/system_run*.cpp), the same on both
// backends: the driver (from a folder of its own with its settings file beside it) on
// pirax-boardsim, pirax-host as its host, all on instance 0's block under names of the test's
// own (support/own_names.cpp). What differs between the backends is chosen in
// support/DriverRun.h, support/BoardSim.h and in the section below.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exchange/SMem.h"
#include "platform/SerialPort.h"
#include "support/Backend.h"
#include "support/BoardSim.h"
#include "support/BoardTrace.h"
#include "support/Child.h"
#include "support/DriverRun.h"
#include "support/Names.h"
#include "support/Smoothing.h"
#include "support/ValueRuns.h"

namespace systemrun {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::BoardLine;
using testsupport::GoodbyeThenClose;
using testsupport::IsRunOf;
using testsupport::kCsvTolerance;
using testsupport::LettersWhileStreaming;
using testsupport::ReadFile;
using testsupport::SentLines;
using testsupport::Smoothed;
using testsupport::WaitUntil;

// ---- What differs between the backends ----

// How long a stop during the initialisation takes at the most, loosely: a step and the goodbye;
// under Wine on Xvfb the window's destruction waits about 2 s more to be withdrawn.
inline std::chrono::seconds StopLimit() {
    return BackendIsWindows() ? 10s : 6s;
}
// Where the driver finds the host it starts (StartExe=1): POSIX searches PATH, which gets the
// programs' folder; the Windows shell finds it in the driver's working folder, which gets a copy.
inline void MakeTheHostFindable(const fs::path& work, std::map<std::string, std::string>& env) {
    if (BackendIsWindows()) {
        fs::copy_file(testsupport::ProgramPath("pirax-host"), work / testsupport::HostFile());
    } else {
        const char* path = std::getenv("PATH");
        env["PATH"] = testsupport::BinDir() + ":" + (path ? path : "/usr/bin:/bin");
    }
}
// A recording ends on SIGTERM, cleanly; Wine delivers no console event to the Windows host, which
// is ended instead (StopRecorder).
inline bool TheRecorderStopsOnRequest() {
    return !BackendIsWindows();
}
// Held passes of a 4 s unplugging, at the least: 2 s of them on POSIX. Under Wine a read on the
// hung-up line waits out its time-out (device_board.cpp), so the Windows driver notices the
// hang-up about 2 s later, after a few passes of a read's time-out each: 1 s of them.
inline size_t HeldPassesOfAnUnplugging() {
    return BackendIsWindows() ? 50 : 100;
}
// The least time the held reading of a 3 s unplugging lasts before the re-initialisation: Wine
// notices the hang-up later, as above.
inline double HeldSecondsOfAnUnplugging() {
    return BackendIsWindows() ? 1.0 : 2.5;
}
// The window can be asked for its caption (not offscreen).
inline bool TheWindowCanBeAsked() {
    return BackendIsWindows();
}
// A host that the driver starts writes to the driver's output; the Windows shell gives it a
// console of its own.
inline bool TheLaunchedHostWritesToTheDriversOutput() {
    return !BackendIsWindows();
}
// The end of a line of the host's CSV: the Windows host writes it in text mode.
inline std::string CsvLineEnd() {
    return BackendIsWindows() ? "\r\n" : "\n";
}

// ---- The settings, the board's image and what the driver makes of the board's lines ----

// The settings of every run: port 9, range 1 with the external reference (+-40 mV), a loop
// period of 20 ms unless the run asks for another, median 5 then mean 3 (unequal, so that
// swapped windows would show); the host launch keys as the run wants them.
inline std::string Ini(const std::string& hostKeys, const std::string& settingsKeys = "",
                       int periodMs = 20) {
    return "[Pirax]\nCOM=" + std::to_string(testsupport::BoardPort()) +
           "\nZakres=1\nVRef=EXT\nFilterM=5\nFilterS=3\n" + hostKeys + "[Ustawienia]\nEnabled=1\n" +
           settingsKeys + "[Time]\nData=" + std::to_string(periodMs) + "\n";
}
constexpr size_t kMedian = 5, kMean = 3;
// The register image that initialisation leaves for range 1 with the external reference.
constexpr uint8_t kImage[6] = {96, 128 + 1, 137, 0, 0, 70};
// Passes that may publish nothing on a busy machine: the mode byte is not read when the block's
// mutex is not had within 150 ms.
constexpr int kMissedModeReads = 2;

inline std::vector<double> Readings(const std::vector<BoardLine>& lines, size_t first, size_t end,
                                    size_t held) {
    return testsupport::Readings(lines, first, end, held, kImage);
}

inline bool ValuesOfTheLines(const std::vector<double>& got, const std::vector<BoardLine>& lines,
                             int skips, bool upToTheEnd) {
    return testsupport::ValuesOfTheLines(got, lines, skips, upToTheEnd, kImage, kMedian, kMean);
}

inline std::vector<double> CsvValues(const fs::path& csv) {
    return testsupport::CsvValues(csv.string());
}

inline size_t CsvCount(const fs::path& csv) {
    return testsupport::CsvCount(csv.string());
}

using testsupport::Tail;

inline size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct BlockInfo {
    int mode = -1;
    int inputs = -1;
    std::string signature;
};

class SystemRun : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               testsupport::UniqueName(
                   std::string("pirax_system_") +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_");
        fs::create_directories(Work());
        for (int instance : {0, 1})
            fs::copy_file(fs::path(testsupport::BinDir()) / testsupport::DriverFile(instance),
                          dir_ / testsupport::DriverFile(instance));
        // Where the board of the run will be, also for a driver that starts before it.
        link_ = testsupport::BoardLinkIn(dir_.string());
        testsupport::NameBoardLink(link_);
        // The run needs instance 0 to itself.
        ASSERT_NE(Host({"info"}).first, 0)
            << "another driver is using the block " << InstanceNames(0).Map
            << "; these tests need it to themselves";
    }
    void TearDown() override {
        recorder_.reset();
        pirax1_.reset();
        pirax_.reset();
        board_.reset();
        testsupport::ForgetBoardLink();
        std::error_code ec;
        if (HasFailure())
            std::cerr << "files of the run kept in " << dir_ << "\n";
        else
            fs::remove_all(dir_, ec);
    }

    std::string Trace(const std::string& name = "board") const {
        return ReadFile((dir_ / (name + ".trace")).string());
    }
    fs::path Work() const { return dir_ / "work"; }

    // The settings of the run with these keys of the host launch.
    void WriteIni(const std::string& hostKeys, const std::string& settingsKeys = "",
                  int periodMs = 20) {
        std::ofstream(dir_ / "Pirax.Ini", std::ios::binary)
            << Ini(hostKeys, settingsKeys, periodMs);
    }

    // A board on the port's path; `name` tells its trace and output files apart from those of
    // a board that was there before.
    void StartBoard(std::vector<std::string> args, const std::string& name = "board") {
        board_ = std::make_unique<testsupport::BoardSim>(
            args, testsupport::BoardPlace{dir_.string(), name, link_});
    }

    // The driver of an instance from its folder, in the work folder; up once its block exists.
    std::unique_ptr<testsupport::DriverRun> StartDriver(int instance,
                                                        std::map<std::string, std::string> env) {
        const std::string exe = testsupport::DriverFile(instance);
        auto driver = std::make_unique<testsupport::DriverRun>(
            (dir_ / exe).string(), Work().string(), (dir_ / (exe + ".out")).string(), env);
        EXPECT_TRUE(driver->Up()) << exe << " did not come up\n" << Tail(driver->Output());
        EXPECT_TRUE(WaitUntil(
            [&] {
                return Host({"--instance", std::to_string(instance), "info"}).first == 0;
            },
            30s))
            << exe << " made no block\n"
            << Tail(driver->Log());
        return driver;
    }
    void StartPirax(std::map<std::string, std::string> env = {}) {
        pirax_ = StartDriver(0, env);
        ASSERT_FALSE(HasFailure());
    }

    // The driver on a board that never answers, its initialisation under way: the first
    // wake-up went out.
    void StartOnASilentBoard() {
        WriteIni("StartExe=0\n");
        ASSERT_NO_FATAL_FAILURE(StartBoard({"--silent"}));
        ASSERT_NO_FATAL_FAILURE(StartPirax());
        ASSERT_TRUE(WaitUntil([&] { return Trace().find("RX \" \"") != std::string::npos; }, 60s))
            << Tail(Trace());
    }

    // The caption of a driver's window, where the window can be asked.
    static void ExpectCaption(testsupport::DriverRun& driver, const std::string& caption) {
        if (TheWindowCanBeAsked()) {
            EXPECT_EQ(driver.Caption(), caption);
        }
    }

    // Closes the window by its normal path; the program ends with 0.
    void StopDriver(testsupport::DriverRun& driver) {
        ASSERT_TRUE(driver.Stop(30s)) << "the driver did not end within 30 s of its close";
        EXPECT_EQ(driver.ExitCode(), 0) << Tail(driver.Log());
    }
    void StopPirax() { StopDriver(*pirax_); }

    // Records an instance's values into csv for `limit` at the most.
    void StartRecorder(const fs::path& csv, std::chrono::seconds limit = 120s, int instance = 0) {
        recorder_ = StartHost({"--instance", std::to_string(instance), "record", "--seconds",
                               std::to_string(limit.count()), "--csv", csv.string()},
                              Work(), "recorder.out");
    }
    // Ends the recording now; true once it has ended. POSIX: SIGTERM, on which it stops the
    // acquisition, closes its CSV and ends with 0. Wine delivers no console event: the recorder is
    // killed. Every take reaches its file at once (a kill loses at most the one in hand), so what
    // the test saw in the CSV stays there; its last line may be cut short (CsvValues leaves it
    // out) and the mode byte stays at acquire.
    bool StopRecorder() {
        if (!TheRecorderStopsOnRequest()) {
            recorder_->Kill();
            return recorder_->WaitExit(10s);
        }
        return EndRecording(*recorder_) == 0;
    }
    // Ends a recording by SIGTERM (where TheRecorderStopsOnRequest): it stops the acquisition,
    // takes what comes until the driver has seen the stop, closes its CSV and prints its summary.
    // Its exit code (0, or 4 when no value came), or -1 when it did not end within 10 s.
    static int EndRecording(testsupport::Child& recorder) {
        recorder.Signal(SIGTERM);
        if (!recorder.WaitExit(10s)) {
            ADD_FAILURE() << "the recorder did not end within 10 s of SIGTERM";
            return -1;
        }
        return recorder.ExitCode();
    }

    // Runs pirax-host in `cwd` (the run's folder unless given) to its end: exit code and output.
    std::pair<int, std::string> Host(std::vector<std::string> args, const fs::path& cwd = {},
                                     std::chrono::seconds limit = 30s) {
        auto host = StartHost(std::move(args), cwd, "host" + std::to_string(hostRuns_++) + ".out");
        if (!host->WaitExit(limit)) return {-1, "pirax-host did not end"};
        return {host->ExitCode(), host->Output()};
    }
    // Starts pirax-host in `cwd` (the run's folder unless given), its output into dir/out.
    std::unique_ptr<testsupport::Child> StartHost(std::vector<std::string> args,
                                                  const fs::path& cwd, const std::string& out) {
        args.insert(args.begin(), testsupport::ProgramPath("pirax-host"));
        return std::make_unique<testsupport::Child>(args, std::map<std::string, std::string>{},
                                                    (cwd.empty() ? dir_ : cwd).string(),
                                                    (dir_ / out).string());
    }

    std::optional<BlockInfo> Info(int instance = 0) {
        auto [rc, out] = Host({"--instance", std::to_string(instance), "info"});
        if (rc != 0) return std::nullopt;
        BlockInfo info;
        std::istringstream in(out);
        std::string key, line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::istringstream f(line);
            f >> key;
            if (key == "mode") f >> info.mode;
            if (key == "inputs") f >> info.inputs;
            if (key == "signature") std::getline(f >> std::ws, info.signature);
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
    std::string link_;
    int hostRuns_ = 0;
    std::unique_ptr<testsupport::BoardSim> board_;
    std::unique_ptr<testsupport::DriverRun> pirax_, pirax1_;
    std::unique_ptr<testsupport::Child> recorder_;
};

}  // namespace systemrun
