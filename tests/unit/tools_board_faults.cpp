// The simulated board's faults of a set-up, in virtual time: a board silent until it is spoken
// to, a power failure at one of the set-up's commands, a refused register command; and their
// options on the command line.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/boardsim/Board.h"
#include "tools/boardsim/Options.h"

using boardsim::Board;
using boardsim::Options;
using boardsim::ParseArgs;
using boardsim::ParseResult;

namespace {

// Plays scripted set-ups against a simulated board in virtual time and checks how the options for
// its faults are parsed. A case holds the board's options and a row of steps; each step opens the
// port, waits or sends bytes through Sim, which moves its own clock and returns what the board put
// out, to be compared byte for byte. Clock, registers and power state carry over from step to
// step, so the order within a case matters. The parsing test works on Options alone and builds no
// board.
const std::string kPowerOnListing =
    "d1 00\r\nd2 86\r\nd3 00\r\nd4 00\r\ne5 00\r\ne6 00\r\ne7 00\r\n>";

// A board on a virtual clock from 0, its port opened by the test.
class Sim {
  public:
    // The trace callback holds this, so a Sim must stay where it was built for as long as its
    // board lives.
    explicit Sim(Options o) : o_(std::move(o)) {
        board_ = std::make_unique<Board>(
            o_, now_, [this](double, const std::string& e) { trace_.push_back(e); });
    }
    // Runs the board for ms, waking it whenever it asks; returns what it sent meanwhile.
    std::string RunFor(double ms) {
        const double until = now_ + ms;
        std::string out;
        // The cap ends the loop even if the board keeps asking to be woken at the present moment;
        // the clock may then stop short of until.
        for (int steps = 0; steps < 100000; ++steps) {
            // A wake time already past is raised to now_, so the clock never runs back.
            const double next = std::max(now_, board_->NextWake(now_));
            // A wake beyond the end is cut to the end: at 0 with ms 50 and a wake at 80, the board
            // is advanced to 50 and the loop stops.
            now_ = std::min(next, until);
            board_->Advance(now_);
            out += Take();
            if (next >= until) break;
        }
        return out;
    }
    std::string Open() {
        board_->Opened(now_);
        return RunFor(300);
    }
    // Bytes from the driver; returns what the board sends within the next 50 ms.
    std::string Send(std::string_view bytes) {
        board_->Received(bytes, now_);
        board_->Advance(now_);
        return Take() + RunFor(50);
    }
    // Compares whole events, so part of an event's text does not count as a match.
    bool Traced(const std::string& e) const {
        return std::find(trace_.begin(), trace_.end(), e) != trace_.end();
    }

