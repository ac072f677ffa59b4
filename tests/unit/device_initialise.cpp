// The converter initialisation sequence against a scripted board on the fake port.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "device/PiraxIO.h"
#include "diagnostics/Global.h"
#include "fakes/FakeSerialPort.h"
#include "fakes/LinkFixture.h"
#include "fakes/RecordingLogSink.h"
#include "platform/Process.h"

using fakes::FakeSerialPort;
using fakes::RecordingLogSink;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

const std::array<std::string, 8> kDefaultInit = {"",        "w d1 60", "",        "w d4 89",
                                                 "w d1 64", "w d1 65", "w d1 60", "ma"};

const std::vector<std::string> kListing = {"d1 60", "d2 86", "d3 00", "d4 89",
                                           "e5 00", "e6 46", "e7 00"};

// The n-th conversion line the scripted board streams (n from 1).
std::string StreamLine(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "T%06X", 0x800000 + n);
    return buf;
}

// A board that answers every command with its prompt, lists seven registers for "w\r" and,
// after the start command, streams conversion lines (and no more prompts).
void PlayBoard(FakeSerialPort& port, const std::string& start = "ma") {
    auto streaming = std::make_shared<bool>(false);
    port.SetResponder([streaming, start](FakeSerialPort& p, const std::string& w) {
        if (*streaming) return;
        if (w == start) {
            *streaming = true;
            for (int n = 1; n <= 40; ++n) p.Incoming(StreamLine(n) + "\r\n");
        } else if (w == "w\r") {
            for (const std::string& l : kListing) p.Incoming(l + "\r\n");
            p.Incoming(">");
        } else {
            p.Incoming(">");
        }
    });
}

class InitialiseTest : public fakes::LinkFixture {
  protected:
    std::unique_ptr<TPirax> OpenLink() {
        fake.Incoming("V1\r\n");
        auto link = std::make_unique<TPirax>(9, fake.MakePort(), &fake);
        sink.Clear();
        return link;
    }
    std::vector<uint8_t> Image(const TPirax& link) {
        std::vector<uint8_t> v;
        for (const auto& b : link.RegImage) v.push_back(b);
        return v;
    }

    FakeSerialPort fake;
};

std::vector<std::string> OutOrders(const std::vector<std::string>& texts) {
    std::vector<std::string> v;
    for (const std::string& t : texts) v.push_back("OutOrder: " + t);
    return v;
}

TEST_F(InitialiseTest, WorkedExampleLogBytesAndImage) {
    for (bool extRef : {true, false}) {
        ResetLinkStateForTests();
        FakeSerialPort port;
        port.Incoming("V1\r\n");
        PlayBoard(port);
        TPirax link(9, port.MakePort(), &port);
        sink.Clear();

        EXPECT_FALSE(link.Initialise(6, extRef, kDefaultInit)) << extRef;

        std::vector<std::string> registers = {"w d2 86\r", "w d1 60\r"};
        if (extRef) registers.push_back("w e6 46\r");
        for (const char* r : {"w d4 89\r", "w d1 64\r", "w d1 65\r", "w d1 60\r"})
            registers.push_back(r);

        std::vector<std::string> commands = {" ", " "};
        commands.insert(commands.end(), registers.begin(), registers.end());
        commands.push_back("w\r");
        std::vector<std::string> log = OutOrders(commands);
        log.insert(log.end(), kListing.begin(), kListing.end());
        log.push_back("OutOrder: ma");
        // After "ma": three lines, three more, then WaitPrompt takes 151 bytes (16 lines of 9
        // bytes and 7 of the 23rd), leaving its CR LF: the five reads give "", 24, 25, 26, 27.
        log.push_back("Data:" + StreamLine(27));
        EXPECT_THAT(sink.Lines(), ElementsAreArray(log)) << extRef;

        std::string bytes = "  \r";
        for (const std::string& r : registers) bytes += r;
        bytes += "w\rma\r\r";
        EXPECT_EQ(port.Written(), bytes) << extRef;

        const std::vector<uint8_t> image = {96, 134, 137, 0, 0, uint8_t(extRef ? 70 : 0)};
        EXPECT_EQ(Image(link), image) << extRef;

        const std::vector<uint32_t> sleeps = port.Sleeps();
        EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), 0u), 950u) << extRef;
        EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 100u), 9) << extRef;
        EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 50u), 1) << extRef;
        EXPECT_EQ(link.Handle, TPortHandle::Open(42)) << "Handle, Version and InputFlag unchanged";
        EXPECT_EQ(link.Version, "V1");
        EXPECT_FALSE(link.InputFlag);
        port.SetResponder(nullptr);
    }
}

