// The simulated board's replies in virtual time, without a pseudo-terminal: what the driver reads
// after each thing it does, and the faults the simulator's options ask for.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "device/LogSink.h"
#include "device/PiraxIO.h"
#include "fakes/ConverterBoard.h"
#include "fakes/RecordingLogSink.h"
#include "fakes/WindowsTimer.h"
#include "tools/boardsim/Board.h"
#include "tools/boardsim/Options.h"

using boardsim::Board;
using boardsim::GarbageShape;
using boardsim::Options;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;

namespace {

const std::string kListing0 = "d1 00\r\nd2 86\r\nd3 00\r\nd4 00\r\ne5 00\r\ne6 00\r\ne7 00\r\n>";

struct Sent {
    double at;
    std::string bytes;
};

// A board on a virtual clock starting at 0, with the port opened by the test.
class Sim {
  public:
    explicit Sim(Options o = {}) : o_(std::move(o)) {
        board_ = std::make_unique<Board>(o_, now_, [this](double t, const std::string& e) {
            trace_.push_back(e);
            traceAt_.push_back(t);
        });
    }

    Board& board() { return *board_; }
    double now() const { return now_; }
    const std::vector<std::string>& trace() const { return trace_; }
    // The time of the first trace event that is exactly e; -1 when there is none.
    double TraceTime(const std::string& e) const {
        for (size_t i = 0; i < trace_.size(); ++i)
            if (trace_[i] == e) return traceAt_[i];
        return -1;
    }

    // Runs the board until the time `until`, waking it whenever it asks and taking what it sends;
    // returns everything sent meanwhile.
    std::string RunTo(double until) {
        std::string out;
        for (int steps = 0;; ++steps) {
            if (steps > 100000) {
                ADD_FAILURE() << "the board never settles";
                break;
            }
            const double next = std::max(now_, board_->NextWake(now_));
            now_ = std::min(next, until);
            if (board_->HangUp(now_)) break;
            board_->Advance(now_);
            out += Take();
            if (next >= until) break;
        }
        return out;
    }
    std::string RunFor(double ms) { return RunTo(now_ + ms); }

    // Opens the port and takes the version line and what follows it.
    std::string Open() {
        board_->Opened(now_);
        return RunFor(200);
    }
    // Bytes from the driver now; returns what the board sends at once.
    std::string Send(std::string_view bytes) {
        board_->Received(bytes, now_);
        board_->Advance(now_);
        return Take();
    }
    // Starts the stream with the default start text.
    void Start() {
        Send("ma");
        ASSERT_TRUE(board_->IsStreaming());
    }

    // Everything sent since the start, chunk by chunk with the time it went out.
    const std::vector<Sent>& sent() const { return sent_; }

  private:
    std::string Take() {
        const std::string out(board_->Output(now_));
        board_->Consumed(out.size());
        if (!out.empty()) sent_.push_back({now_, out});
        return out;
    }

    Options o_;
    double now_ = 0;
    std::vector<std::string> trace_;
    std::vector<double> traceAt_;
    std::vector<Sent> sent_;
    std::unique_ptr<Board> board_;
};

// The conversion lines in a text the board sent, each without its line end.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2)
        lines.push_back(text.substr(from, end - from));
    return lines;
}

Options With(std::function<void(Options&)> set) {
    Options o;
    set(o);
    return o;
}