  private:
    // Copies the pending output before reporting exactly that many bytes as consumed, so that no
    // byte is returned twice.
    std::string Take() {
        const std::string out(board_->Output(now_));
        board_->Consumed(out.size());
        return out;
    }
    Options o_;
    double now_ = 0;
    std::vector<std::string> trace_;
    // Declared last and so destroyed first, while the trace_ its callback writes to still exists.
    std::unique_ptr<Board> board_;
};

// Starts from the defaults and changes only what set touches, which lets a case build its options
// inside the table.
Options With(const std::function<void(Options&)>& set) {
    Options o;
    set(o);
    return o;
}

// Each case: the board's options, then what it sends after each step of a driver's set-up.
struct Step {
    std::string send;  // empty: the port is opened; "~MS": ms of waiting with nothing sent
    std::string expect;
};
struct Case {
    const char* name;
    Options options;
    std::vector<Step> steps;
    const char* traced = nullptr;  // an event the board must have traced
};

TEST(BoardFaults, TheFaultsOfASetUpAsTheDriverMeetsThem) {
    const std::string refused = std::string(198, '?') + "\r\n";
    const Case cases[] = {
        {"a board with its banner greets the opener",
         {},
         {{"", "BoardSim 1.0\r\n"}, {" ", "\r\n>"}}},
        {"--no-banner: silent until spoken to, then it answers",
         With([](Options& o) { o.noBanner = true; }),
         {{"", ""}, {"~2000", ""}, {" ", "\r\n>"}, {"w d1 60\r", "\r\n>"}}},
        {"--power-off-at 3: the third command is lost, back on with its power-on registers",
         With([](Options& o) {
             // Commands count from 1, so "w d4 89" is the one lost. The two unanswered sends take
             // 50 ms each and the wait 2100 ms, which passes the 2 seconds without power. The
             // listing then shows d1 as 00, not the 60 written before.
             o.powerOffAtCommand = 3;
             o.powerOffAtFor = 2;
         }),
         {{"", "BoardSim 1.0\r\n"},
          {"w d2 80\r", "\r\n>"},
          {"w d1 60\r", "\r\n>"},
          {"w d4 89\r", ""},
          {"w d1 64\r", ""},
          {"~2100", "BoardSim 1.0\r\n"},
          {"w\r", kPowerOnListing}},
         "POWER off"},
        {"--power-off-at with --no-banner: back on it says nothing until spoken to",
         With([](Options& o) {
             // Here the very first command is lost. With no banner the return of power cannot be
             // seen in the output, so the traced event has to show it.
             o.powerOffAtCommand = 1;
             o.powerOffAtFor = 1;
             o.noBanner = true;
         }),
         {{"", ""}, {"w d2 80\r", ""}, {"~1100", ""}, {" ", "\r\n>"}, {"w\r", kPowerOnListing}},
         "POWER on"},
        {"--refuse: 200 bytes and no prompt, the register untouched, the others obeyed",
         With([](Options& o) { o.refuse = "w d1 64"; }),
         {{"", "BoardSim 1.0\r\n"},
          {"w d1 60\r", "\r\n>"},
          {"w d1 64\r", refused},
          {"w d2 80\r", "\r\n>"},
          {"w\r", "d1 60\r\nd2 80\r\nd3 00\r\nd4 00\r\ne5 00\r\ne6 00\r\ne7 00\r\n>"}},
         "REFUSE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim(c.options);
        for (const Step& s : c.steps) {
            std::string got;
            if (s.send.empty()) {
                got = sim.Open();
            } else if (s.send[0] == '~') {
                got = sim.RunFor(std::stod(s.send.substr(1)));
            } else {
                got = sim.Send(s.send);
            }
            EXPECT_EQ(got, s.expect) << "after \"" << s.send << "\"";
        }
        if (c.traced) {
            EXPECT_TRUE(sim.Traced(c.traced)) << c.traced;
        }
    }
    // Guards the expected text itself: 198 question marks with CR LF make 200 bytes, and none of
    // them may pass for a prompt.
    EXPECT_EQ(refused.size(), 200u);
    EXPECT_EQ(refused.find('>'), std::string::npos);
}

TEST(BoardFaults, TheirOptionsSetWhatTheyNameAndBadValuesAreNamed) {
    struct Good {
        std::vector<std::string> args;
        std::function<bool(const Options&)> check;
    };
    const Good good[] = {
        {{},
         [](const Options& o) {
             return !o.noBanner && o.powerOffAtCommand == 0 && o.refuse.empty();
         }},
        {{"--no-banner"}, [](const Options& o) { return o.noBanner; }},
        {{"--power-off-at", "4:2.5"},
         [](const Options& o) { return o.powerOffAtCommand == 4 && o.powerOffAtFor == 2.5; }},
        {{"--refuse", "w d1 64", "--no-banner"},
         [](const Options& o) { return o.refuse == "w d1 64" && o.noBanner; }},
    };
    for (const Good& g : good) {
        Options o;
        const ParseResult r = ParseArgs(g.args, o);
        EXPECT_EQ(r.outcome, ParseResult::Run) << r.error;
        EXPECT_TRUE(g.check(o)) << testing::PrintToString(g.args);
    }
    struct Bad {
        std::vector<std::string> args;
        std::string error;
    };
    // The value needs both parts, a command number and a time, each above 0. As --no-banner takes
    // no value, the x after it is read as an option of its own.
    const Bad bad[] = {
        {{"--power-off-at", "4"}, "--power-off-at: bad value \"4\""},
        {{"--power-off-at", "0:2"}, "--power-off-at: bad value \"0:2\""},
        {{"--power-off-at", "3:0"}, "--power-off-at: bad value \"3:0\""},
        {{"--power-off-at", "x:1"}, "--power-off-at: bad value \"x:1\""},
        {{"--refuse", ""}, "--refuse: bad value \"\""},
        {{"--refuse"}, "--refuse: missing value"},
        {{"--no-banner", "x"}, "unknown option x"},
    };
    for (const Bad& b : bad) {
        Options o;
        const ParseResult r = ParseArgs(b.args, o);
        EXPECT_EQ(r.outcome, ParseResult::Bad) << testing::PrintToString(b.args);
        EXPECT_EQ(r.error, b.error);
    }
}

}  // namespace
