// pirax-boardsim's command line: what each option sets, and the one line that names a bad one.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/boardsim/Options.h"

using boardsim::CountFrom;
using boardsim::GarbageShape;
using boardsim::Options;
using boardsim::ParseArgs;
using boardsim::ParseResult;
using boardsim::Signal;

namespace {

// Runs ParseArgs and ParseSignal over tables of inputs and compares what they leave behind: fields
// of Options, an outcome with its error text, or a list of Signal parts. The table-driven tests
// give each row a new Options or parts list, so nothing carries over from the row before, and a
// SCOPED_TRACE puts the row's input into any failure message. Rows that must parse are judged by a
// predicate on Options, rows that must not by the whole error string. Limits are therefore split
// between the tests: the accepted end of a range stands in one, the refused value in another.
TEST(BoardsimOptions, SetWhatTheyName) {
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const Options&)> check;
    };
    // A predicate looks only at the fields its row is about. The first row passes no arguments, so
    // it pins the defaults that the other rows start from.
    const Case cases[] = {
        {{},
         [](const Options& o) {
             // A negative time stands for an event that was not asked for. Zero could not do that
             // job, because --cut-after 0 is accepted below and must be stored as 0.
             return o.rate == 10 && o.start == "ma" && o.version == "BoardSim 1.0" && o.seed == 1 &&
                    o.signal.size() == 1 && o.signal[0].kind == Signal::Dc && o.signal[0].a == 0 &&
                    o.garbageEvery == 0 && o.cutAfter < 0 && o.hangupAfter < 0 && o.muteAfter < 0 &&
                    o.latePromptCommand.empty() && o.burstMs == 0 && !o.promptAhead;
         }},
        {{"--link", "/tmp/com9", "--trace", "t.txt", "--trace-monotonic"},
         [](const Options& o) {
             return o.link == "/tmp/com9" && o.trace == "t.txt" && o.traceMonotonic;
         }},
        {{"--rate", "2.5e3"}, [](const Options& o) { return o.rate == 2500; }},
        {{"--rate", "10000"}, [](const Options& o) { return o.rate == 10000; }},
        {{"--start", "go", "--version", ""},
         [](const Options& o) { return o.start == "go" && o.version.empty(); }},
        {{"--seed", "42", "--banner", "3"},
         [](const Options& o) { return o.seed == 42 && o.banner == 3; }},
        {{"--silent", "--no-prompt", "--keep-streaming", "--streaming-at-open"},
         [](const Options& o) {
             return o.silent && o.noPrompt && o.keepStreaming && o.streamingAtOpen;
         }},
        {{"--garbage-every", "5", "--garbage-shape", "nolf"},
         [](const Options& o) {
             return o.garbageEvery == 5 && o.garbageShape == GarbageShape::NoLf;
         }},
        {{"--late-prompt", "w d1 60:250"},
         [](const Options& o) {
             // Command and delay come in one argument: "w d1 60:250" gives "w d1 60", spaces kept,
             // and 250 in latePromptMs.
             return o.latePromptCommand == "w d1 60" && o.latePromptMs == 250;
         }},
        // The last colon ends the command.
        {{"--late-prompt", "a:b:0"},
         [](const Options& o) { return o.latePromptCommand == "a:b" && o.latePromptMs == 0; }},
        {{"--cut-after", "0", "--hangup-after", "2.5", "--mute", "1:0.5"},
         [](const Options& o) {
             // "1:0.5" fills two fields, muteAfter with 1 and muteFor with 0.5. These spellings
             // set the origin to Open; the in-stream ones in the next row write the same time
             // fields and differ in the origin.
             return o.cutAfter == 0 && o.hangupAfter == 2.5 && o.muteAfter == 1 &&
                    o.muteFor == 0.5 && o.hangupFrom == CountFrom::Open &&
                    o.muteFrom == CountFrom::Open;
         }},
        {{"--hangup-in-stream", "4", "--mute-in-stream", "0:2.5"},
         [](const Options& o) {
             return o.hangupAfter == 4 && o.hangupFrom == CountFrom::Stream && o.muteAfter == 0 &&
                    o.muteFor == 2.5 && o.muteFrom == CountFrom::Stream;
         }},
        // One hang-up and one mute: the last of each form counts.
        {{"--hangup-in-stream", "4", "--hangup-after", "1", "--mute", "1:1", "--mute-in-stream",
          "3:1"},
         [](const Options& o) {
             // Time and origin have to be replaced together. The later --hangup-after leaves 1
             // with Open, not 1 with the earlier Stream, and the later --mute-in-stream leaves 3
             // with Stream.
             return o.hangupAfter == 1 && o.hangupFrom == CountFrom::Open && o.muteAfter == 3 &&
                    o.muteFrom == CountFrom::Stream;
         }},
        {{"--prompt-ahead"}, [](const Options& o) { return o.promptAhead; }},
        {{"--prompt-ahead", "--rate", "5", "--no-prompt-ahead"},
         [](const Options& o) { return !o.promptAhead && o.rate == 5; }},
        {{"--rate", "5", "--rate", "7"}, [](const Options& o) { return o.rate == 7; }},
        {{"--burst", "16"}, [](const Options& o) { return o.burstMs == 16; }},
        {{"--burst", "0.5"}, [](const Options& o) { return o.burstMs == 0.5; }},

        {{"--no-lf", "--hangup-on", "w d1 64", "--power-off", "8:12.5"},
         [](const Options& o) {
             // The value of --hangup-on is kept whole, spaces included, while "8:12.5" is split
             // into powerOffAfter 8 and powerOffFor 12.5.
             return o.noLf && o.hangupOn == "w d1 64" && o.powerOffAfter == 8 &&
                    o.powerOffFor == 12.5;
         }},
        {{}, [](const Options& o) { return !o.noLf && o.hangupOn.empty() && o.powerOffAfter < 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Options o;
        const ParseResult r = ParseArgs(c.args, o);
        // EXPECT lets the predicate run even after a wrong outcome, and the parser's own error
        // text is printed with the failure.
        EXPECT_EQ(r.outcome, ParseResult::Run) << r.error;
        EXPECT_TRUE(c.check(o));
    }
}

// Three messages are possible here: an unknown option, a missing value when the option ends the
// list, and a bad value quoted as it was typed. The comparison is exact, so a change of wording in
// the parser must be made here too.
TEST(BoardsimOptions, ABadOptionIsNamedWithItsValueInOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // A word after an option that takes a value is that value even if it starts with a minus, so
    // --cut-after -1 reports a bad value and not an unknown option. An option without a value
    // leaves the next word to be read as an option itself, hence "unknown option yes". Rate 10001
    // is refused just above the accepted 10000, and both 0 and 1001 are refused for --burst.
    const Case cases[] = {
        {{"--frob"}, "unknown option --frob"},
        {{"--rate", "20", "-r", "20"}, "unknown option -r"},
        {{"--rate"}, "--rate: missing value"},
        {{"--silent", "--mute"}, "--mute: missing value"},
        {{"--rate", "abc"}, "--rate: bad value \"abc\""},
        {{"--rate", "20Hz"}, "--rate: bad value \"20Hz\""},
        {{"--rate", "0"}, "--rate: bad value \"0\""},
        {{"--rate", "10001"}, "--rate: bad value \"10001\""},
        {{"--signal", "sine:100"}, "--signal: bad value \"sine:100\""},
        {{"--signal", "dc:1+square:2"}, "--signal: bad value \"dc:1+square:2\""},
        {{"--start", ""}, "--start: bad value \"\""},
        {{"--seed", "x"}, "--seed: bad value \"x\""},
        {{"--garbage-every", "0"}, "--garbage-every: bad value \"0\""},
        {{"--garbage-shape", "wavy"}, "--garbage-shape: bad value \"wavy\""},
        {{"--late-prompt", ":300"}, "--late-prompt: bad value \":300\""},
        {{"--late-prompt", "w"}, "--late-prompt: bad value \"w\""},
        {{"--late-prompt", "w:-1"}, "--late-prompt: bad value \"w:-1\""},
        {{"--banner-lines", "two"}, "--banner-lines: bad value \"two\""},
        {{"--cut-after", "-1"}, "--cut-after: bad value \"-1\""},
        {{"--hangup-after", "soon"}, "--hangup-after: bad value \"soon\""},
        {{"--mute", "1"}, "--mute: bad value \"1\""},
        {{"--mute", "-1:2"}, "--mute: bad value \"-1:2\""},
        {{"--mute", "1:0"}, "--mute: bad value \"1:0\""},
        {{"--hangup-in-stream", "-2"}, "--hangup-in-stream: bad value \"-2\""},
        {{"--hangup-in-stream"}, "--hangup-in-stream: missing value"},
        {{"--mute-in-stream", "3"}, "--mute-in-stream: bad value \"3\""},
        {{"--mute-in-stream", "3:-1"}, "--mute-in-stream: bad value \"3:-1\""},
        {{"--prompt-ahead", "yes"}, "unknown option yes"},
        {{"--burst", "0"}, "--burst: bad value \"0\""},
        {{"--burst", "1001"}, "--burst: bad value \"1001\""},
        {{"--burst"}, "--burst: missing value"},

        {{"--hangup-on", ""}, "--hangup-on: bad value \"\""},
        {{"--hangup-on"}, "--hangup-on: missing value"},
        {{"--power-off", "8"}, "--power-off: bad value \"8\""},
        {{"--power-off", "8:0"}, "--power-off: bad value \"8:0\""},
        {{"--power-off", "-1:5"}, "--power-off: bad value \"-1:5\""},
        {{"--no-lf", "x"}, "unknown option x"},
        // The first fault counts (--help after it answers: tools_options_conventions.cpp).
        {{"--rate", "x", "--frob"}, "--rate: bad value \"x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Options o;
        const ParseResult r = ParseArgs(c.args, o);
        EXPECT_EQ(r.outcome, ParseResult::Bad);
        EXPECT_EQ(r.error, c.error);
    }
}

// The unknown --frob behind --help must not turn the outcome into Bad.
TEST(BoardsimOptions, HelpEndsTheParsing) {
    Options o;
    EXPECT_EQ(ParseArgs({"--rate", "20", "--help", "--frob"}, o).outcome, ParseResult::Help);
    // The usage text is searched for each option along with its value letters. An entry for
    // --no-prompt-ahead cannot satisfy the search for --prompt-ahead, since it has only one hyphen
    // before "prompt".
    for (const char* option : {"--garbage-shape K", "--prompt-ahead", "--no-prompt-ahead",
                               "--hangup-in-stream S", "--mute-in-stream S:D"})
        EXPECT_NE(std::string(boardsim::kUsage).find(option), std::string::npos) << option;
}

TEST(BoardsimOptions, SignalsAndTheirSums) {
    struct Case {
        const char* text;
        bool ok;
        // The parts expected, in the order of the text, as kind, a, b and c; numbers that a kind
        // does not use are expected to be 0.
        std::vector<Signal> parts;
    };
    // A ramp keeps its number in b with a at 0, and a bare "ramp" gets 10 there. In
    // "step:0:1e+2:0.25+ramp:1000" the first plus stays in the number 1e+2 and the second, before
    // a letter, starts a new part. A plus with nothing after it, as in "dc:1+", makes the whole
    // text fail.
    const Case cases[] = {
        {"dc:-12.5", true, {{Signal::Dc, -12.5, 0, 0}}},
        {"sine:100:0.5", true, {{Signal::Sine, 100, 0.5, 0}}},
        {"ramp", true, {{Signal::Ramp, 0, 10, 0}}},
        {"ramp:2", true, {{Signal::Ramp, 0, 2, 0}}},
        {"noise:3", true, {{Signal::Noise, 3, 0, 0}}},
        {"step:0:100:0.25", true, {{Signal::Step, 0, 100, 0.25}}},
        // A '+' before a digit belongs to the number.
        {"step:0:1e+2:0.25+ramp:1000",
         true,
         {{Signal::Step, 0, 100, 0.25}, {Signal::Ramp, 0, 1000, 0}}},
        {"dc:1+dc:+2", true, {{Signal::Dc, 1, 0, 0}, {Signal::Dc, 2, 0, 0}}},
        {"", false, {}},
        {"dc:", false, {}},
        {"dc:1x", false, {}},
        {"noise:-1", false, {}},
        {"ramp:0", false, {}},
        {"step:0:1:0", false, {}},
        {"sine:1:2:3", false, {}},
        {"dc:1+", false, {}},
        {"square:1", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Signal> parts;
        // A wrong result ends the test here, so parts from a failed parse are never compared.
        ASSERT_EQ(boardsim::ParseSignal(c.text, parts), c.ok);
        // What a refused text leaves in parts is not checked.
        if (!c.ok) continue;
        // The loop below indexes both lists by the size of the parsed one, so the sizes must agree
        // first.
        ASSERT_EQ(parts.size(), c.parts.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].kind, c.parts[i].kind) << i;
            EXPECT_EQ(parts[i].a, c.parts[i].a) << i;
            EXPECT_EQ(parts[i].b, c.parts[i].b) << i;
            EXPECT_EQ(parts[i].c, c.parts[i].c) << i;
        }
    }
}

}  // namespace
