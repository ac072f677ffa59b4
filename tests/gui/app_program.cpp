// The whole program, copied into a folder of its own with its settings file beside it.
// PIRAX_TEST_PROGRAM names the program under test ("Pirax" or "Pirax_1"), PIRAX_TEST_SUITE the
// test suite (one per program).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/Process.h"
#include "support/BoardSim.h"
#include "support/Child.h"
#include "support/Names.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kProgram = PIRAX_TEST_PROGRAM;
const std::string kIni = kProgram == "Pirax" ? "Pirax.Ini" : "Pirax1.Ini";
const std::string kOtherIni = kProgram == "Pirax" ? "Pirax1.Ini" : "Pirax.Ini";
const std::string kOffscreenNote =
    ": no display (DISPLAY and WAYLAND_DISPLAY unset), running offscreen";
// The log's line for the port that does not open, as stderr shows it.
const std::string kPortFailed = "\nBlad inicjacji portu\n";

class ProgramDir {
  public:
    ProgramDir() {
        dir_ = fs::temp_directory_path() / testsupport::UniqueName("pirax_app_" + kProgram + "_");
        fs::create_directories(dir_);
        fs::copy_file(fs::path(testsupport::BinDir()) / kProgram, dir_ / kProgram);
        // No host launch; port 8. The other program's file beside it names port 7.
        std::ofstream(dir_ / kIni) << "[Pirax]\nStartExe=0\nCOM=8\n[Ustawienia]\nEnabled=1\n";
        std::ofstream(dir_ / kOtherIni) << "[Pirax]\nStartExe=0\nCOM=7\n";
    }
    ~ProgramDir() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Exe() const { return (dir_ / kProgram).string(); }
    std::string Out() const { return (dir_ / "out.txt").string(); }
    const fs::path& Dir() const { return dir_; }

  private:
    fs::path dir_;
};

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::map<std::string, std::string> NoDisplay() {
    // Empty counts as unset, for Qt as for the program.
    return {{"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"QT_QPA_PLATFORM", ""},
            {"PIRAX_COM7", "/nonexistent/pirax-app-test"},
            {"PIRAX_COM8", "/nonexistent/pirax-app-test"},
            {"PIRAX_COM9", "/nonexistent/pirax-app-test"}};
}

struct SignalCase {
    int sig;
    const char* name;
};

TEST(PIRAX_TEST_SUITE, SignalClosesTheWindowAndTheProgramEndsWithZero) {
    const SignalCase cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramDir dir;
        testsupport::Child child({dir.Exe()}, NoDisplay(), dir.Dir().string(), dir.Out());
        // The note comes after the handler is in place; the window is up once its log shows
        // the port's failure (offscreen, on stderr too).
        ASSERT_TRUE(
            testsupport::WaitUntil([&] { return Count(child.Output(), kOffscreenNote) > 0; }, 20s))
            << child.Output();
        ASSERT_TRUE(
            testsupport::WaitUntil([&] { return Count(child.Output(), kPortFailed) > 0; }, 30s))
            << child.Output();
        ASSERT_TRUE(child.Running()) << child.Output();
        child.Signal(c.sig);
        ASSERT_TRUE(child.WaitExit(30s)) << child.Output();
        EXPECT_EQ(child.ExitCode(), 0) << child.Output();
        EXPECT_EQ(Count(child.Output(), kProgram + kOffscreenNote), 1u) << child.Output();
    }
}

TEST(PIRAX_TEST_SUITE, SignalDuringStartUpStillEndsCleanly) {
    ProgramDir dir;
    testsupport::Child child({dir.Exe(), "D"}, NoDisplay(), dir.Dir().string(), dir.Out());
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return Count(child.Output(), kOffscreenNote) > 0; }, 20s));
    child.Signal(SIGTERM);
    ASSERT_TRUE(child.WaitExit(30s)) << child.Output();
    EXPECT_EQ(child.ExitCode(), 0) << child.Output();
}

TEST(PIRAX_TEST_SUITE, WithAPlatformGivenItSaysNothingAboutTheDisplay) {
    ProgramDir dir;
    auto env = NoDisplay();
    env["QT_QPA_PLATFORM"] = "offscreen";
    testsupport::Child child({dir.Exe()}, env, dir.Dir().string(), dir.Out());
    // Up, with its log on stderr as on any offscreen platform; a note would have come before.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Count(child.Output(), kPortFailed) > 0; }, 30s))
        << child.Output();
    ASSERT_TRUE(child.Running()) << child.Output();
    child.Signal(SIGTERM);
    ASSERT_TRUE(child.WaitExit(30s)) << child.Output();
    EXPECT_EQ(child.ExitCode(), 0) << child.Output();
    EXPECT_EQ(Count(child.Output(), kOffscreenNote), 0u) << child.Output();
}

