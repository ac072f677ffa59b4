// The acquisition thread on the real port against pirax-boardsim, with a block of its own name
// and the test as the host: the values are the board's codes scaled and smoothed, commands
// reach the board and are acknowledged, the input word follows the status character, and
// garbage lines and a hang-up hold the last real reading.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/PiraxTh.h"
#include "device/PiraxIO.h"
#include "diagnostics/Global.h"
#include "exchange/SMem.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "support/BoardSim.h"
#include "support/BoardTrace.h"
#include "support/Child.h"
#include "support/Smoothing.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using testsupport::Smoothed;

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

class BoardRun : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::MainQueue::SetMainThread();
        ResetLinkStateForTests();
        CreateGlobalVar();
        const std::string base = "PiraxAcqBoard" + std::to_string(getpid()) + "_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::temp_directory_path() / base;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        map_ = base + "M";
        mutex_ = base + "X";
        names_ = {map_.c_str(), mutex_.c_str(), "Acq board test 2002 v. 0.99"};
        SharedMem = new TSharedMem(names_);
        ASSERT_NE(SharedMem->Block, nullptr);
    }
    void TearDown() override {
        thread_.reset();
        board_.reset();
        delete SharedMem;
        SharedMem = nullptr;
        platform::UnlinkNamedObject(map_);
        platform::UnlinkNamedObject(DriverMarkName(map_));
        platform::UnlinkNamedObject(mutex_);
        fs::remove_all(dir_);
    }

    std::string Trace() const { return testsupport::ReadFile((dir_ / "board.trace").string()); }

    // The board as COM9, its files in the test's folder.
    void StartBoard(std::vector<std::string> args) {
        board_ = std::make_unique<testsupport::BoardSim>(
            args, testsupport::BoardPlace{dir_.string(), "board", ""});
    }

    void StartThread(uint16_t rate, int32_t median, int32_t mean) {
        thread_ = std::make_unique<TPiraxTh>(9, rate, true);
        thread_->MedianSize = median;
        thread_->MeanSize = mean;
        TInitState s;
        s.Range = 6;
        s.ExtRef = true;
        s.InitCmd = {"", "w d1 60", "", "w d4 89", "w d1 64", "w d1 65", "w d1 60", "ma"};
        thread_->SetInitState(s);
        thread_->SetTimeCriticalPriority();
        thread_->Resume();
    }

    // Serves the thread's calls to the main thread while waiting.
    bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            platform::MainQueue::Drain();
            if (cond()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
    }

    // Takes values as a host does, for a while or until cond holds.
    void Take(std::vector<double>& values, std::chrono::milliseconds span,
              const std::function<bool()>& until = nullptr) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end && !(until && until())) {
            platform::MainQueue::Drain();
            double v = 0.0;
            while (SharedMem->GetCount(0) > 0 && SharedMem->GetSample(0, v) >= 0)
                values.push_back(v);
            std::this_thread::sleep_for(5ms);
        }
    }

    fs::path dir_;
    std::string map_, mutex_;
    TSharedNames names_{};
    std::unique_ptr<testsupport::BoardSim> board_;
    std::unique_ptr<TPiraxTh> thread_;
};

// The codes that went out on the line, in order (garbage lines carry none).
std::vector<uint32_t> DeliveredCodes(const std::string& trace) {
    std::vector<uint32_t> codes;
    for (const testsupport::BoardLine& line : testsupport::SentLines(trace))
        if (!line.garbage) codes.push_back(line.code);
    return codes;
}

TEST_F(BoardRun, ValuesAreTheBoardsCodesScaledThenMedianThenMean) {
    StartBoard({"--rate", "100", "--signal", "noise:50", "--seed", "7"});
    SharedMem->SetMode(0, 2);
    StartThread(10, 5, 3);
    ASSERT_TRUE(PumpUntil([] { return SharedMem->GetCount(0) > 0; }, 60s)) << Trace();
    std::vector<double> values;
    Take(values, 3s);
    TRegImage image{};
    thread_->GetRegisters(image);
    thread_.reset();
    ASSERT_GE(board_->Stop(), 0);

    const uint8_t reg[6] = {uint8_t(image.Lo),       uint8_t(image.Lo >> 8),
                            uint8_t(image.Lo >> 16), uint8_t(image.Lo >> 24),
                            uint8_t(image.Hi),       uint8_t(image.Hi >> 8)};
    EXPECT_EQ(reg[1], 134);
    EXPECT_EQ(reg[5], 70);
    ASSERT_GT(values.size(), 100u);
    const std::vector<uint32_t> codes = DeliveredCodes(Trace());
    std::vector<double> mv;
    for (uint32_t c : codes) mv.push_back(CodeToMilliVolts(c, reg));

    // The start phase reads a few lines before the first pass: find where the passes begin.
    size_t matchedAt = SIZE_MAX;
    for (size_t first = 0; first < 80 && first + values.size() <= mv.size(); ++first) {
        const std::vector<double> want = Smoothed(
            std::vector<double>(mv.begin() + long(first), mv.begin() + long(first + values.size())),
            5, 3);
        bool same = true;
        for (size_t i = 0; i < values.size() && same; ++i)
            same = std::abs(values[i] - want[i]) < 1e-9;
        if (same) {
            matchedAt = first;
            break;
        }
    }
    EXPECT_NE(matchedAt, SIZE_MAX) << values.size() << " values, " << codes.size() << " codes";
}

