// The converter link on a real line, the same suite for both backends: pirax-boardsim's
// pseudo-terminal as COM9 (on Windows the Linux simulator through Wine's COM9 link), one board
// per test (support/BoardSim.h). The opening, the whole initialisation with its log lines and
// bytes, conversions, faults of the line. What the two backends do differently is chosen in one
// place below; what only POSIX has (termios, descriptors, paths that are no port) is in
// device_board_posix.cpp. Where Wine does not do what Windows promises, the test says so and
// checks what Wine does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/PiraxIO.h"
#include "platform/SerialPort.h"
#include "support/Backend.h"
#include "support/BoardSim.h"
#include "support/BoardTest.h"
#include "support/BoardTrace.h"

using testing::AllOf;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::BoardSim;

namespace {

using Clock = std::chrono::steady_clock;
namespace sf = platform::serial_flags;

// ---- What differs between the backends ----

// A second open of the port is refused: the POSIX backend locks it (EBUSY); Windows refuses a
// port opened without sharing, but Wine lets it through, so there it cannot be shown.
bool ASecondOpenIsRefused() {
    return !BackendIsWindows();
}
// A read on a hung-up line sees it gone on POSIX; under Wine the read waits out its time-out and
// gives no byte (about 610 ms), and only a write fails (21, ERROR_NOT_READY).
bool AReadSeesTheHangUp() {
    return !BackendIsWindows();
}
// A read on a hung-up line waits without using the CPU. Under Wine the read on a hung-up
// pseudo-terminal busies the thread inside Wine until its time-out (about 3 s of CPU in 4).
bool AReadOnAHungUpLineRests() {
    return !BackendIsWindows();
}
// The flag word 20625 as the line reads it back: the POSIX backend keeps what it cannot map and
// reads the rest from the line; Windows reads back the word, Wine drops fTXContinueOnXoff and
// fAbortOnError.
uint32_t FlagWordReadBack() {
    return BackendIsWindows() ? 0x1011u : 20625u;
}

// ---- The line and the board ----

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Polls cond every 20 ms for up to 10 s.
template <class F>
bool WaitFor(F cond) {
    return testsupport::WaitUntil(cond, std::chrono::seconds(10));
}

const platform::SerialTimeouts kPartTimeouts{10, 100, 500, 10, 500};
constexpr uint32_t kFlagWord = 20625;  // as the link writes it
const std::array<std::string, 8> kDefaultInit = {"",        "w d1 60", "",        "w d4 89",
                                                 "w d1 64", "w d1 65", "w d1 60", "ma"};

// The raw port on a board of each set-up.
using SerialLine = BoardTest;
using SerialSilent = BoardTest;

// ---- The link ----

TEST_F(BoardTest, OpenSetsTheLineAndReadsTheVersion) {
    BoardSim sim({"--version", "TestBoard 2.5"});
    {
        const auto t0 = Clock::now();
        TPirax link(testsupport::BoardPort());
        EXPECT_LT(MsSince(t0), 1500) << "the version came with the first read";
        EXPECT_NE(link.Handle, kInvalidHandle);
        EXPECT_EQ(link.Version, "TestBoard 2.5");
        EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:" + testsupport::BoardPortName(),
                                              "Wersja:TestBoard 2.5"));
    }
    EXPECT_EQ(sim.Received(), " \r") << "the goodbye";
    EXPECT_EQ(sim.Stop(), 0);
}