// Through the signal the window closes by its normal path: the link says goodbye to the board
// and closes the port before the program ends. The board is on port 8, which only the
// program's own settings file names.
TEST(PIRAX_TEST_SUITE, SignalOnAWorkingBoardSendsTheGoodbye) {
    ProgramDir dir;
    // Its line linked in the folder, not named as COM9: the port is the settings' own.
    testsupport::BoardSim board(
        {"--rate", "10"}, {dir.Dir().string(), "board", (dir.Dir() / "board").string(), false});
    const std::string link = board.Link();
    const std::string trace = (dir.Dir() / "board.trace").string();
    auto env = NoDisplay();
    env["PIRAX_COM8"] = link;
    testsupport::Child child({dir.Exe()}, env, dir.Dir().string(), dir.Out());
    // Streaming: the initialisation is over and the loop runs.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return testsupport::ReadFile(trace).find("CODE ") != std::string::npos; }, 60s))
        << child.Output();
    child.Signal(SIGTERM);
    ASSERT_TRUE(child.WaitExit(30s)) << child.Output();
    EXPECT_EQ(child.ExitCode(), 0) << child.Output();
    std::string traced;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            traced = testsupport::ReadFile(trace);
            const size_t blank = traced.rfind("RX \" \"");
            return blank != std::string::npos && traced.find("CLOSE", blank) != std::string::npos;
        },
        10s))
        << traced.substr(traced.size() > 600 ? traced.size() - 600 : 0);
    EXPECT_NE(board.Stop(), -1) << "the board did not end";
}

// On a silent board the goodbye of the stop waits out its reads' time-outs: the first signal's
// stop is still under way when the second one comes, which ends the program at once, as the
// signal itself would have.
TEST(PIRAX_TEST_SUITE, ASecondSignalDuringTheStopEndsTheProgramAtOnce) {
    ProgramDir dir;
    // Its line linked in the folder, not named as COM9: the port is the settings' own.
    testsupport::BoardSim board(
        {"--silent"}, {dir.Dir().string(), "board", (dir.Dir() / "board").string(), false});
    const std::string link = board.Link();
    const std::string trace = (dir.Dir() / "board.trace").string();
    auto env = NoDisplay();
    env["PIRAX_COM8"] = link;
    testsupport::Child child({dir.Exe()}, env, dir.Dir().string(), dir.Out());
    // The initialisation is under way: the first wake-up went out.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return testsupport::ReadFile(trace).find("RX \" \"") != std::string::npos; }, 30s))
        << child.Output();
    child.Signal(SIGTERM);
    // A duration: the first signal does not end the program at once, its stop takes a while.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(child.Running()) << "the first signal's stop waits out the goodbye's time-outs";
    const auto t0 = std::chrono::steady_clock::now();
    child.Signal(SIGINT);
    ASSERT_TRUE(child.WaitExit(10s)) << child.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << "loosely: at once";
    EXPECT_EQ(child.ExitCode(), 128 + SIGINT) << child.Output();
    EXPECT_EQ(testsupport::ReadFile(trace).find("STREAM on"), std::string::npos)
        << "it did not wait for the initialisation";
    EXPECT_NE(board.Stop(), -1) << "the board did not end";
}

// Without a display nobody sees the memo: each of its lines goes to stderr as well, one line
// each as the memo shows it, so a terminal or a service's log tells that the port did not open.
TEST(PIRAX_TEST_SUITE, OffscreenTheLogGoesToStderrToo) {
    ProgramDir dir;
    testsupport::Child child({dir.Exe()}, NoDisplay(), dir.Dir().string(), dir.Out());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Count(child.Output(), kPortFailed) > 0; }, 30s))
        << child.Output();
    EXPECT_EQ(Count(child.Output(), "\nInicjacja:COM8\nBlad inicjacji portu\n"), 1u)
        << child.Output();
    child.Signal(SIGTERM);
    ASSERT_TRUE(child.WaitExit(30s)) << child.Output();
    EXPECT_EQ(child.ExitCode(), 0) << child.Output();
}

// On a working board: the board's version, the commands with their CR shown as the memo shows
// it (a return mark), the listing and the first conversion line.
TEST(PIRAX_TEST_SUITE, OffscreenTheBoardsLinesGoToStderrAsTheMemoShowsThem) {
    ProgramDir dir;
    // Its line linked in the folder, not named as COM9: the port is the settings' own.
    testsupport::BoardSim board(
        {"--rate", "10", "--version", "Plyta 2.0"},
        {dir.Dir().string(), "board", (dir.Dir() / "board").string(), false});
    const std::string link = board.Link();
    auto env = NoDisplay();
    env["PIRAX_COM8"] = link;
    testsupport::Child child({dir.Exe()}, env, dir.Dir().string(), dir.Out());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Count(child.Output(), "\nData:") > 0; }, 60s))
        << child.Output();
    const std::string out = child.Output();
    for (const char* line : {"\nInicjacja:COM8\nWersja:Plyta 2.0\nOutOrder:  \n",
                             "\nOutOrder: w d2 81\u21B5\n", "\nd2 81\n", "\nOutOrder: ma\n"})
        EXPECT_EQ(Count(out, line), 1u) << line << "\n" << out;
    child.Signal(SIGTERM);
    ASSERT_TRUE(child.WaitExit(30s)) << child.Output();
    EXPECT_EQ(child.ExitCode(), 0);
    EXPECT_NE(board.Stop(), -1) << "the board did not end";
}

}  // namespace