TEST_F(InitialiseTest, SilentBoardSucceedsAfterEveryTimeout) {
    for (bool extRef : {true, false}) {
        ResetLinkStateForTests();
        FakeSerialPort port;
        TPirax link(9, port.MakePort(), &port);
        sink.Clear();
        const uint64_t t0 = port.Now();
        const size_t reads0 = port.TimedOutReads();
        EXPECT_FALSE(link.Initialise(6, extRef, kDefaultInit));
        const size_t timeouts = extRef ? 36 : 35;
        EXPECT_EQ(port.TimedOutReads() - reads0, timeouts);
        EXPECT_EQ(port.Now() - t0, timeouts * 600 + 950);
        const std::vector<std::string> lines = sink.Lines();
        const size_t n = lines.size();
        ASSERT_GE(n, 9u);
        for (size_t i = n - 9; i < n - 2; ++i) EXPECT_EQ(lines[i], "") << i;
        EXPECT_EQ(lines[n - 2], "OutOrder: ma");
        EXPECT_EQ(lines[n - 1], "Data:");
    }
}

// Cancelled right after a command went out (a stop, a lost line): the steps after it are
// skipped, nothing more is sent, read, waited or logged, the result is a failure; the goodbye
// still goes out when the link is destroyed.
TEST_F(InitialiseTest, ACancelSkipsEveryStepAfterIt) {
    for (const std::string cut : {" ", "w d2 86\r", "w d1 64\r", "w\r", "ma"}) {
        SCOPED_TRACE(cut);
        ResetLinkStateForTests();
        FakeSerialPort port;
        port.Incoming("V1\r\n");
        bool cancel = false, streaming = false;
        size_t sleepsAtCut = 0;
        // The board of PlayBoard; the cut comes once its command has been written.
        port.SetResponder([&](FakeSerialPort& p, const std::string& w) {
            if (w == cut) {
                cancel = true;
                sleepsAtCut = p.Sleeps().size();
            }
            if (streaming) return;
            if (w == "ma") {
                streaming = true;
                for (int n = 1; n <= 40; ++n) p.Incoming(StreamLine(n) + "\r\n");
                return;
            }
            if (w == "w\r")
                for (const std::string& l : kListing) p.Incoming(l + "\r\n");
            p.Incoming(">");
        });
        size_t writes = 0;
        {
            TPirax link(9, port.MakePort(), &port);
            link.SetCancel([&] { return cancel; });
            sink.Clear();
            EXPECT_TRUE(link.Initialise(6, false, kDefaultInit));
            const auto w = port.Writes();
            ASSERT_FALSE(w.empty());
            EXPECT_EQ(w.back().data, cut) << "nothing after the cut";
            const auto lines = sink.Lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "OutOrder: " + cut) << "no listing, no Data: line";
            EXPECT_EQ(port.Sleeps().size(), sleepsAtCut) << "no fixed wait after the cut";
            writes = w.size();
        }
        const auto w = port.Writes();
        ASSERT_EQ(w.size(), writes + 2) << "the goodbye";
        EXPECT_EQ(w[writes].data, " ");
        EXPECT_EQ(w[writes + 1].data, "\r");
    }
}

// On a silent board the whole sequence takes about 22 s of time-outs; cancelled at any moment it
// ends within one read time-out of it.
TEST_F(InitialiseTest, ACancelOnASilentBoardEndsWithinOneReadTimeOut) {
    for (uint64_t at : {0u, 250u, 1000u, 2550u, 5000u, 9999u, 15300u, 17000u, 20000u}) {
        SCOPED_TRACE(at);
        ResetLinkStateForTests();
        FakeSerialPort port;
        TPirax link(9, port.MakePort(), &port);
        const uint64_t t0 = port.Now();
        link.SetCancel([&] { return port.Now() - t0 >= at; });
        EXPECT_TRUE(link.Initialise(6, true, kDefaultInit));
        EXPECT_LE(port.Now() - t0, at + 600);
    }
}

TEST_F(InitialiseTest, FailedPortReturnsAtOnce) {
    fake.SetOpenResult(false);
    TPirax link(9, fake.MakePort(), &fake);
    sink.Clear();
    EXPECT_TRUE(link.Initialise(6, true, kDefaultInit));
    EXPECT_THAT(sink.Calls(), IsEmpty());
    EXPECT_THAT(fake.Writes(), IsEmpty());
    EXPECT_THAT(fake.Sleeps(), IsEmpty());
    EXPECT_EQ(Image(link), std::vector<uint8_t>(6, 0));
}

// A register command fails; the rest of the register phase is skipped, the rest still runs.
struct FailCase {
    const char* name;
    std::string failing;   // the command that fails
    bool byPrompt;         // through the prompt coming as the 150th byte, else a failed write
    size_t sentRegisters;  // register commands logged, the failing one included
};

