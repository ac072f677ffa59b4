// The whole driver on pirax-boardsim's faults of a set-up, on both backends: a refused register
// command ends the acquisition with one line that names it and gives the host no value; with
// reconnection a board that says nothing until spoken to is taken back after a power cut.
#include <gtest/gtest.h>

#include <string>

#include "support/SystemRun.h"

namespace {

using namespace systemrun;

class SetUpFaults : public SystemRun {};

TEST_F(SetUpFaults, ARefusedRegisterCommandEndsTheAcquisitionWithOneLine) {
    WriteIni("StartExe=0\n", "Reconnect=0\n");
    ASSERT_NO_FATAL_FAILURE(StartBoard({"--rate", "50", "--refuse", "w d1 64"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    const std::string line = "Blad inicjacji przetwornika:" + testsupport::BoardPortName() +
                             " (w d1 64: odpowiedz bez znaku zachety) - bez odczytow";
    ASSERT_TRUE(WaitUntil([&] { return pirax_->Log().find(line) != std::string::npos; }, 60s))
        << Tail(pirax_->Log());
    // The board streams (the start command still went out), the host gets nothing of it.
    const auto [code, out] = Host({"record", "--seconds", "3"});
    EXPECT_EQ(code, 4) << out;
    EXPECT_NE(Trace().find("REFUSE"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    EXPECT_EQ(Occurrences(pirax_->Log(), "Blad inicjacji przetwornika:"), 1u);
}

TEST_F(SetUpFaults, AQuietBoardSwitchedOffAndOnIsTakenBack) {
    WriteIni("StartExe=0\n", "Reconnect=1\n");
    ASSERT_NO_FATAL_FAILURE(
        StartBoard({"--rate", "50", "--no-banner", "--power-off", "4:8", "--signal", "ramp:5"}));
    ASSERT_NO_FATAL_FAILURE(StartPirax());
    ASSERT_TRUE(WaitUntil([&] { return Trace().find("POWER on") != std::string::npos; }, 90s));
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(Trace(), "STREAM on") >= 2; }, 60s))
        << "not set up again after the power came back\n"
        << Tail(Trace()) << Tail(pirax_->Log());
    const auto [code, out] = Host({"record", "--seconds", "2"});
    EXPECT_EQ(code, 0) << out;
    ASSERT_NO_FATAL_FAILURE(StopPirax());
    EXPECT_EQ(Occurrences(pirax_->Log(), "Data:"), 2u) << Tail(pirax_->Log());
    EXPECT_EQ(Occurrences(pirax_->Log(), "Blad inicjacji przetwornika:"), 0u);
}

}  // namespace
