// pirax-boardsim's command line as every program of ours takes it: --help and --version answer
// wherever they stand, the banner has a name of its own and the older spellings still work.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/boardsim/Options.h"

using boardsim::Options;
using boardsim::ParseArgs;
using boardsim::ParseResult;

namespace {

// Checks which request wins when ParseArgs meets help, version and faulty options together, and
// how the spellings for the banner's text and its line count reach Options. The first test looks
// at the outcome and error alone, the second at the stored fields and then at the usage text. The
// word after --version decides its meaning: another option or nothing makes it a request, while
// plain text is stored and parsing goes on to Run.
TEST(BoardsimConventions, HelpAndVersionAnswerWhereverTheyStand) {
    struct Case {
        std::vector<std::string> args;
        ParseResult::Outcome outcome;
    };
    // Help also beats a version request that stands before it.
    const Case cases[] = {
        {{"--version"}, ParseResult::Version},
        {{"--rate", "20", "--version"}, ParseResult::Version},
        {{"--version", "--rate", "20"}, ParseResult::Version},
        {{"-h"}, ParseResult::Help},
        {{"--link", "/tmp/x", "--help"}, ParseResult::Help},
        // After a fault too: the user asked what is right.
        {{"--rate", "x", "--frob", "--help"}, ParseResult::Help},
        {{"--frob", "--version"}, ParseResult::Version},
        {{"--version", "--help"}, ParseResult::Help},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Options o;
        const ParseResult r = ParseArgs(c.args, o);
        EXPECT_EQ(r.outcome, c.outcome);
        // A fault met before the request is dropped: "--rate x" leaves no error text once --help
        // follows.
        EXPECT_EQ(r.error, "");
    }
}

TEST(BoardsimConventions, TheBannerHasANameOfItsOwnAndTheOlderOnesStillWork) {
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const Options&)> check;
    };
    // The text lands in version and the count in banner. So --banner 40 sets the count and leaves
    // the default text, while --banner v2 sets the text.
    const Case cases[] = {
        {{"--banner", "Plyta 2.0"}, [](const Options& o) { return o.version == "Plyta 2.0"; }},
        {{"--version", "Plyta 2.0"},
         [](const Options& o) { return o.version == "Plyta 2.0" && o.banner == 0; }},
        {{"--banner", ""}, [](const Options& o) { return o.version.empty(); }},
        {{"--banner-lines", "4"},
         [](const Options& o) { return o.banner == 4 && o.version == "BoardSim 1.0"; }},
        // A whole number is the older --banner N.
        {{"--banner", "40"},
         [](const Options& o) { return o.banner == 40 && o.version == "BoardSim 1.0"; }},
        {{"--banner", "v2", "--banner-lines", "1"},
         [](const Options& o) { return o.version == "v2" && o.banner == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Options o;
        const ParseResult r = ParseArgs(c.args, o);
        ASSERT_EQ(r.outcome, ParseResult::Run) << r.error;
        EXPECT_TRUE(c.check(o));
    }
    const std::string usage = boardsim::kUsage;
    // Searching backwards from position 0 can match only at the very start, so this checks how the
    // usage text begins.
    EXPECT_EQ(usage.rfind("Usage: pirax-boardsim", 0), 0u) << usage;
    EXPECT_NE(usage.find("--banner TEXT"), std::string::npos);
    // The run of spaces is part of the match, so realigning the usage columns means changing this
    // string.
    EXPECT_NE(usage.find("--version            the simulator's version"), std::string::npos);
}

}  // namespace