// The case's name: the default printout is the object's bytes, pointers and padding among them,
// which would make the listed test's name differ from one build or run to the next.
void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class RegisterFailureTest : public InitialiseTest, public testing::WithParamInterface<FailCase> {};

TEST_P(RegisterFailureTest, SkipsTheRestOfTheRegisterPhase) {
    const FailCase& c = GetParam();
    auto link = OpenLink();
    auto streaming = std::make_shared<bool>(false);
    fake.SetResponder([&c, streaming](FakeSerialPort& p, const std::string& w) {
        if (*streaming) return;
        if (w == "ma") {
            *streaming = true;
            p.Incoming("T800000\r\n");
        } else if (w == c.failing && c.byPrompt) {
            p.Incoming(std::string(149, '.') + ">");
        } else {
            p.Incoming(">");
        }
    });
    if (!c.byPrompt) fake.FailWritesContaining(c.failing);

    EXPECT_TRUE(link->Initialise(6, true, kDefaultInit)) << c.name;

    const std::vector<std::string> all = {"w d2 86\r", "w d1 60\r", "w e6 46\r", "w d4 89\r",
                                          "w d1 64\r", "w d1 65\r", "w d1 60\r"};
    std::vector<std::string> expected = {"OutOrder:  ", "OutOrder:  "};
    for (size_t i = 0; i < c.sentRegisters; ++i) expected.push_back("OutOrder: " + all[i]);
    expected.push_back("OutOrder: w\r");
    std::vector<std::string> lines = sink.Lines();
    std::vector<std::string> outOrders;
    for (const std::string& l : lines)
        if (l.rfind("OutOrder: ", 0) == 0) outOrders.push_back(l);
    expected.push_back("OutOrder: ma");
    EXPECT_THAT(outOrders, ElementsAreArray(expected)) << c.name;
    EXPECT_EQ(lines.back().rfind("Data:", 0), 0u) << c.name;
    EXPECT_EQ(Image(*link), (std::vector<uint8_t>{96, 134, 137, 0, 0, 70}))
        << "the image is stored also for skipped commands";
    const std::vector<uint32_t> sleeps = fake.Sleeps();
    EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), 0u), 950u) << "waits still run";
}

INSTANTIATE_TEST_SUITE_P(Cases, RegisterFailureTest,
                         testing::Values(FailCase{"range command by prompt", "w d2 86\r", true, 1},
                                         FailCase{"range command by write", "w d2 86\r", false, 1},
                                         FailCase{"first init string", "w d1 60\r", true, 2},
                                         FailCase{"external reference", "w e6 46\r", false, 3},
                                         FailCase{"third init string", "w d1 64\r", true, 5},
                                         FailCase{"fifth init string", "w d1 65\r", false, 6}),
                         [](const testing::TestParamInfo<FailCase>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST_F(InitialiseTest, WakePhaseFailuresDoNotCount) {
    auto link = OpenLink();
    // Every wake-up and the lone CR fail; the register commands go through.
    fake.SetWriteFault([](const std::string& w) {
        return w == " " || w == "\r" ? FakeSerialPort::WriteFault::Fail
                                     : FakeSerialPort::WriteFault::None;
    });
    fake.SetResponder([](FakeSerialPort& p, const std::string&) { p.Incoming(">"); });
    EXPECT_FALSE(link->Initialise(6, false, kDefaultInit));
}

TEST_F(InitialiseTest, RangeCommandAndImageByteOne) {
    struct Case {
        int32_t range;
        std::string command;  // the range command sent
        uint8_t byte1;
    };
    // Out-of-range codes keep the previous command; the cases run in order on purpose.
    const Case cases[] = {
        {0, "w d2 80\r", 128}, {7, "w d2 87\r", 135},  {8, "w d2 87\r", 136},
        {3, "w d2 83\r", 131}, {-1, "w d2 83\r", 127}, {200, "w d2 83\r", 72},
    };
    auto link = OpenLink();
    fake.SetResponder([](FakeSerialPort& p, const std::string&) { p.Incoming(">"); });
    for (const Case& c : cases) {
        sink.Clear();
        link->Initialise(c.range, false, kDefaultInit);
        EXPECT_EQ(link->RegImage[1], c.byte1) << c.range;
        EXPECT_STREQ(RangeCommand(), c.command.c_str()) << c.range;
        const std::vector<std::string> lines = sink.Lines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[2], "OutOrder: " + c.command) << c.range;
    }
}

TEST_F(InitialiseTest, RangeCommandStartsAsRangeSix) {
    EXPECT_STREQ(RangeCommand(), "w d2 86\r");
}

TEST(FormCommand, LengthsAndCr) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"ma", "ma"},                // short: no CR
        {"w d1 6", "w d1 6"},        // six characters: still no CR
        {"w d1 60", "w d1 60\r"},    // seven: then CR
        {"w d1 60X", "w d1 60\r"},   // eight: the eighth gives way to the CR
        {"123456789", "1234567\r"},  // never more than seven
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FormCommand(c.in), c.out) << c.in;
}