TEST_F(BoardTest, FullInitialisationThenScaledConversions) {
    testsupport::BoardSim sim({"--rate", "50", "--signal", "dc:123.4"});
    std::vector<std::pair<int32_t, double>> samples;
    {
        TPirax link(testsupport::BoardPort());
        sink.Clear();
        ASSERT_FALSE(link.Initialise(6, true, kDefaultInit));

        std::vector<std::string> lines = sink.Lines();
        ASSERT_EQ(lines.size(), 19u);
        const std::vector<std::string> head(lines.begin(), lines.end() - 1);
        EXPECT_THAT(head,
                    ElementsAreArray(std::vector<std::string>{
                        "OutOrder:  ", "OutOrder:  ", "OutOrder: w d2 86\r", "OutOrder: w d1 60\r",
                        "OutOrder: w e6 46\r", "OutOrder: w d4 89\r", "OutOrder: w d1 64\r",
                        "OutOrder: w d1 65\r", "OutOrder: w d1 60\r", "OutOrder: w\r", "d1 60",
                        "d2 86", "d3 00", "d4 89", "e5 00", "e6 46", "e7 00", "OutOrder: ma"}));
        // "Data:" and the first conversion line (gtest's simple regular expressions on Windows
        // know no brackets).
        ASSERT_EQ(lines.back().size(), 12u) << lines.back();
        EXPECT_EQ(lines.back().substr(0, 6), "Data:F");
        EXPECT_EQ(lines.back().find_first_not_of("0123456789ABCDEF", 6), std::string::npos);
        uint8_t image[6];
        for (size_t i = 0; i < 6; ++i) image[i] = link.RegImage[i];
        EXPECT_THAT(image, ElementsAre(96, 134, 137, 0, 0, 70));

        for (int i = 0; i < 20; ++i) {
            int32_t code = -1;
            double value = 0;
            ASSERT_TRUE(link.ReadSample(0, code, value)) << i;
            EXPECT_EQ(value, CodeToMilliVolts(uint32_t(code), image));
            EXPECT_NEAR(value, 123.4, 1280.0 / 8388607) << "one step at 1280 mV full scale";
            samples.emplace_back(code, value);
        }
        EXPECT_FALSE(link.InputFlag);
        // Lines that came while nobody read are seen as there and read without waiting: six
        // more went out (the last may still be on its way).
        const size_t sentBefore = sim.SentLines().size();
        ASSERT_TRUE(WaitFor([&] { return sim.SentLines().size() >= sentBefore + 6; }));
        const auto t0 = Clock::now();
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(link.LineWaiting()) << i;
            int32_t code = -1;
            double value = 0;
            ASSERT_TRUE(link.ReadSample(0, code, value)) << i;
            samples.emplace_back(code, value);
        }
        EXPECT_LT(MsSince(t0), 100.0) << "loosely";
        EXPECT_FALSE(link.InputFlag);
        // The input goes on through the command letter; the lines already queued still say off.
        EXPECT_TRUE(link.SendCommand("X", false));
        bool on = false;
        for (int i = 0; i < 100 && !on; ++i) {
            int32_t code = 0;
            double value = 0;
            link.ReadSample(0, code, value);
            on = link.GetInputFlag() == 255;
        }
        EXPECT_TRUE(on);
    }
    // The bytes on the wire are exactly those of the sequence, then the letter and the goodbye:
    // the same on both backends.
    EXPECT_EQ(sim.Received(),
              "  \rw d2 86\rw d1 60\rw e6 46\rw d4 89\rw d1 64\rw d1 65\rw d1 60\rw\rma\r\rX \r");
    // What was read is what the board sent, each line once, in order.
    const std::vector<std::string> sent = sim.SentLines();
    size_t at = 0;
    for (const auto& [code, value] : samples) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%06X", code);
        while (at < sent.size() && sent[at].substr(1) != hex) ++at;
        ASSERT_LT(at, sent.size()) << hex;
        ++at;
    }
}

// Every garbled line is no reading (the caller keeps its last one) unless its characters 2 to 7
// are hex digits: lower-case hex and a long line carry the code; with the line end of a short
// line missing, "F812" and "F8ABCDE" join into a line that reads as the wrong code 812F8A. The
// board's trace tells each line as the driver reads it.
TEST_F(BoardTest, GarbledLinesOfEveryShapeAreNoReadingsUnlessTheyCarryTheCode) {
    for (const char* shape : {"text", "short", "nul", "nolf", "long", "lower"}) {
        SCOPED_TRACE(shape);
        ResetLinkStateForTests();
        // It talks to the board without the wake-up: the board as it is by default.
        testsupport::BoardSim sim({"--rate", "100", "--garbage-every", "4", "--garbage-shape",
                                   shape, "--signal", "sine:50:2", "--no-prompt-ahead"});
        std::vector<std::pair<bool, int32_t>> reads;
        {
            TPirax link(testsupport::BoardPort());
            ASSERT_TRUE(link.SendCommand("w d2 86\r", true));
            link.RegImage[1] = 134;  // what Initialise would store for range 6
            ASSERT_TRUE(link.SendCommand("ma", false));
            int32_t code = -1;
            double value = 0;
            for (int i = 0; i < 40; ++i) {
                const int32_t before = code;
                const bool ok = link.ReadSample(0, code, value);
                if (!ok) {
                    EXPECT_EQ(code, before) << "a reading that is none leaves the last one";
                }
                reads.push_back({ok, code});
            }
        }
        const std::vector<testsupport::BoardLine> lines = testsupport::SentLines(sim.Trace());
        ASSERT_GE(lines.size(), reads.size());
        size_t garbage = 0;
        for (size_t i = 0; i < reads.size(); ++i) {
            EXPECT_EQ(reads[i].first, !lines[i].garbage) << i;
            if (!lines[i].garbage) {
                EXPECT_EQ(uint32_t(reads[i].second), lines[i].code) << i;
            }
            garbage += lines[i].garbage;
        }
        // Every fourth line, but none of those that read as a code.
        const std::string s = shape;
        EXPECT_EQ(garbage, s == "lower" || s == "long" || s == "nolf" ? 0u : 10u);
    }
}