TEST_F(BoardRun, CommandsReachTheBoardAndTheModeReturnsToTheRunState) {
    StartBoard({"--rate", "100", "--signal", "dc:10"});
    SharedMem->SetMode(0, 2);
    StartThread(10, 5, 5);
    ASSERT_TRUE(PumpUntil([] { return SharedMem->GetCount(0) > 0; }, 60s)) << Trace();
    struct Step {
        uint8_t code;
        uint8_t ack;
        int inputs;
    };
    // "X" raises the input, "x" drops it; after a stop a command is acknowledged with 1.
    for (const Step& s :
         {Step{3, 2, 255}, Step{4, 2, 0}, Step{3, 2, 255}, Step{1, 1, 255}, Step{5, 1, 255}}) {
        SharedMem->SetMode(0, s.code);
        EXPECT_TRUE(PumpUntil([&] { return SharedMem->GetMode(0) == s.ack; }, 5s)) << int(s.code);
        EXPECT_TRUE(PumpUntil([&] { return SharedMem->GetInputs() == s.inputs; }, 5s))
            << int(s.code);
        std::vector<double> drained;
        Take(drained, 50ms);
    }
    thread_.reset();
    const std::string trace = Trace();
    ASSERT_NE(trace.find("STREAM on"), std::string::npos);
    const std::vector<std::string> letters = testsupport::LettersWhileStreaming(trace);
    EXPECT_EQ(letters, (std::vector<std::string>{"X", "x", "X", "Y"})) << trace;
}

TEST_F(BoardRun, GarbageAndAHangUpHoldTheLastRealReading) {
    StartBoard({"--rate", "100", "--signal", "noise:50", "--garbage-every", "4",
                "--hangup-in-stream", "4"});
    SharedMem->SetMode(0, 2);
    StartThread(10, 1, 1);  // no smoothing: every pass's reading shows as it is
    ASSERT_TRUE(PumpUntil([] { return SharedMem->GetCount(0) > 0; }, 60s)) << Trace();
    std::vector<double> values;
    Take(values, 30s, [&] { return board_->Exited(); });
    ASSERT_TRUE(board_->Exited()) << "the board did not hang up";
    // Lines the board wrote before it went may still be on their way to the loop.
    Take(values, 1s);
    const size_t atHangUp = values.size();
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    Take(values, 3s);
    const double cpuShare =
        (CpuSeconds() - cpu0) /
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    ASSERT_GT(atHangUp, 50u);
    // Never the full-scale value of a line without a code: every value is a real reading.
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_LE(std::abs(values[i]), 50.1) << "value " << i << " of " << values.size();
    // Garbage lines repeat the previous reading within the run.
    size_t repeats = 0;
    for (size_t i = 1; i < atHangUp; ++i) repeats += values[i] == values[i - 1];
    EXPECT_GT(repeats, atHangUp / 8);
    // After the hang-up the passes go on, slowly, holding the last reading, without spinning.
    ASSERT_GT(values.size(), atHangUp);
    for (size_t i = atHangUp; i < values.size(); ++i) EXPECT_EQ(values[i], values[atHangUp - 1]);
    EXPECT_LT(cpuShare, 0.5);

    const auto s0 = std::chrono::steady_clock::now();
    thread_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - s0, 5s);
}

// A cable pulled mid-stream is silence, not a hang-up: every pass waits out its read time-out and
// publishes the last real reading again; nothing else is made up and a stop comes promptly.
TEST_F(BoardRun, ACablePulledMidStreamHoldsTheLastReadingAndStaysResponsive) {
    StartBoard({"--rate", "100", "--signal", "noise:50", "--seed", "3", "--cut-after", "4"});
    SharedMem->SetMode(0, 2);
    StartThread(10, 1, 1);  // no smoothing: every pass's reading shows as it is
    ASSERT_TRUE(PumpUntil([] { return SharedMem->GetCount(0) > 0; }, 60s)) << Trace();
    std::vector<double> values;
    Take(values, 30s, [&] { return Trace().find(" CUT") != std::string::npos; });
    ASSERT_NE(Trace().find(" CUT"), std::string::npos) << "the cable was not pulled";
    Take(values, 1s);  // lines sent before the cut may still be on their way
    const size_t atCut = values.size();
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    Take(values, 3s);
    const double cpuShare =
        (CpuSeconds() - cpu0) /
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(board_->Exited()) << "the line stayed up";

    ASSERT_GT(atCut, 50u);
    TRegImage image{};
    thread_->GetRegisters(image);
    const uint8_t reg[6] = {uint8_t(image.Lo),       uint8_t(image.Lo >> 8),
                            uint8_t(image.Lo >> 16), uint8_t(image.Lo >> 24),
                            uint8_t(image.Hi),       uint8_t(image.Hi >> 8)};
    const std::string trace = Trace();
    const std::vector<uint32_t> codes = DeliveredCodes(trace.substr(0, trace.find(" CUT")));
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(values[atCut - 1], CodeToMilliVolts(codes.back(), reg))
        << "the last reading is the last line that went out before the cut";
    // About one pass per read time-out of 600 ms: the loop neither stops nor spins.
    EXPECT_GE(values.size() - atCut, 2u);
    EXPECT_LE(values.size() - atCut, 3000u / 600 + 2);
    for (size_t i = atCut; i < values.size(); ++i) EXPECT_EQ(values[i], values[atCut - 1]) << i;
    for (size_t i = 0; i < values.size(); ++i) ASSERT_LE(std::abs(values[i]), 50.1) << i;
    EXPECT_LT(cpuShare, 0.5);

    const auto s0 = std::chrono::steady_clock::now();
    thread_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - s0, 5s) << "the goodbye waits out its time-outs";
    EXPECT_NE(Trace().find("LOST \" \""), std::string::npos)
        << "the goodbye never reached the board";
}

}  // namespace