TEST_F(InitialiseTest, InitStringsGoOutThroughFormCommand) {
    auto link = OpenLink();
    fake.SetResponder([](FakeSerialPort& p, const std::string&) { p.Incoming(">"); });
    std::array<std::string, 8> init = kDefaultInit;
    init[0] = "never";
    init[2] = "unused";
    init[1] = "w d1 60X";
    init[3] = "w d4";
    init[7] = "mb";
    EXPECT_FALSE(link->Initialise(6, false, init));
    const std::string w = fake.Written();
    EXPECT_NE(w.find("w d1 60\rw d4w d1 64\r"), std::string::npos) << w;
    EXPECT_EQ(w.find("never"), std::string::npos);
    EXPECT_EQ(w.find("unused"), std::string::npos);
    EXPECT_EQ(w.substr(w.size() - 4), "mb\r\r");
}

// A board left streaming: conversion lines and no prompt. The wake waits of 1500 take 1501 bytes
// each, the others 151: the bytes read before each write tell the limits apart.
TEST_F(InitialiseTest, WakeWaitsReadUpToFifteenHundredAndOneBytes) {
    auto link = OpenLink();
    for (int i = 0; i < 3000; ++i) fake.Incoming("F812345\r\n");  // 9 bytes a line
    const size_t base = fake.BytesRead();                         // the version line
    link->Initialise(6, false, kDefaultInit);
    std::vector<FakeSerialPort::WriteRecord> w = fake.Writes();
    for (auto& r : w) r.bytesRead -= base;
    ASSERT_GE(w.size(), 4u);
    EXPECT_EQ(w[0].data, " ");
    EXPECT_EQ(w[0].bytesRead, 151u) << "WaitPrompt(150)";
    EXPECT_EQ(w[1].data, " ");
    EXPECT_EQ(w[1].bytesRead, 151u + 151 + 1501 + 1501) << "its prompt wait, then twice 1500";
    EXPECT_EQ(w[2].data, "\r");
    // Its prompt wait, the rest of a line (1 byte), twice 1500, the rest of a line (4 bytes).
    EXPECT_EQ(w[2].bytesRead, 3304u + 151 + 1 + 1501 + 1501 + 4);
    EXPECT_EQ(w[3].data, "w d2 86\r");
    EXPECT_EQ(w[3].bytesRead, 6462u + 1501) << "the last wake wait is of 1500 too";
}

// A silent board: every read waits out its 600 ms, so the virtual time of each write shows
// which fixed waits came before it.
TEST_F(InitialiseTest, FixedWaitsSitBetweenTheCommandsInOrder) {
    auto link = OpenLink();
    const uint64_t t0 = fake.Now();
    EXPECT_FALSE(link->Initialise(6, true, kDefaultInit));
    struct Stamp {
        std::string data;
        uint64_t at;
    };
    const std::vector<Stamp> expected = {
        {" ", 600},           // after one prompt wait
        {" ", 2500},          // its prompt wait, 100 ms, two prompt waits
        {"\r", 5700},         // prompt wait, line, 100 ms, prompt wait, 100 ms, prompt wait, line
        {"w d2 86\r", 6300},  // one prompt wait
        {"w d1 60\r", 6900},  {"w e6 46\r", 7500}, {"w d4 89\r", 8100},
        {"w d1 64\r", 8700},  {"w d1 65\r", 9400},  // prompt wait, then 100 ms
        {"w d1 60\r", 10100}, {"w\r", 10900},       // prompt wait, 100 ms, 100 ms
        {"ma", 15300},                              // 100 ms, seven lines, 100 ms
        {"\r", 17150},                              // three lines, 50 ms
        {"\r", 18950},                              // three lines
    };
    const std::vector<FakeSerialPort::WriteRecord> w = fake.Writes();
    ASSERT_EQ(w.size(), expected.size());
    for (size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(w[i].data, expected[i].data) << i;
        EXPECT_EQ(w[i].at - t0, expected[i].at) << i << " " << expected[i].data;
    }
    EXPECT_EQ(fake.Now() - t0, 18950u + 600 + 5 * 600) << "a prompt wait and five lines";
}

}  // namespace