// Each signal, coded by the board for the range and reference it was set to, comes back in
// millivolts through the link's scaling.
TEST_F(BoardTest, SignalsComeBackScaled) {
    struct Case {
        std::string signal;
        std::string range;  // the register value written to d2
        bool extRef;
        std::function<void(const std::vector<double>&)> check;
    };
    const double step40 = 40.0 / 8388607;
    const Case cases[] = {
        {"dc:-30", "81", true,
         [&](const std::vector<double>& v) {
             for (double x : v) EXPECT_NEAR(x, -30.0, step40);
         }},
        {"dc:-30", "81", false,  // beyond the 20 mV full scale: the board clips
         [](const std::vector<double>& v) {
             for (double x : v) EXPECT_EQ(x, -20.0);
         }},
        {"noise:5", "84", false,
         [](const std::vector<double>& v) {
             for (double x : v) EXPECT_LE(std::fabs(x), 5.0 + 1e-3);
             EXPECT_GT(
                 *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end()),
                 1.0);
         }},
        {"ramp:100", "80", false,  // rises by 20 mV per 100 s: a hair per line
         [](const std::vector<double>& v) {
             EXPECT_NEAR(v.front(), -10.0, 0.1);
             for (size_t i = 1; i < v.size(); ++i) EXPECT_GE(v[i], v[i - 1]);
             EXPECT_GT(v.back(), v.front());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal + " d2=" + c.range + (c.extRef ? " ext" : ""));
        ResetLinkStateForTests();
        // It talks to the board without the wake-up: the board as it is by default.
        testsupport::BoardSim sim({"--rate", "100", "--signal", c.signal, "--no-prompt-ahead"});
        TPirax link(testsupport::BoardPort());
        ASSERT_TRUE(link.SendCommand(("w d2 " + c.range + "\r").c_str(), true));
        if (c.extRef) {
            ASSERT_TRUE(link.SendCommand("w e6 46\r", true));
        }
        link.RegImage[1] = uint8_t(std::stoi(c.range, nullptr, 16));
        link.RegImage[5] = c.extRef ? 70 : 0;
        ASSERT_TRUE(link.SendCommand("ma", false));
        std::vector<double> values;
        for (int i = 0; i < 20; ++i) {
            int32_t code = 0;
            double value = 0;
            ASSERT_TRUE(link.ReadSample(0, code, value));
            values.push_back(value);
        }
        c.check(values);
    }
}

TEST_F(BoardTest, WithoutPromptsCommandsStillSucceedAfterTheTimeout) {
    testsupport::BoardSim sim({"--no-prompt"});
    TPirax link(testsupport::BoardPort());
    const auto t0 = Clock::now();
    EXPECT_TRUE(link.SendCommand("w d2 83\r", true)) << "a silent line counts as success";
    EXPECT_GE(MsSince(t0), 550.0);
    sink.Clear();
    link.SendCommand("w\r", false);
    for (int i = 0; i < 7; ++i) link.ReadLine();
    EXPECT_EQ(link.ReadLine(), "") << "seven lines and no prompt after them";
    EXPECT_THAT(sim.Received(), testing::EndsWith("w d2 83\rw\r"));
}

