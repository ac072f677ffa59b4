// The slot accumulator and the host codes of the mode byte, over a recording host side.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/PiraxTh.h"

namespace {

// Records every call a pass makes, in order.
class RecordingHost final : public THostSide {
  public:
    // Calls go into one list, so a test compares their number, arguments and order together; the
    // value returned is whatever the test set beforehand, whatever v is.
    int32_t PutSample(double v) override {
        calls.push_back("Put(" + Num(v) + ")");
        return putResult;
    }
    int32_t GetCount() override {
        calls.push_back("Count");
        return countResult;
    }
    void SetMode(uint8_t value) override {
        calls.push_back("SetMode(" + std::to_string(value) + ")");
    }
    void SendHostCommand(uint8_t code) override {
        calls.push_back("Cmd(" + std::to_string(code) + ")");
    }
    void AddPushed() override { calls.push_back("Pushed"); }
    void AddExtra() override { calls.push_back("Extra+"); }
    void SubExtra() override { calls.push_back("Extra-"); }

    // Default stream formatting drops trailing zeros, so 4.0 is recorded as "Put(4)" and 1.5 as
    // "Put(1.5)"; expected strings have to be written the same way.
    static std::string Num(double v) {
        std::ostringstream os;
        os << v;
        return os.str();
    }
    // Hands over the calls recorded so far and leaves the list empty, so the next comparison sees
    // only what came after.
    std::vector<std::string> Take() {
        std::vector<std::string> c;
        c.swap(calls);
        return c;
    }

