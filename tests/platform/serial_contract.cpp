// The serial backend on a real line: pirax-boardsim's pseudo-terminal as COM9 (on Windows the
// link $WINEPREFIX/dosdevices/com9, which Wine opens for "COM9"). Each suite is one simulator
// set-up; tests/platform/with_boardsim.sh starts it and names its trace in PIRAX_BOARD_TRACE.
// Where Wine does not do what Windows promises, the test says so and checks what Wine does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "PiraxIO.h"
#include "fakes/LinkFixture.h"
#include "platform/Backend.h"
#include "platform/SerialPort.h"

using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

using Clock = std::chrono::steady_clock;
namespace sf = platform::serial_flags;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::vector<std::string> TraceLines() {
    const char* path = std::getenv("PIRAX_BOARD_TRACE");
    std::vector<std::string> lines;
    if (!path) return lines;
    std::ifstream f(path);
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
}

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        if (c == 'r') {
            out += '\r';
        } else if (c == 'n') {
            out += '\n';
        } else if (c == 't') {
            out += '\t';
        } else if (c == 'x') {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Every byte the board received, in order.
std::string Received() {
    std::string all;
    for (const std::string& l : TraceLines()) {
        const size_t p = l.find(" RX \"");
        if (p != std::string::npos) all += Unescape(l.substr(p + 5, l.size() - p - 6));
    }
    return all;
}

// The conversion codes the board sent, as six hex digits.
std::vector<std::string> SentCodes() {
    std::vector<std::string> v;
    for (const std::string& l : TraceLines()) {
        const size_t p = l.find(" CODE ");
        if (p != std::string::npos) v.push_back(l.substr(p + 6, 6));
    }
    return v;
}

class SerialTest : public fakes::LinkFixture {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PIRAX_BOARD_TRACE"), nullptr) << "run through with_boardsim.sh";
        LinkFixture::SetUp();
    }
};

const platform::SerialTimeouts kPartTimeouts{10, 100, 500, 10, 500};
constexpr uint32_t kFlagWord = 20625;  // as the link writes it
const std::array<std::string, 8> kDefaultInit = {"",        "w d1 60", "",        "w d4 89",
                                                 "w d1 64", "w d1 65", "w d1 60", "ma"};

// Board: --version "TestBoard 2.5".
using SerialLine = SerialTest;