TEST_F(BoardTest, SilentLineTimesOutAfterAboutSixHundredMs) {
    testsupport::BoardSim sim({"--silent"});
    auto t0 = Clock::now();
    TPirax link(testsupport::BoardPort());
    const double construct = MsSince(t0);
    EXPECT_EQ(link.Version, "");
    EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:" + testsupport::BoardPortName(), "Wersja:"));
    EXPECT_GE(construct, 3 * 550.0) << "three read time-outs";
    EXPECT_LT(construct, 3 * 600.0 + 3000) << "loosely";

    t0 = Clock::now();
    EXPECT_EQ(link.ReadLine(), "");
    const double one = MsSince(t0);
    EXPECT_GE(one, 550.0);
    EXPECT_LT(one, 3000.0) << "loosely";
    EXPECT_FALSE(link.LineLost()) << "a silent line is no lost line";
}

TEST_F(BoardTest, SecondOpenIsRefused) {
    BoardSim sim;
    auto first = platform::NewSerialPort();
    auto second = platform::NewSerialPort();
    ASSERT_TRUE(first->Open(testsupport::BoardPortName()));
    if (!ASecondOpenIsRefused()) {
        EXPECT_TRUE(second->Open(testsupport::BoardPortName())) << "Wine opens the port twice";
        second->Close();
    } else {
        EXPECT_FALSE(second->Open(testsupport::BoardPortName()));
        EXPECT_EQ(second->LastError(), 16u) << "EBUSY";
        TPirax link(testsupport::BoardPort());
        EXPECT_EQ(link.Handle, kInvalidHandle);
        EXPECT_THAT(sink.Lines(),
                    ElementsAre("Inicjacja:" + testsupport::BoardPortName(), "Blad inicjacji portu",
                                AllOf(StartsWith("Port:" + testsupport::BoardPortName() + " "),
                                      HasSubstr(" - zajety ("))));
        EXPECT_TRUE(sink.Alert());
    }
    first->Close();
    EXPECT_TRUE(second->Open(testsupport::BoardPortName())) << "free again after the close";
}

TEST_F(BoardTest, MissingDeviceFailsTheOpen) {
    testsupport::NameMissingPort(testsupport::BoardPort());
    if (platform::NewSerialPort()->Open(testsupport::BoardPortName()))
        GTEST_SKIP() << testsupport::BoardPortName() << " opens on this machine";
    TPirax link(testsupport::BoardPort());
    EXPECT_EQ(link.Handle, kInvalidHandle);
    EXPECT_THAT(sink.Lines(),
                ElementsAre("Inicjacja:" + testsupport::BoardPortName(), "Blad inicjacji portu",
                            AllOf(StartsWith("Port:" + testsupport::BoardPortName()),
                                  HasSubstr(" - brak urzadzenia ("))));
    testsupport::ForgetBoardLink();
}

// A board that hangs up a second after it started: readings before it, none after, each read
// after it sitting out its time-out without spinning; the write finds the line gone and the
// goodbye on a dead line ends.
TEST_F(BoardTest, HangupNeitherCrashesNorSpinsNorHangsTheStop) {
    BoardSim sim({"--rate", "50", "--hangup-in-stream", "1"});
    auto link = std::make_unique<TPirax>(testsupport::BoardPort());
    ASSERT_NE(link->Handle, kInvalidHandle);
    ASSERT_TRUE(link->SendCommand("ma", false));
    EXPECT_FALSE(link->LineLost());

    std::atomic<int> good{0}, bad{0};
    double cpuMs = 0, wallMs = 0;
    std::thread reader([&] {
        const double c0 = testsupport::ThreadCpuSeconds();
        const auto t0 = Clock::now();
        while (MsSince(t0) < 3500) {
            int32_t code = 0;
            double value = 0;
            (link->ReadSample(0, code, value) ? good : bad)++;
        }
        wallMs = MsSince(t0);
        cpuMs = (testsupport::ThreadCpuSeconds() - c0) * 1e3;
    });
    reader.join();
    EXPECT_TRUE(sim.Exited()) << "the simulator ends with the hang-up";
    EXPECT_GT(good.load(), 10) << "readings came before the hang-up";
    EXPECT_GE(bad.load(), 2) << "and none after it";
    EXPECT_LT(bad.load(), 20) << "each read after the hang-up sits out its time-out";
    if (AReadOnAHungUpLineRests()) {
        EXPECT_LT(cpuMs, 0.25 * wallMs) << "cpu " << cpuMs << " ms of " << wallMs << " ms";
    }
    EXPECT_FALSE(link->SendCR()) << "writes to a hung-up line fail";
    EXPECT_TRUE(link->LineLost()) << "last error " << link->PortError();
    const auto stop = Clock::now();
    link.reset();
    EXPECT_LT(MsSince(stop), 5000.0) << "the goodbye on a dead line ends, loosely";
}