    std::vector<std::string> calls;
    // Fixed answers of PutSample and GetCount; they stay in force until a test changes them.
    int32_t putResult = 0;
    int32_t countResult = 0;
};

using Calls = std::vector<std::string>;

struct FirstDouble {
    uint16_t rate;
    int pass;  // first acquire pass that publishes twice; 0: none within the run
};

TEST(SlotAccumulator, FirstDoublePublicationPerPeriod) {
    // At period 100 each pass adds 0.341764: 292 passes make 99.795, still within the period, and
    // the 293rd makes 100.137, which is past it and publishes twice.
    const FirstDouble cases[] = {{100, 293}, {50, 94}, {20, 40}, {10, 1024}, {4, 0}};
    for (const FirstDouble& c : cases) {
        const TTimingRow row = TimingRowFor(c.rate);
        TSlotAccumulator acc;
        int first = 0;
        // The limit ends the run for a period that never doubles; first then stays 0, which is
        // what the period 4 case expects.
        for (int pass = 1; pass <= 100000 && first == 0; ++pass) {
            const TSlotStep step = acc.Step(row.SlotStep, row.Period);
            ASSERT_GE(step.Publish, 1) << "Period " << row.Period << " pass " << pass;
            if (step.Publish == 2) {
                EXPECT_EQ(step.Extra, 1);
                first = pass;
            } else {
                ASSERT_EQ(step.Publish, 1);
                ASSERT_EQ(step.Extra, 0);
            }
            // Starting from 0, the remainder stays between 0 and one period, both ends allowed: a
            // double takes one period off, and exactly one period is kept.
            ASSERT_GE(acc.SlotAcc, 0.0);
            ASSERT_LE(acc.SlotAcc, double(row.Period));
        }
        EXPECT_EQ(first, c.pass) << "Period " << row.Period;
    }
}

TEST(SlotAccumulator, RemainderAfterTheFirstDoubleAtPeriod100) {
    const TTimingRow row = TimingRowFor(100);
    TSlotAccumulator acc;
    for (int pass = 1; pass <= 293; ++pass) acc.Step(row.SlotStep, row.Period);
    // The tolerance allows for the rounding of 293 separate additions against a single
    // multiplication.
    EXPECT_NEAR(acc.SlotAcc, 293 * 0.341764 - 100.0, 1e-9);
    EXPECT_NEAR(acc.SlotAcc, 0.137, 0.001);
}

TEST(SlotAccumulator, BoundsAreStrict) {
    const struct {
        double start;
        double stepMs;
        uint16_t period;
        TSlotStep expect;
        double after;
    } cases[] = {
        // Exactly P publishes once and keeps P; just above publishes twice.
        {99.75, 0.25, 100, {1, 0}, 100.0},
        {100.0, 0.25, 100, {2, 1}, 0.25},
        {4.0, 0.0, 4, {1, 0}, 4.0},
        // At or below minus one period a slot is skipped and P added back.
        {-100.0, 0.0, 100, {0, -1}, 0.0},
        {-150.0, 0.0, 100, {0, -1}, -50.0},
        {-99.5, 0.0, 100, {1, 0}, -99.5},
        {-60.0, 10.0, 50, {0, -1}, 0.0},
    };
    // The step is added first and the bounds are tested on the sum: -60 + 10 gives -50, which is
    // exactly minus one period of 50, so the slot is skipped and 50 added back leaves 0.
    for (const auto& c : cases) {
        TSlotAccumulator acc;
        acc.SlotAcc = c.start;
        const TSlotStep step = acc.Step(c.stepMs, c.period);
        EXPECT_EQ(step.Publish, c.expect.Publish) << "start " << c.start;
        EXPECT_EQ(step.Extra, c.expect.Extra) << "start " << c.start;
        // Exact comparison holds here because the starts and steps are whole numbers or quarters,
        // which a double stores without rounding.
        EXPECT_EQ(acc.SlotAcc, c.after) << "start " << c.start;
    }
}

TEST(HostCodes, LettersOfTheBoardCommands) {
    const char* expected = "XxYyWwZzSsTtUuVv";
    // Codes 3 to 18 index the letters from 0, so code 3 is "X" and code 18 is "v".
    for (int code = 3; code <= 18; ++code)
        EXPECT_EQ(std::string(HostCommandLetters[code - 3]), std::string(1, expected[code - 3]))
            << "code " << code;
}

struct ModeCase {
    const char* name;
    uint8_t mode;
    Calls calls;
    uint8_t runState;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of ModeCase; a
// failure then shows the case's name instead of the struct's bytes.
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class ModeByte : public ::testing::TestWithParam<ModeCase> {};

// A fresh handler (run state 1) sees one mode byte with the value 1.5.
TEST_P(ModeByte, OnePassOnAFreshHandler) {
    const ModeCase& c = GetParam();
    RecordingHost host;
    // Non-zero results that differ from each other; neither may change the calls made or the run
    // state.
    host.putResult = 7;
    host.countResult = 3;
    THostModeHandler h(TimingRowFor(100));
    h.Pass(c.mode, 1.5, host);
    EXPECT_EQ(host.calls, c.calls);
    EXPECT_EQ(h.RunState, c.runState);
}

// The top bit is ignored: 0x88 is 136, less 128 leaves command 8, while 0x93 leaves 19, past the
// last command, and does nothing. The names become part of the test names, so they must be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Codes, ModeByte,
    ::testing::Values(ModeCase{"Nothing", 0x00, {}, 1}, ModeCase{"Stop", 0x01, {"Count"}, 1},
                      ModeCase{"StopTopBit", 0x81, {"Count"}, 1},
                      ModeCase{"Acquire", 0x02, {"Put(1.5)", "Pushed"}, 2},
                      ModeCase{"AcquireTopBit", 0x82, {"Put(1.5)", "Pushed"}, 2},
                      // A command before any acquire is acknowledged with 1.
                      ModeCase{"FirstCommand", 0x03, {"Cmd(3)", "SetMode(1)"}, 1},
                      ModeCase{"LastCommand", 0x12, {"Cmd(18)", "SetMode(1)"}, 1},
                      ModeCase{"CommandTopBit", 0x88, {"Cmd(8)", "SetMode(1)"}, 1},
                      ModeCase{"NoMeaning19", 0x13, {}, 1}, ModeCase{"NoMeaning0x93", 0x93, {}, 1},
                      ModeCase{"NoMeaning127", 0x7F, {}, 1}, ModeCase{"TopBitOnly", 0x80, {}, 1},
                      ModeCase{"AllBits", 0xFF, {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostCodes, CommandIsAcknowledgedWithTheRunStateBeforeIt) {
    RecordingHost host;
    THostModeHandler h(TimingRowFor(50));
    h.Pass(2, 0.0, host);
    host.Take();
    // Sixteen commands in a row are each acknowledged with 2, so a command does not itself become
    // the run state.
    for (uint8_t code = 3; code <= 18; ++code) {
        h.Pass(code, 0.0, host);
        EXPECT_EQ(host.Take(), (Calls{"Cmd(" + std::to_string(code) + ")", "SetMode(2)"}));
        EXPECT_EQ(h.RunState, 2);
    }
    // The stop sets the run state back to 1, which the next command's acknowledgement shows.
    h.Pass(1, 0.0, host);
    host.Take();
    h.Pass(11, 0.0, host);
    EXPECT_EQ(host.Take(), (Calls{"Cmd(11)", "SetMode(1)"}));
}

TEST(HostCodes, StopKeepsTheFillCountAndAcquireTheRingResult) {
    RecordingHost host;
    THostModeHandler h(TimingRowFor(10));
    host.countResult = 12;
    h.Pass(1, 0.0, host);
    EXPECT_EQ(h.LastRingResult, 12);
    host.putResult = -1;  // a failed put is still counted as pushed
    h.Pass(2, 4.0, host);
    EXPECT_EQ(h.LastRingResult, -1);
    EXPECT_EQ(host.Take(), (Calls{"Count", "Put(4)", "Pushed"}));
    // Neither an idle pass nor a command touches the ring result, so the -1 of the failed put
    // remains.
    h.Pass(0, 0.0, host);
    h.Pass(5, 0.0, host);
    EXPECT_EQ(h.LastRingResult, -1);
}

// Acquire passes until the first that publishes twice, with the calls of that pass.
int PassesToDouble(THostModeHandler& h, RecordingHost& host, Calls& doubleCalls) {
    // The host's list must be empty on entry: calls left over would be counted with the first pass
    // and taken for a double.
    for (int n = 1; n <= 5000; ++n) {
        h.Pass(2, 2.5, host);
        Calls c = host.Take();
        // A single publication makes two calls and a double makes five; a skipped slot makes one,
        // and so fails the comparison below.
        if (c.size() > 2) {
            doubleCalls = c;
            return n;
        }
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns
        // void.
        EXPECT_EQ(c, (Calls{"Put(2.5)", "Pushed"})) << "pass " << n;
    }
    // No double within the limit.
    return 0;
}

TEST(HostCodes, DoublePublicationOrderAndStopReset) {
    RecordingHost host;
    THostModeHandler h(TimingRowFor(100));
    Calls doubled;
    EXPECT_EQ(PassesToDouble(h, host, doubled), 293);
    EXPECT_EQ(doubled, (Calls{"Put(2.5)", "Pushed", "Put(2.5)", "Pushed", "Extra+"}));

    // A stop resets the accumulator: the count starts again.
    for (int n = 0; n < 200; ++n) h.Pass(2, 2.5, host);
    // Without the reset the remainder would be about 68.49 here, and the next double would come
    // after 93 passes instead of 293.
    h.Pass(1, 0.0, host);
    EXPECT_EQ(h.Slots.SlotAcc, 0.0);
    host.Take();
    EXPECT_EQ(PassesToDouble(h, host, doubled), 293);
}

TEST(HostCodes, OtherModesKeepTheRemainder) {
    RecordingHost host;
    THostModeHandler h(TimingRowFor(100));
    for (int n = 0; n < 200; ++n) h.Pass(2, 2.5, host);
    const double kept = h.Slots.SlotAcc;
    // Idle, command and meaningless codes are mixed, with and without the top bit; none may add a
    // step or clear the remainder.
    for (uint8_t mode : {0, 0, 3, 19, 0x80, 12}) h.Pass(mode, 2.5, host);
    EXPECT_EQ(h.Slots.SlotAcc, kept);
    host.Take();
    Calls doubled;
    // The 200 passes before the other modes still count: 293 - 200 = 93.
    EXPECT_EQ(PassesToDouble(h, host, doubled), 93);
}

TEST(HostCodes, SkippedSlotPublishesNothing) {
    RecordingHost host;
    THostModeHandler h(TimingRowFor(100));
    // One pass adds back one period only: -250 + 0.341764 + 100 is about -149.66, still below
    // minus one period, so the rest is left for later passes.
    h.Slots.SlotAcc = -250.0;
    h.Pass(2, 1.0, host);
    EXPECT_EQ(host.Take(), (Calls{"Extra-"}));
    // An acquire that publishes nothing still moves the run state to 2.
    EXPECT_EQ(h.RunState, 2);
    EXPECT_NEAR(h.Slots.SlotAcc, -150.0 + 0.341764, 1e-12);
}

}  // namespace