TEST_F(SerialLine, SettingsWrittenAreReadBack) {
    auto port = platform::NewSerialPort();
    ASSERT_TRUE(port->Open("COM9")) << "error " << port->LastError();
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
    if (BackendIsWindows()) {
        // Windows reads back 20625; Wine drops fTXContinueOnXoff and fAbortOnError.
        EXPECT_EQ(back.Flags, 0x1011u) << "Wine's read-back of the flag word";
    }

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

TEST_F(SerialLine, SecondOpen) {
    auto first = platform::NewSerialPort();
    auto second = platform::NewSerialPort();
    ASSERT_TRUE(first->Open("COM9"));
    if (BackendIsWindows()) {
        // Windows refuses a second open of a port opened without sharing; Wine lets it through,
        // so the exclusive open cannot be shown here.
        EXPECT_TRUE(second->Open("COM9")) << "Wine opens the port twice";
    } else {
        EXPECT_FALSE(second->Open("COM9"));
    }
    first->Close();
    second->Close();
    EXPECT_TRUE(second->Open("COM9")) << "free after the close";
}

// Board: --version "TestBoard 2.5", opened by this test alone (the board greets an open once).
using SerialVersion = SerialTest;

TEST_F(SerialVersion, LinkOpensReadsTheVersionAndSaysGoodbye) {
    {
        const auto t0 = Clock::now();
        TPirax link(9);
        EXPECT_LT(MsSince(t0), 1500) << "the version came with the first read";
        EXPECT_NE(link.Handle, kInvalidHandle);
        EXPECT_EQ(link.Version, "TestBoard 2.5");
        EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:COM9", "Wersja:TestBoard 2.5"));
    }
    EXPECT_THAT(Received(), testing::EndsWith(" \r")) << "the goodbye";
}

// Board: --silent.
using SerialSilent = SerialTest;

TEST_F(SerialSilent, OneByteReadTimesOutAfterAboutSixHundredMs) {
    auto port = platform::NewSerialPort();
    ASSERT_TRUE(port->Open("COM9"));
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
    auto port = platform::NewSerialPort();
    EXPECT_EQ(port->InputWaiting(), 0u) << "a port not open";
    ASSERT_TRUE(port->Open("COM9"));
    ASSERT_TRUE(port->SetTimeouts(kPartTimeouts));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto t0 = Clock::now();
    EXPECT_EQ(port->InputWaiting(), 0u);
    EXPECT_LT(MsSince(t0), 100.0) << "it waits for nothing";
    port->Close();
    EXPECT_EQ(port->InputWaiting(), 0u);
}

TEST_F(SerialSilent, LinkWithoutVersionWaitsThreeTimeOuts) {
    const auto t0 = Clock::now();
    TPirax link(9);
    const double ms = MsSince(t0);
    EXPECT_EQ(link.Version, "");
    EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:COM9", "Wersja:"));
    EXPECT_GE(ms, 3 * 550.0);
    EXPECT_LT(ms, 3 * 600.0 + 3000) << "loosely";
}

// Board: --rate 50 --signal dc:123.4.
using SerialBoard = SerialTest;

TEST_F(SerialBoard, FullInitialisationThenScaledConversionsWithTheLinuxBytes) {
    std::vector<int32_t> codes;
    {
        TPirax link(9);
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
            codes.push_back(code);
        }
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
    // Byte for byte what the Linux build sends in the same run (tests/integration/
    // device_board.cpp): the sequence, the letter and the goodbye.
    EXPECT_EQ(Received(),
              "  \rw d2 86\rw d1 60\rw e6 46\rw d4 89\rw d1 64\rw d1 65\rw d1 60\rw\rma\r\rX \r");
    // What was read is what the board sent, each line once, in order.
    const std::vector<std::string> sent = SentCodes();
    size_t at = 0;
    for (int32_t code : codes) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%06X", unsigned(code));
        while (at < sent.size() && sent[at] != hex) ++at;
        ASSERT_LT(at, sent.size()) << hex;
        ++at;
    }
}

// Board: --rate 50 --hangup-after 1.
using SerialHangup = SerialTest;

TEST_F(SerialHangup, NeitherCrashesNorSpinsNorHangsTheStop) {
    auto link = std::make_unique<TPirax>(9);
    ASSERT_NE(link->Handle, kInvalidHandle);
    ASSERT_TRUE(link->SendCommand("ma", false));
    EXPECT_FALSE(link->LineLost());
    int good = 0, bad = 0;
    const auto t0 = Clock::now();
    while (MsSince(t0) < 3500) {
        int32_t code = 0;
        double value = 0;
        (link->ReadSample(0, code, value) ? good : bad)++;
    }
    EXPECT_GT(good, 10) << "readings came before the hang-up";
    EXPECT_GE(bad, 2) << "and none after it";
    // Wine: after the hang-up ReadFile succeeds with no byte after about 610 ms each time.
    EXPECT_LT(bad, 20) << "each read after the hang-up sits out its time-out";
    EXPECT_FALSE(link->SendCR()) << "writes to a hung-up line fail";
    // Wine: the reads say nothing, the write fails with 21 (ERROR_NOT_READY).
    EXPECT_TRUE(link->LineLost()) << "last error " << link->PortError();
    const auto stop = Clock::now();
    link.reset();
    EXPECT_LT(MsSince(stop), 5000.0) << "the goodbye on a dead line ends, loosely";
}

}  // namespace