// Boards that do not start where the sequence expects them: Initialise still writes every
// register and starts the stream afresh, and what the link then reads are conversions of the new
// set-up, in the order the board sent them after that start.
TEST_F(BoardTest, InitialiseBringsAnAwkwardBoardToACleanStart) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool deadDriverFirst;   // a driver that started the stream and died without its goodbye
        const char* firstOpen;  // how the board saw the link's open
    };
    const Case cases[] = {
        {"found streaming", {"--streaming-at-open"}, false, "OPEN streaming"},
        {"left streaming by a driver", {"--keep-streaming"}, true, "OPEN streaming"},
        {"long banner", {"--banner", "40"}, false, "OPEN"},
        {"late prompt", {"--late-prompt", "w d1 64:900"}, false, "OPEN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLinkStateForTests();
        std::vector<std::string> options = {"--rate", "256", "--signal", "dc:12.5"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        testsupport::BoardSim sim(options);
        if (c.deadDriverFirst) {
            auto port = platform::NewSerialPort();
            ASSERT_TRUE(port->Open(testsupport::BoardPortName()));
            size_t written = 0;
            ASSERT_TRUE(port->Write(reinterpret_cast<const uint8_t*>("ma"), 2, written));
            ASSERT_TRUE(WaitFor([&] { return Has(sim.Trace(), "STREAM on"); })) << sim.Trace();
            port->Close();
            // The board saw the close; the link comes a while later (a duration, shorter than
            // the second after which the board would start its stream afresh: the lines it
            // missed meanwhile come at once).
            ASSERT_TRUE(WaitFor([&] { return Has(sim.Trace(), "CLOSE"); })) << sim.Trace();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        std::vector<int32_t> codes;
        uint8_t image[6] = {};
        {
            TPirax link(testsupport::BoardPort());
            sink.Clear();
            ASSERT_FALSE(link.Initialise(1, true, kDefaultInit));
            for (size_t i = 0; i < 6; ++i) image[i] = link.RegImage[i];
            for (int i = 0; i < 50; ++i) {
                int32_t code = 0;
                double value = 0;
                ASSERT_TRUE(link.ReadSample(0, code, value)) << i;
                EXPECT_NEAR(value, 12.5, 40.0 / 8388607) << "coded for range 1, external";
                codes.push_back(code);
            }
        }
        EXPECT_THAT(image, ElementsAre(96, 129, 137, 0, 0, 70));
        const std::string trace = sim.Trace();
        const size_t open = trace.rfind(" OPEN");
        ASSERT_NE(open, std::string::npos);
        EXPECT_EQ(trace.substr(open + 1, trace.find('\n', open) - open - 1), c.firstOpen);
        for (const char* reg : {"d2 81", "d1 60", "e6 46", "d4 89", "d1 64", "d1 65"})
            EXPECT_NE(trace.find(std::string("REG ") + reg, open), std::string::npos) << reg;
        const size_t start = trace.rfind("STREAM on");
        ASSERT_NE(start, std::string::npos);
        EXPECT_GT(start, trace.rfind("REG d1 60")) << "the stream started after the registers";
        std::vector<int32_t> sent;
        for (const testsupport::BoardLine& l : testsupport::SentLines(trace.substr(start)))
            sent.push_back(int32_t(l.code));
        const auto at = std::search(sent.begin(), sent.end(), codes.begin(), codes.end());
        EXPECT_NE(at, sent.end()) << "the readings are a run of the lines sent after the start";
        EXPECT_LT(at - sent.begin(), 40) << "and begin near it";
    }
}

TEST_F(BoardTest, AHangUpIsALostLineAndTheNextBoardOnThePathIsOpenedAgain) {
    auto first = std::make_unique<BoardSim>(std::vector<std::string>{"--hangup-after", "1"});
    TPirax port(testsupport::BoardPort());
    ASSERT_NE(port.Handle, kInvalidHandle);
    EXPECT_FALSE(port.LineLost());
    // The write after the hang-up finds the line gone.
    ASSERT_TRUE(WaitFor([&] { return first->Exited(); }));
    EXPECT_FALSE(port.SendCR());
    EXPECT_TRUE(port.LineLost());
    port.ClosePort();
    EXPECT_FALSE(port.LineLost());

    // Nothing on the path: the try fails at once with nothing logged.
    sink.Clear();
    const auto t0 = Clock::now();
    EXPECT_FALSE(port.ReopenPort());
    EXPECT_LT(MsSince(t0), 500.0);
    EXPECT_EQ(port.PortError(), 2u) << "no such device: ENOENT, ERROR_FILE_NOT_FOUND";
    EXPECT_THAT(sink.Lines(), testing::IsEmpty());

    // Another board on the same path: opened, set up and initialised as the first one was.
    BoardSim second({"--rate", "50", "--signal", "dc:100", "--hangup-in-stream", "1"},
                    {"", "board", first->Link()});
    ASSERT_TRUE(port.ReopenPort());
    EXPECT_THAT(sink.Lines(), testing::IsEmpty()) << "nothing before the board answered";
    // The board greets its opener with its version line.
    ASSERT_TRUE(WaitFor([&] { return port.BoardAnswered(); }));
    port.GreetReopened();
    EXPECT_THAT(sink.Lines(),
                ElementsAre("Inicjacja:" + testsupport::BoardPortName(), "Wersja:BoardSim 1.0"));
    EXPECT_FALSE(port.Initialise(6, false, kDefaultInit));
    int32_t code = 0;
    double value = 0;
    ASSERT_TRUE(port.ReadSample(0, code, value));
    EXPECT_NEAR(value, 100.0, 0.001);
    EXPECT_FALSE(port.LineLost());
    // After its hang-up a read finds the line gone too (under Wine only a write does).
    ASSERT_TRUE(WaitFor([&] { return second.Exited(); }));
    for (int i = 0; i < 200 && !port.LineLost(); ++i) {
        port.ReadSample(0, code, value);
        if (!AReadSeesTheHangUp()) port.SendCR();
    }
    EXPECT_TRUE(port.LineLost());
    port.ClosePort();
}

// ---- The raw port ----

TEST_F(SerialLine, SettingsWrittenAreReadBack) {
    // The version line's bytes alone, as the board sends them by default.
    BoardSim sim({"--version", "TestBoard 2.5", "--no-prompt-ahead"});
    auto port = platform::NewSerialPort();
    ASSERT_TRUE(port->Open(testsupport::BoardPortName())) << "error " << port->LastError();
    EXPECT_NE(port->NativeHandle(), -1);
    EXPECT_NE(port->NativeHandle(), 0);
    platform::SerialLine line;
    ASSERT_TRUE(port->GetLine(line));
    line.BaudRate = 57600;
    line.ByteSize = 8;
    line.Flags = kFlagWord;
    ASSERT_TRUE(port->SetLine(line));
    platform::SerialLine back;
    ASSERT_TRUE(port->GetLine(back));
    EXPECT_EQ(back.BaudRate, 57600u);
    EXPECT_EQ(back.ByteSize, 8u);
    // The bits both backends map: binary, DTR and RTS on, no parity check, no flow control.
    constexpr uint32_t kMapped = sf::kBinary | sf::kParity | sf::kOutxCtsFlow | sf::kOutxDsrFlow |
                                 (3u << sf::kDtrControlShift) | sf::kOutX | sf::kInX |
                                 (3u << sf::kRtsControlShift);
    EXPECT_EQ(back.Flags & kMapped, kFlagWord & kMapped);
    EXPECT_EQ(back.Flags, FlagWordReadBack());

    ASSERT_TRUE(port->SetTimeouts(kPartTimeouts));
    platform::SerialTimeouts t;
    ASSERT_TRUE(port->GetTimeouts(t));
    EXPECT_EQ(t.ReadInterval, 10u);
    EXPECT_EQ(t.ReadTotalMultiplier, 100u);
    EXPECT_EQ(t.ReadTotalConstant, 500u);
    EXPECT_EQ(t.WriteTotalMultiplier, 10u);
    EXPECT_EQ(t.WriteTotalConstant, 500u);

    // The board printed its version when the line was opened: it waits, and asking reads none.
    const size_t kVersionBytes = std::string("TestBoard 2.5\r\n").size();
    const auto t0 = Clock::now();
    while (port->InputWaiting() < kVersionBytes && MsSince(t0) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(port->InputWaiting(), kVersionBytes);
    EXPECT_EQ(port->InputWaiting(), kVersionBytes);
    std::string text;
    for (uint8_t b = 0; port->ReadByte(b) == 1 && b != '\n';) {
        text += char(b);
        EXPECT_EQ(port->InputWaiting(), kVersionBytes - text.size());
    }
    EXPECT_EQ(text, "TestBoard 2.5\r");
    EXPECT_EQ(port->InputWaiting(), 0u);
    size_t written = 0;
    const uint8_t cr = '\r';
    EXPECT_TRUE(port->Write(&cr, 1, written));
    EXPECT_EQ(written, 1u);
}

TEST_F(SerialLine, InputWaitingCountsWhatHasComeWithoutWaiting) {
    BoardSim sim({"--version", "TestBoard 2.5"});
    auto port = platform::NewSerialPort();
    EXPECT_EQ(port->InputWaiting(), 0u) << "not open";
    ASSERT_TRUE(port->Open(testsupport::BoardPortName()));
    ASSERT_TRUE(port->SetTimeouts(kPartTimeouts));
    // Whatever the board printed at the open (its version, an earlier test's prompt): gone.
    uint8_t b = 0;
    while (port->ReadByte(b) == 1) {
    }
    const auto t0 = Clock::now();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(port->InputWaiting(), 0u);
    EXPECT_LT(MsSince(t0), 300.0) << "asking never waits for a byte, loosely";

    // An empty command: the board answers CR LF and its prompt in one write.
    const std::string answer = "\r\n>";
    size_t written = 0;
    const uint8_t cr = '\r';
    ASSERT_TRUE(port->Write(&cr, 1, written));
    size_t waiting = 0;
    const auto t1 = Clock::now();
    while ((waiting = port->InputWaiting()) < answer.size() && MsSince(t1) < 5000) {
        EXPECT_EQ(waiting, 0u) << "the answer comes whole";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(waiting, answer.size());
    ASSERT_EQ(port->ReadByte(b), 1u);
    EXPECT_EQ(b, '\r');
    // POSIX: the rest is in the backend's own buffer now; Windows: still in the driver's queue.
    EXPECT_EQ(port->InputWaiting(), answer.size() - 1);
    std::string rest;
    const auto t2 = Clock::now();
    while (rest.size() < answer.size() - 1 && port->ReadByte(b) == 1) rest += char(b);
    EXPECT_EQ(rest, answer.substr(1));
    EXPECT_LT(MsSince(t2), 300.0) << "what is waiting is read at once, loosely";
    EXPECT_EQ(port->InputWaiting(), 0u);
    port->Close();
    EXPECT_EQ(port->InputWaiting(), 0u) << "closed";
}

TEST_F(SerialSilent, OneByteReadTimesOutAfterAboutSixHundredMs) {
    BoardSim sim({"--silent"});
    auto port = platform::NewSerialPort();
    ASSERT_TRUE(port->Open(testsupport::BoardPortName()));
    ASSERT_TRUE(port->SetTimeouts(kPartTimeouts));
    for (int i = 0; i < 3; ++i) {
        uint8_t b = 0;
        const auto t0 = Clock::now();
        EXPECT_EQ(port->ReadByte(b), 0u);
        const double ms = MsSince(t0);
        EXPECT_GE(ms, 550.0) << "read " << i;
        EXPECT_LT(ms, 3000.0) << "read " << i << ", loosely";
    }
}

TEST_F(SerialSilent, NothingWaitsOnASilentLine) {
    BoardSim sim({"--silent"});
    auto port = platform::NewSerialPort();
    EXPECT_EQ(port->InputWaiting(), 0u) << "a port not open";
    ASSERT_TRUE(port->Open(testsupport::BoardPortName()));
    ASSERT_TRUE(port->SetTimeouts(kPartTimeouts));
    // A duration: nothing comes over 400 ms from the moment the board saw the open.
    ASSERT_TRUE(WaitFor([&] { return Has(sim.Trace(), "OPEN"); })) << sim.Trace();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto t0 = Clock::now();
    EXPECT_EQ(port->InputWaiting(), 0u);
    EXPECT_LT(MsSince(t0), 100.0) << "it waits for nothing";
    port->Close();
    EXPECT_EQ(port->InputWaiting(), 0u);
}

}  // namespace