TEST(Board, SendsItsVersionLine100MsAfterTheOpenThenItsBanner) {
    struct Case {
        const char* name;
        Options o;
        std::string expected;
    };
    const Case cases[] = {
        {"default", {}, "BoardSim 1.0\r\n"},
        {"version", With([](Options& o) { o.version = "AD7712 board v2"; }), "AD7712 board v2\r\n"},
        {"banner", With([](Options& o) { o.banner = 2; }),
         "BoardSim 1.0\r\n"
         "Banner line 1 of 2: interface board, AD7712, 57600 8N1\r\n"
         "Banner line 2 of 2: interface board, AD7712, 57600 8N1\r\n"},
        {"streaming at open", With([](Options& o) { o.streamingAtOpen = true; }), ""},
        {"silent", With([](Options& o) { o.silent = true; }), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim(c.o);
        sim.RunTo(1500);  // nobody has the port open: nothing goes out
        sim.board().Opened(sim.now());
        if (c.o.streamingAtOpen) {
            // A board left streaming: conversion lines and nothing else.
            EXPECT_THAT(sim.trace(), Contains("OPEN streaming"));
            EXPECT_THAT(Lines(sim.RunFor(250)), ElementsAre("F800000", "F800000", "F800000"));
            continue;
        }
        EXPECT_EQ(sim.RunFor(99.9), "");
        EXPECT_EQ(sim.RunFor(0.1), c.expected);
        EXPECT_EQ(sim.RunFor(1000), "") << "the version line comes once per open";
    }
}

TEST(Board, RepliesToCommands) {
    struct Case {
        const char* name;
        Options o;
        std::vector<std::string> sent;      // one after another, each with its reply
        std::vector<std::string> expected;  // the reply to each
        char status;
    };
    const Options noPrompt = With([](Options& o) { o.noPrompt = true; });
    const Case cases[] = {
        {"wake-up", {}, {" ", " ", "\r"}, {"\r\n>", "\r\n>", "\r\n>"}, 'F'},
        {"listing", {}, {"w\r"}, {kListing0}, 'F'},
        {"register writes in the listing",
         {},
         {"w d2 83\r", "w e6 46\r", "w d1 6A\r", "w\r"},
         {"\r\n>", "\r\n>", "\r\n>",
          "d1 6A\r\nd2 83\r\nd3 00\r\nd4 00\r\ne5 00\r\ne6 46\r\ne7 00\r\n>"},
         'F'},
        {"command bytes one at a time",
         {},
         {"w", " ", "d", "4", " ", "8", "9", "\r", "w", "\n", "\r"},
         {"", "", "", "", "", "", "", "\r\n>", "", "",
          "d1 00\r\nd2 86\r\nd3 00\r\nd4 89\r\ne5 00\r\ne6 00\r\ne7 00\r\n>"},
         'F'},
        {"input on and off", {}, {"X\r", "x\r", "X\r"}, {"\r\n>", "\r\n>", "\r\n>"}, 'T'},
        {"unknown commands",
         {},
         {"frob\r", "w d2 8G\r", "w d2 86 \r"},
         {"?\r\n>", "?\r\n>", "?\r\n>"},
         'F'},
        {"an overlong line", {}, {std::string(65, 'a'), "\r"}, {"?\r\n", "\r\n>"}, 'F'},
        {"no prompt",
         noPrompt,
         {" ", "w d2 83\r", "frob\r", "w\r"},
         {"", "", "?", "d1 00\r\nd2 83\r\nd3 00\r\nd4 00\r\ne5 00\r\ne6 00\r\ne7 00\r\n"},
         'F'},
        {"silent",
         With([](Options& o) { o.silent = true; }),
         {" ", "w\r", "X\r"},
         {"", "", ""},
         'T'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim(c.o);
        sim.Open();
        ASSERT_EQ(c.sent.size(), c.expected.size());
        for (size_t i = 0; i < c.sent.size(); ++i)
            EXPECT_EQ(sim.Send(c.sent[i]), c.expected[i]) << boardsim::Escape(c.sent[i]);
        EXPECT_EQ(sim.board().Status(), c.status);
        EXPECT_FALSE(sim.board().IsStreaming());
    }
}

TEST(Board, TracesWhatItReceivesAndDoes) {
    Sim sim;
    sim.Open();
    sim.Send("w d2 83\r");
    sim.Send("X\r");
    EXPECT_THAT(sim.trace(),
                ElementsAre("OPEN", "TX \"BoardSim 1.0\\r\\n\"", "RX \"w d2 83\\r\"", "REG d2 83",
                            "TX \"\\r\\n>\"", "RX \"X\\r\"", "INPUT on", "TX \"\\r\\n>\""));
    EXPECT_DOUBLE_EQ(sim.TraceTime("TX \"BoardSim 1.0\\r\\n\""), 100);
}

// The driver's own scaling takes the codes back to the signal, for the range and reference
// written last.
TEST(Board, StreamsCodesThatTheDriverScalesBackToTheSignal) {
    const double pi = std::numbers::pi;
    struct Case {
        const char* signal;
        std::vector<std::string> setup;
        double rate;
        std::function<double(double t, double full)> mv;  // before clipping
    };
    const Case cases[] = {
        {"dc:0", {}, 10, [](double, double) { return 0.0; }},
        {"dc:-123.4", {}, 10, [](double, double) { return -123.4; }},
        {"dc:7.5", {"w d2 80\r"}, 50, [](double, double) { return 7.5; }},
        {"dc:2000", {"w d2 87\r", "w e6 46\r"}, 10, [](double, double) { return 2000.0; }},
        {"dc:5000", {"w d2 80\r"}, 10, [](double, double) { return 5000.0; }},
        {"dc:-5000", {}, 10, [](double, double) { return -5000.0; }},
        {"dc:300", {"w d2 8E\r"}, 10, [](double, double) { return 300.0; }},
        {"dc:-3", {"w d2 8E\r"}, 10, [](double, double) { return -3.0; }},
        {"sine:100:0.5",
         {},
         20,
         [pi](double t, double) { return 100 * std::sin(2 * pi * 0.5 * t); }},
        {"ramp",
         {"w d2 83\r"},
         5,
         [](double t, double full) { return -full + 2 * full * std::fmod(t, 10) / 10; }},
        {"ramp:0.7",
         {"w d2 81\r", "w e6 46\r"},
         40,
         [](double t, double full) { return -full + 2 * full * std::fmod(t, 0.7) / 0.7; }},
        {"step:-5:90:0.25",
         {},
         40,
         [](double t, double) { return std::fmod(std::floor(t / 0.25), 2) == 0 ? -5.0 : 90.0; }},
        {"dc:10+sine:20:1+step:0:1e+2:0.5",
         {},
         25,
         [pi](double t, double) {
             return 10 + 20 * std::sin(2 * pi * t) + (std::fmod(std::floor(t / 0.5), 2) ? 100 : 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        Options o;
        ASSERT_TRUE(boardsim::ParseSignal(c.signal, o.signal));
        o.rate = c.rate;
        Sim sim(o);
        sim.Open();
        uint8_t image[6] = {0, 0x86, 0, 0, 0, 0};  // d1 d2 d4 . . e6, as the driver keeps them
        for (const std::string& cmd : c.setup) {
            ASSERT_EQ(sim.Send(cmd), "\r\n>");
            const unsigned value = unsigned(std::strtoul(cmd.substr(5, 2).c_str(), nullptr, 16));
            if (cmd.substr(2, 2) == "d2") image[1] = uint8_t(value);
            if (cmd.substr(2, 2) == "e6") image[5] = uint8_t(value);
        }
        const bool unipolar = image[1] & 8;
        const double full = FullScaleMv[image[1] & 7] * (image[5] == 0x46 ? 2 : 1);
        const double step = full / 8388607;  // one code

        sim.Start();
        const double started = sim.now();
        EXPECT_EQ(sim.RunFor(1000.0 / c.rate - 0.01), "") << "the first line is one period on";
        const std::vector<std::string> lines = Lines(sim.RunTo(started + 2000));
        // One line per period: the last one falls on the end of the two seconds.
        ASSERT_EQ(lines.size(), size_t(std::lround(2 * c.rate)));
        for (size_t k = 0; k < lines.size(); ++k) {
            ASSERT_EQ(lines[k].size(), 7u) << lines[k];
            EXPECT_EQ(lines[k][0], 'F');
            const uint32_t code = uint32_t(std::stoul(lines[k].substr(1), nullptr, 16));
            const double expected = std::clamp(c.mv(double(k) / c.rate, full),
                                               unipolar ? 0.0 : -full, unipolar ? 2 * full : full);
            EXPECT_NEAR(CodeToMilliVolts(code, image), expected, 0.501 * step) << "line " << k;
        }
        // Each line goes out when it is due.
        for (const Sent& s : sim.sent()) {
            if (s.at <= started) continue;
            const double periods = (s.at - started) * c.rate / 1000;
            EXPECT_NEAR(periods, std::round(periods), 1e-6) << s.at;
        }
    }
}

TEST(Board, NoiseStaysWithinItsBoundAndFollowsTheSeed) {
    auto codes = [](unsigned seed) {
        Options o;
        EXPECT_TRUE(boardsim::ParseSignal("noise:50", o.signal));
        o.seed = seed;
        o.rate = 100;
        Sim sim(o);
        sim.Open();
        sim.Start();
        return Lines(sim.RunFor(1000));
    };
    const std::vector<std::string> a = codes(1);
    const uint8_t image[6] = {0, 0x86, 0, 0, 0, 0};
    double lo = 0, hi = 0;
    for (const std::string& line : a) {
        const double mv =
            CodeToMilliVolts(uint32_t(std::stoul(line.substr(1), nullptr, 16)), image);
        lo = std::min(lo, mv);
        hi = std::max(hi, mv);
    }
    EXPECT_GE(lo, -50.0 - 640.0 / 8388607);
    EXPECT_LE(hi, 50.0 + 640.0 / 8388607);
    EXPECT_LT(lo, -25.0) << "uniform within the bound";
    EXPECT_GT(hi, 25.0);
    EXPECT_EQ(codes(1), a);
    EXPECT_NE(codes(2), a);
}

TEST(Board, StartsOnItsStartTextAloneAndTakesEveryByteAsACommandWhileStreaming) {
    struct Case {
        const char* name;
        std::string start;        // the --start text
        std::string sentToStart;  // what the driver sends to start
    };
    const Case cases[] = {
        {"default, no CR needed", "ma", "ma"},
        {"after a CR", "ma", "\rma"},
        {"byte by byte", "ma", "m"},  // "a" follows below
        {"another start text", "go!", "go!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        o.start = c.start;
        Sim sim(o);
        sim.Open();
        sim.Send(c.sentToStart);
        if (c.sentToStart == "m") {
            EXPECT_FALSE(sim.board().IsStreaming());
            sim.Send("a");
        }
        ASSERT_TRUE(sim.board().IsStreaming());
        EXPECT_THAT(Lines(sim.RunFor(300)), ElementsAre("F800000", "F800000", "F800000"));

        // The driver's two CRs and the host's letters: the stream goes on, X and x set the
        // status of the lines after them.
        EXPECT_EQ(sim.Send("\r\rYyWwZzSsTtUuVv\n"), "");
        EXPECT_THAT(Lines(sim.RunFor(100)), ElementsAre("F800000"));
        EXPECT_EQ(sim.Send("X"), "");
        EXPECT_EQ(sim.board().Status(), 'T');
        EXPECT_THAT(Lines(sim.RunFor(200)), ElementsAre("T800000", "T800000"));
        EXPECT_EQ(sim.Send("x"), "");
        EXPECT_THAT(Lines(sim.RunFor(100)), ElementsAre("F800000"));

        // The goodbye: a space stops the stream and answers the prompt; commands work again.
        EXPECT_EQ(sim.Send(" "), "\r\n>");
        EXPECT_FALSE(sim.board().IsStreaming());
        EXPECT_EQ(sim.RunFor(1000), "");
        EXPECT_EQ(sim.Send("w\r"), kListing0);
        EXPECT_THAT(sim.trace(), Contains("STREAM off"));
    }
}

// Each line is traced as the driver reads it: characters 2 to 7 are the code whatever follows
// them, so a long line still carries its code, and two lines joined where a line end went
// missing read as a wrong code when the second one's status character is a hex digit (F).
TEST(Board, GarblesEveryNthLineInTheShapeAsked) {
    struct Case {
        GarbageShape shape;
        bool input;         // the input on: status T, which is no hex digit
        std::string line3;  // the third line as sent, line end included
        std::string traced;
    };
    // dc:-100 at range 6 is code 6BFFFF, which has letters for the lower-case shape.
    const Case cases[] = {
        {GarbageShape::Text, false, "Fxyz!?#\r\n", "GARBAGE \"Fxyz!?#\""},
        {GarbageShape::Short, false, "F6BF\r\n", "GARBAGE \"F6BF\""},
        {GarbageShape::Nul, false, std::string("F6B\0FFF\r\n", 9), "GARBAGE \"F6B\\x00FFF\""},
        {GarbageShape::NoLf, false, "F6BF", "PART \"F6BF\""},
        {GarbageShape::NoLf, true, "T6BF", "PART \"T6BF\""},
        {GarbageShape::Long, false, "F6BFFFF" + std::string(40, '#') + "\r\n", "CODE 6BFFFF F"},
        {GarbageShape::Lower, false, "F6bffff\r\n", "CODE 6BFFFF F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.traced);
        Options o;
        ASSERT_TRUE(boardsim::ParseSignal("dc:-100", o.signal));
        o.garbageEvery = 3;
        o.garbageShape = c.shape;
        Sim sim(o);
        sim.Open();
        sim.Start();
        if (c.input) sim.Send("X");
        const std::string good = std::string(c.input ? "T" : "F") + "6BFFFF\r\n";
        EXPECT_EQ(sim.RunFor(600), good + good + c.line3 + good + good + c.line3);
        EXPECT_THAT(sim.trace(), Contains(c.traced));
        if (c.shape == GarbageShape::NoLf) {
            // The line that joins it: a wrong code after F, none after T.
            EXPECT_THAT(sim.trace(),
                        Contains(c.input ? "GARBAGE \"T6BFT6BFFFF\"" : "CODE 6BFF6B F"));
        }
        if (c.shape == GarbageShape::Long) {
            EXPECT_THAT(sim.trace(), Not(Contains(testing::StartsWith("GARBAGE"))));
        }
    }
}

TEST(Board, ALatePromptHoldsBackEverythingAfterTheCommandThatAskedForIt) {
    Options o;
    o.latePromptCommand = "w d1 60";
    o.latePromptMs = 300;
    Sim sim(o);
    sim.Open();
    EXPECT_EQ(sim.Send("w d1 61\r"), "\r\n>") << "only the one command";
    const double sent = sim.now();
    EXPECT_EQ(sim.Send("w d1 60\r"), "");
    EXPECT_THAT(sim.trace(), Contains("BUSY 300"));
    EXPECT_EQ(sim.RunFor(10), "");
    EXPECT_EQ(sim.Send(" "), "") << "what follows comes late too";
    EXPECT_EQ(sim.RunTo(sent + 299.9), "");
    EXPECT_EQ(sim.RunFor(0.1), "\r\n>\r\n>");
    EXPECT_EQ(sim.Send("w\r"), "d1 60\r\nd2 86\r\nd3 00\r\nd4 00\r\ne5 00\r\ne6 00\r\ne7 00\r\n>");
}

TEST(Board, AMutedBoardObeysButSendsNothingAndItsConversionsOfThatTimeAreLost) {
    Options o;
    o.muteAfter = 1;
    o.muteFor = 0.5;
    Sim sim(o);
    sim.board().Opened(sim.now());  // at 0: mute from 1000 to 1500
    sim.RunTo(200);
    sim.Start();  // lines at 300, 400, ...
    EXPECT_EQ(Lines(sim.RunTo(900 - 0.01)).size(), 6u);
    sim.board().Advance(900);  // the line of 900 waits to go out when the mute comes
    EXPECT_EQ(sim.RunTo(1000), "") << "the lines of 900 and 1000 are lost";
    EXPECT_THAT(sim.trace(), Contains("MUTE on"));
    EXPECT_EQ(sim.Send("X"), "");
    EXPECT_EQ(sim.RunTo(1500 - 0.01), "");
    EXPECT_THAT(Lines(sim.RunTo(1600)), ElementsAre("T800000", "T800000"))
        << "lines resume at 1500, with the input set while muted";
    EXPECT_DOUBLE_EQ(sim.TraceTime("MUTE off"), 1500);
    EXPECT_EQ(sim.Send(" "), "\r\n>");
}

TEST(Board, ACutCableLetsNothingThroughEitherWay) {
    Options o;
    o.cutAfter = 0.5;
    Sim sim(o);
    sim.Open();
    sim.RunFor(800);  // the cut counts from the start of the stream, not from the open
    sim.Start();
    const double started = sim.now();
    EXPECT_EQ(Lines(sim.RunTo(started + 500 - 0.01)).size(), 4u);
    EXPECT_EQ(sim.RunTo(started + 2000), "");
    EXPECT_DOUBLE_EQ(sim.TraceTime("CUT"), started + 500);
    EXPECT_EQ(sim.Send(" "), "");
    EXPECT_TRUE(sim.board().IsStreaming()) << "the board never saw the space";
    EXPECT_THAT(sim.trace(), Contains("LOST \" \""));
    EXPECT_THAT(sim.trace(), Not(Contains("RX \" \"")));
}

TEST(Board, AClosedPortStopsTheStreamAndForgetsAHalfTypedCommand) {
    for (const bool keepStreaming : {false, true}) {
        SCOPED_TRACE(keepStreaming);
        Options o;
        o.keepStreaming = keepStreaming;
        Sim sim(o);
        sim.Open();
        sim.Start();
        sim.RunFor(250);  // two lines sent, the third due at 300
        sim.board().Closed(sim.now());
        EXPECT_EQ(sim.board().IsStreaming(), keepStreaming);
        EXPECT_EQ(sim.RunFor(1500), "");
        sim.board().Opened(sim.now());
        if (keepStreaming) {
            // Found streaming: no version line, and the lines of the closed time are lost.
            EXPECT_THAT(sim.trace(), Contains("OPEN streaming"));
            EXPECT_THAT(Lines(sim.RunFor(100)), ElementsAre("F800000", "F800000"));
            // After a short close it catches up: the lines it missed come at the open.
            sim.board().Closed(sim.now());
            sim.RunFor(750);
            sim.board().Opened(sim.now());
            EXPECT_EQ(Lines(sim.RunFor(0)).size(), 7u) << "one line per 100 ms of the close";
            continue;
        }
        EXPECT_EQ(sim.RunFor(200), "BoardSim 1.0\r\n") << "every open gets the version line";
        sim.Send("w d2");
        sim.board().Closed(sim.now());
        sim.board().Opened(sim.now());
        EXPECT_EQ(sim.RunFor(200), "BoardSim 1.0\r\n");
        EXPECT_EQ(sim.Send(" "), "\r\n>") << "on an empty line the space is the wake-up";
    }
}

TEST(Board, HangsUpOnceItsTimeHasComeCountedFromTheFirstOpen) {
    Options o;
    o.hangupAfter = 1.5;
    Sim sim(o);
    sim.RunTo(500);
    sim.Open();  // at 500
    sim.board().Closed(sim.now());
    sim.RunTo(1000);
    sim.Open();  // a later open does not move the time
    EXPECT_FALSE(sim.board().HangUp(1999.9));
    sim.RunFor(5000);
    EXPECT_DOUBLE_EQ(sim.TraceTime("HANGUP"), 2000);
    EXPECT_TRUE(sim.board().HangUp(sim.now()));
    EXPECT_EQ(std::count(sim.trace().begin(), sim.trace().end(), "HANGUP"), 1);
}

// In the stream: counted from the stream's first start, however long the set-up before it took;
// a board whose stream never starts never hangs up or falls silent.
TEST(Board, HangsUpAndFallsSilentInTheStreamCountedFromItsFirstStart) {
    Options o;
    o.hangupAfter = 1.5;
    o.hangupFrom = boardsim::CountFrom::Stream;
    o.muteAfter = 0.5;
    o.muteFor = 0.4;
    o.muteFrom = boardsim::CountFrom::Stream;
    {
        Sim sim(o);
        sim.Open();
        EXPECT_EQ(sim.RunTo(5000), "");
        EXPECT_EQ(sim.Send(" "), "\r\n>") << "not muted: no stream yet";
        EXPECT_FALSE(sim.board().HangUp(sim.now()));
    }
    Sim sim(o);
    sim.Open();
    sim.RunTo(3000);
    sim.Start();  // at 3000: lines at 3100, 3200, ...
    EXPECT_EQ(Lines(sim.RunTo(3500 - 0.01)).size(), 4u);
    EXPECT_EQ(sim.RunTo(3900 - 0.01), "");
    EXPECT_THAT(Lines(sim.RunTo(4000)), ElementsAre("F800000", "F800000"));
    EXPECT_DOUBLE_EQ(sim.TraceTime("MUTE on"), 3500);
    EXPECT_DOUBLE_EQ(sim.TraceTime("MUTE off"), 3900);
    // Stopped, closed, opened and started again: the times stay those of the first start.
    EXPECT_EQ(sim.Send(" "), "\r\n>");
    sim.board().Closed(sim.now());
    sim.Open();
    sim.Start();
    EXPECT_FALSE(sim.board().HangUp(4499.9));
    sim.RunFor(5000);
    EXPECT_DOUBLE_EQ(sim.TraceTime("HANGUP"), 4500);
    EXPECT_EQ(std::count(sim.trace().begin(), sim.trace().end(), "MUTE on"), 1);
}

TEST(Board, InBurstsWhatCrossedTheLineGoesOutAtEachHandOver) {
    Options o;
    o.rate = 256;
    o.burstMs = 16;
    ASSERT_TRUE(boardsim::ParseSignal("ramp:100", o.signal));  // every line's code its own
    Sim sim(o);
    EXPECT_EQ(sim.Open(), "BoardSim 1.0\r\n");
    sim.Start();
    const size_t before = sim.sent().size();
    const double started = sim.now();
    const std::string out = sim.RunFor(1000);
    const std::vector<Sent> bursts(sim.sent().begin() + long(before), sim.sent().end());
    constexpr double kByteMs = 10 * 1000.0 / 57600;
    ASSERT_EQ(bursts.size(), 63u);
    bool split = false;
    for (const Sent& b : bursts) {
        EXPECT_EQ(std::fmod(b.at, 16.0), 0.0) << b.at;
        // No more than the line carries in 16 ms, and at least a line since the previous.
        EXPECT_LE(double(b.bytes.size()), 16 / kByteMs + 1) << b.at;
        EXPECT_GE(b.bytes.size(), 9u) << b.at;
        split = split || b.bytes.substr(b.bytes.size() - 2) != "\r\n";
    }
    EXPECT_TRUE(split) << "a line split between two hand-overs";
    // The lines of the stream, whole and in order, each at most a hand-over and its own time on
    // the line after it was made.
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 255u);
    size_t at = 0, burst = 0, inBurst = 0;
    for (const std::string& line : lines) {
        ASSERT_EQ(line.size(), 7u) << line;
        const double made = sim.TraceTime("CODE " + line.substr(1) + " F");
        ASSERT_GE(made, started);
        at += 9;
        while (inBurst + bursts[burst].bytes.size() < at) inBurst += bursts[burst++].bytes.size();
        EXPECT_GT(bursts[burst].at, made) << line;
        EXPECT_LE(bursts[burst].at, made + 16 + 9 * kByteMs) << line;
    }
}

TEST(Board, DropsLinesBeyondItsBacklogWhenNobodyReads) {
    Options o;
    o.rate = 1000;
    Sim sim(o);
    sim.Open();
    sim.Start();
    for (int ms = 1; ms < 900; ++ms) sim.board().Advance(sim.now() + ms);
    // Lines are added while the backlog is at most 4096 bytes: 456 lines of 9 bytes.
    EXPECT_EQ(sim.board().Output(sim.now() + 900).size(), 456u * 9);
    EXPECT_EQ(std::count(sim.trace().begin(), sim.trace().end(), "DROP"), 899 - 456);
}

// A board set to the wrong line end: everything it sends keeps its CR and loses its LF, so a
// reader finds no line end at all.
TEST(Board, WithNoLfNothingItSendsHasALineEnd) {
    Options o;
    o.noLf = true;
    o.rate = 50;
    Sim sim(o);
    EXPECT_EQ(sim.Open(), "BoardSim 1.0\r");
    EXPECT_EQ(sim.Send("w\r"), "d1 00\rd2 86\rd3 00\rd4 00\re5 00\re6 00\re7 00\r>");
    EXPECT_EQ(sim.Send(" "), "\r>");
    sim.Start();
    EXPECT_EQ(sim.RunFor(100), "F800000\rF800000\rF800000\rF800000\rF800000\r");
    for (const Sent& s : sim.sent()) EXPECT_EQ(s.bytes.find('\n'), std::string::npos);
    EXPECT_THAT(sim.trace(), Contains("TX \"BoardSim 1.0\\r\""));
    EXPECT_THAT(sim.trace(), Contains("CODE 800000 F"));
}

// Unplugged as a given command comes: it is not obeyed, nothing more goes out, and the line is
// to be hung up at once.
TEST(Board, HangsUpWhenTheCommandItWasAskedForComes) {
    for (const std::string cmd : {"w d1 64", "ma"}) {
        SCOPED_TRACE(cmd);
        Options o;
        o.hangupOn = cmd;
        Sim sim(o);
        sim.Open();
        EXPECT_EQ(sim.Send("w d1 60\r"), "\r\n>");
        EXPECT_FALSE(sim.board().HangUp(sim.now()));
        EXPECT_EQ(sim.Send(cmd == "ma" ? cmd : cmd + "\r"), "") << "no prompt for it";
        EXPECT_TRUE(sim.board().HangUp(sim.now()));
        EXPECT_THAT(sim.trace(), Contains("HANGUP"));
        EXPECT_THAT(sim.trace(), Not(Contains("REG d1 64")));
        EXPECT_FALSE(sim.board().IsStreaming());
    }
}

// Switched off a while after the stream started, with the port open all along: nothing goes
// either way, a reopen meanwhile gets no version line; back on it is a board just switched on.
TEST(Board, APowerOffLeavesThePortSilentUntilTheBoardIsBackOn) {
    Options o;
    o.powerOffAfter = 1;
    o.powerOffFor = 2;
    Sim sim(o);
    sim.Open();
    EXPECT_EQ(sim.Send("w d2 81\r"), "\r\n>");
    EXPECT_EQ(sim.Send("X\r"), "\r\n>");  // input on: status T
    sim.Start();
    const double started = sim.now();
    EXPECT_EQ(Lines(sim.RunTo(started + 1000 - 0.01)).size(), 9u);
    EXPECT_EQ(sim.RunTo(started + 1500), "");
    EXPECT_DOUBLE_EQ(sim.TraceTime("POWER off"), started + 1000);
    EXPECT_FALSE(sim.board().IsStreaming());
    // A driver that closes the port and opens it again finds it silent.
    sim.board().Closed(sim.now());
    EXPECT_EQ(sim.Open(), "") << "no version line while it is off";
    EXPECT_EQ(sim.Send(" "), "");
    EXPECT_THAT(sim.trace(), Contains("LOST \" \""));
    EXPECT_EQ(sim.RunTo(started + 3000 - 0.01), "");
    // Back on, with the port open: its version line, command mode, registers as at power-on.
    EXPECT_EQ(sim.RunTo(started + 3100), "BoardSim 1.0\r\n");
    EXPECT_DOUBLE_EQ(sim.TraceTime("POWER on"), started + 3000);
    EXPECT_EQ(sim.Send("w\r"), kListing0);
    EXPECT_EQ(sim.board().Status(), 'F');
    // Once only: a second stream runs on.
    sim.Start();
    EXPECT_EQ(Lines(sim.RunFor(5000)).size(), 50u);
    EXPECT_EQ(std::count(sim.trace().begin(), sim.trace().end(), "POWER off"), 1);
}

// ---- --prompt-ahead ----

Options Ahead(std::function<void(Options&)> set = {}) {
    Options o;
    o.promptAhead = true;
    if (set) set(o);
    return o;
}

// The version line is followed by its prompt; the first two wake-ups in a row since the open,
// the power-on or the last command bring what the driver's reads after them wait for; every
// other answer is the board's usual one.
TEST(Board, AheadTheVersionLineAndTheFirstWakeUpsBringWhatTheDriversReadsWaitFor) {
    const std::string three = "\r\n>\r\n>\r\n>";
    Sim sim(Ahead([](Options& o) {
        o.powerOffAfter = 1;
        o.powerOffFor = 1;
    }));
    EXPECT_EQ(sim.Open(), "BoardSim 1.0\r\n>");
    EXPECT_EQ(sim.Send(" "), three);
    EXPECT_EQ(sim.Send(" "), three + "\r\n");
    EXPECT_EQ(sim.Send(" "), "\r\n>") << "the third and later: one prompt";
    EXPECT_EQ(sim.Send("\r"), "\r\n>");
    EXPECT_EQ(sim.Send(" "), three) << "a command starts the count afresh";
    EXPECT_EQ(sim.Send("w d2 81\r"), "\r\n>");
    EXPECT_EQ(sim.Send("w\r"), "d1 00\r\nd2 81\r\nd3 00\r\nd4 00\r\ne5 00\r\ne6 00\r\ne7 00\r\n>");
    EXPECT_EQ(sim.Send("frob\r"), "?\r\n>");
    EXPECT_EQ(sim.Send("w "), "") << "a space within a command is no wake-up";
    EXPECT_EQ(sim.Send("\r"), "?\r\n>");
    // The space that stops the stream wakes the board too.
    sim.Start();
    const double started = sim.now();  // the power fails 1 s on, for 1 s
    sim.RunFor(250);
    EXPECT_EQ(sim.Send(" "), three);
    EXPECT_EQ(sim.Send(" "), three + "\r\n");
    // Back on after a power failure: its version line and prompt, and the count from the start.
    sim.Start();
    sim.RunTo(started + 2000 - 0.01);
    EXPECT_EQ(sim.RunTo(started + 2000 + 100), "BoardSim 1.0\r\n>");
    EXPECT_EQ(sim.Send(" "), three);
    // Every open starts the count afresh.
    sim.board().Closed(sim.now());
    EXPECT_EQ(sim.Open(), "BoardSim 1.0\r\n>");
    EXPECT_EQ(sim.Send(" "), three);
    // Without a version text there is no line to follow, and no prompt either.
    Sim empty(Ahead([](Options& o) { o.version.clear(); }));
    EXPECT_EQ(empty.Open(), "\r\n");
}

// Where banner lines, lines without LF or a board without prompts would take the driver's reads
// instead, the board answers byte for byte as without --prompt-ahead.
TEST(Board, AheadChangesNothingWithBannerLinesNoLfOrNoPrompt) {
    const std::vector<std::function<void(Options&)>> sets = {
        [](Options& o) { o.banner = 1; },
        [](Options& o) { o.noLf = true; },
        [](Options& o) { o.noPrompt = true; },
    };
    for (size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE(i);
        auto run = [&](bool ahead) {
            Options o;
            sets[i](o);
            o.promptAhead = ahead;
            Sim sim(o);
            std::vector<std::string> out = {sim.Open()};
            for (const char* bytes : {" ", " ", " ", "\r", " ", "w\r", "ma"})
                out.push_back(sim.Send(bytes));
            out.push_back(sim.RunFor(300));
            out.push_back(sim.Send(" "));
            return out;
        };
        EXPECT_EQ(run(true), run(false));
    }
}

// The driver's own start, constructor and initialisation, on the board in virtual time: every
// read of its wake-up finds its bytes at once ahead (the default board leaves seven of them to
// time out), and the seven lines of the listing it logs are the registers, whatever the board
// was doing at the open.
TEST(Board, AheadTheDriversStartWaitsOutNoReadTimeOutAndLogsTheRegisters) {
    struct Case {
        const char* name;
        Options o;
        std::string version;  // as logged
        uint64_t timeouts;
    };
    const Case cases[] = {
        {"the default board", {}, "BoardSim 1.0", 7},
        {"ahead", Ahead(), "BoardSim 1.0", 0},
        // Three reads for the version and the first prompt wait: nothing was sent yet.
        {"ahead, silent until spoken to", Ahead([](Options& o) { o.noBanner = true; }), "", 4},
        {"ahead, found streaming", Ahead([](Options& o) { o.streamingAtOpen = true; }), "F800000",
         0},
        {"ahead after banner lines: as the default board", Ahead([](Options& o) { o.banner = 3; }),
         "BoardSim 1.0", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetLinkStateForTests();
        fakes::RecordingLogSink sink;
        SetLogSink(&sink);
        fakes::WindowsTimer timer({fakes::WindowsTimer::Count::MultimediaTimer, true, 0});
        Options o = c.o;
        o.rate = 100;
        fakes::ConverterBoard board(timer, o);
        {
            TPirax link(9, board.MakePort(), &timer);
            ASSERT_FALSE(link.Initialise(
                0, false, {"", "w d1 60", "", "w d4 89", "w d1 64", "w d1 65", "w d1 60", "ma"}));
            EXPECT_EQ(board.ReadsTimedOut(), c.timeouts);
            for (int i = 0; i < 5; ++i) {
                int32_t code = 0;
                double value = 0;
                EXPECT_TRUE(link.ReadSample(0, code, value)) << i;
                EXPECT_EQ(code, 0x800000) << i;
            }
        }
        SetLogSink(nullptr);
        const std::vector<std::string> log = sink.Lines();
        EXPECT_THAT(log, Contains("Wersja:" + c.version));
        const auto listing = std::find(log.begin(), log.end(), "OutOrder: w\r");
        ASSERT_LT(listing + 9, log.end());
        EXPECT_EQ(std::vector<std::string>(listing + 1, listing + 9),
                  (std::vector<std::string>{"d1 60", "d2 80", "d3 00", "d4 89", "e5 00", "e6 00",
                                            "e7 00", "OutOrder: ma"}));
        EXPECT_THAT(log, Contains("Data:F800000"));
    }
}

}  // namespace
