// Conversion lines, scaling and the diagnostic statistics of the converter link.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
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
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using fakes::SetFirstArgument;

// One row of the scale table: bytes 1 and 5 are the register image bytes the rows vary, and mv is
// the value expected for the code.
struct ScaleCase {
    uint8_t byte1, byte5;
    uint32_t code;
    double mv;
};

// A bipolar code is split at 8388608: from there up m = code - 8388608, below it m = 8388607 -
// code with a minus sign, and the result is full scale * (m / 8388607). So 12582912 at 640 mV
// gives 4194304 / 8388607 * 640 = 320.00004, while 4194304 has m = 4194303 and lands just short of
// -320. With byte 1 at 8 the count runs from code 0 instead: 16777215 / 8388607 * 10 is a little
// over 20.
TEST(CodeToMilliVolts, WorkedExamples) {
    const ScaleCase cases[] = {
        {134, 0, 12582912, 320.0000381469772},
        {134, 0, 4194304, -319.9999618530228},
        {129, 70, 0, -40.0},
        {134, 0, 8388608, 0.0},
        {134, 0, 16777215, 640.0},
        {8, 0, 16777215, 20.000001192093038},
    };
    for (const ScaleCase& c : cases) {
        const uint8_t image[6] = {96, c.byte1, 137, 0, 0, c.byte5};
        // EXPECT_DOUBLE_EQ allows a few units in the last place; the ends checked below must be
        // exact.
        EXPECT_DOUBLE_EQ(CodeToMilliVolts(c.code, image), c.mv) << c.code;
    }
    const uint8_t image[6] = {96, 134, 137, 0, 0, 0};
    const double negZero = CodeToMilliVolts(8388607, image);
    EXPECT_EQ(negZero, 0.0);
    // -0.0 compares equal to 0.0, so only the sign bit can tell the two middle codes apart.
    EXPECT_TRUE(std::signbit(negZero)) << "code 8388607 is negative zero";
    EXPECT_FALSE(std::signbit(CodeToMilliVolts(8388608, image)));
    EXPECT_EQ(CodeToMilliVolts(16777215, image), 640.0);
    EXPECT_EQ(CodeToMilliVolts(0, image), -640.0);
}

// The quotient comes first: for code 8388637 at range 6 (m = 29) the other order gives a value
// one bit away.
TEST(CodeToMilliVolts, DividesBeforeItMultiplies) {
    // For the plus side m = 8388637 - 8388608 = 29.
    const uint8_t image[6] = {96, 134, 137, 0, 0, 0};
    const double quotientFirst = 640.0 * (29.0 / 8388607.0);
    const double productFirst = 640.0 * 29.0 / 8388607.0;
    ASSERT_NE(quotientFirst, productFirst) << "the two orders differ for this code";
    EXPECT_EQ(CodeToMilliVolts(8388637, image), quotientFirst);
    // Here m = 8388607 - 8388578 = 29, so the two sides mirror each other only with this offset of
    // 30.
    EXPECT_EQ(CodeToMilliVolts(8388608 - 30, image), -quotientFirst) << "m = 29 on the minus side";
}

// Exact comparison works at the ends because m is 8388607 there and the quotient is exactly 1.
// Code 0 and code 16777215 are therefore symmetrical, and zero has two codes, 8388607 carrying the
// minus sign.
TEST(CodeToMilliVolts, EndsAndZeroAtEveryBipolarRange) {
    for (uint8_t index = 0; index < 8; ++index) {
        // 70 is tried beside its neighbour 71 to show that just the exact value 70 doubles the
        // range.
        for (uint8_t byte5 : {uint8_t(0), uint8_t(70), uint8_t(71)}) {
            const uint8_t image[6] = {0, uint8_t(128 + index), 0, 0, 0, byte5};
            const double full = FullScaleMv[index] * (byte5 == 70 ? 2.0 : 1.0);
            EXPECT_EQ(CodeToMilliVolts(16777215, image), full);
            EXPECT_EQ(CodeToMilliVolts(0, image), -full);
            EXPECT_EQ(CodeToMilliVolts(8388608, image), 0.0);
            EXPECT_TRUE(std::signbit(CodeToMilliVolts(8388607, image)));
        }
    }
}

// Doubling a double is exact, so the two results must match to the last bit, in the bipolar
// settings and in those with 8 set in byte 1 (15) alike.
TEST(CodeToMilliVolts, ExternalReferenceDoublesEveryValue) {
    for (uint8_t byte1 : {uint8_t(0), uint8_t(3), uint8_t(134), uint8_t(15)}) {
        for (uint32_t code : {0u, 1u, 4194304u, 8388607u, 8388608u, 12345678u, 16777215u}) {
            const uint8_t single[6] = {0, byte1, 0, 0, 0, 0};
            const uint8_t twice[6] = {0, byte1, 0, 0, 0, 70};
            EXPECT_EQ(CodeToMilliVolts(code, twice), 2 * CodeToMilliVolts(code, single));
        }
    }
}

// An image of zeros selects range index 0, whose full scale is 10 mV.
TEST(CodeToMilliVolts, BeforeInitialiseTheScaleIsBipolarTenMillivolts) {
    const uint8_t zero[6] = {};
    EXPECT_EQ(CodeToMilliVolts(16777215, zero), 10.0);
    EXPECT_EQ(CodeToMilliVolts(0, zero), -10.0);
}

// Opens a link on the fake port but never runs Initialise: the register image is filled in by
// hand, so a test scripts just the conversion lines it needs.
class ConversionTest : public fakes::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        // The pushed and extra counters are global; taking them empties them, so that counts from
        // an earlier test do not show up in a statistics report.
        GlobalVar->TakePushed();
        GlobalVar->TakeExtra();
        // The version line has to be queued before the link is made, since the constructor reads
        // it; queued later it would be taken for a conversion.
        fake.Incoming("V\r\n");
        link = std::make_unique<TPirax>(9, fake.MakePort(), &fake);
        for (size_t i = 0; i < 6; ++i) link->RegImage[i] = uint8_t(kImage[i]);
        // Drops what opening the port logged, so tests can compare the whole log.
        sink.Clear();
    }
    void TearDown() override {
        // The link says goodbye through the port when destroyed, so it goes before the base
        // fixture is taken down.
        link.reset();
        LinkFixture::TearDown();
    }

    // The image Initialise leaves for range 6 without the external reference: bipolar, 640 mV full
    // scale.
    static constexpr uint8_t kImage[6] = {96, 134, 137, 0, 0, 0};
    FakeSerialPort fake;
    std::unique_ptr<TPirax> link;
};

struct ParseCase {
    std::string bytes;  // what the board sends for one line
    // What ReadConversion returns, also for lines ReadSample refuses: "T12" yields 0x12 = 18
    // though it is too short for a sample.
    int32_t code;
    bool flagAfter;  // InputFlag afterwards (it starts true in each case)
    bool sample;     // ReadSample accepts the line
};

// ReadConversion returns 0 for a bad line, which a real code 0 would give too; only the result of
// ReadSample tells them apart. The status character is judged separately from the digits, so "N"
// clears the flag without giving a sample.
TEST_F(ConversionTest, LineParsing) {
    const ParseCase cases[] = {
        {"T00ABCD\r\n", 43981, true, true},
        {"X00ABCD\r\n", 43981, false, true},
        {"t00abcd\r\n", 43981, false, true},
        {"T12\r\n", 18, true, false},
        {"T1234567\r\n", 1193046, true, true},  // the eighth character is ignored
        {"TG00000\r\n", 0, true, false},
        {"T0000G0\r\n", 0, true, false},
        {"T\r\n", 0, true, false},
        {"N\r\n", 0, false, false},
        {"\r\n", 0, true, false},         // empty: the flag stays
        {"", 0, true, false},             // time-out: the flag stays
        {"T 12345\r\n", 0, true, false},  // a blank is no digit
        {"T+12345\r\n", 0, true, false},
        {"T-12345\r\n", 0, true, false},
        {"TFFFFFF\r\n", 16777215, true, true},
        {"F800000 extra\r\n", 8388608, false, true},
        // A short line joined by the next where its LF went missing: a corrupted reading.
        {"F812F8ABCDE\r\n", 0x812F8A, false, true},
        {"F812T8ABCDE\r\n", 0, false, false},  // the same before a T: no code
    };
    for (const ParseCase& c : cases) {
        fake.ClearScript();
        // Queued twice because each case is read twice, once by ReadConversion and once by
        // ReadSample.
        fake.Incoming(c.bytes + c.bytes);
        link->InputFlag = true;
        EXPECT_EQ(link->ReadConversion(), c.code) << c.bytes;
        EXPECT_EQ(link->InputFlag, c.flagAfter) << c.bytes;
        EXPECT_EQ(link->GetInputFlag(), c.flagAfter ? 255 : 0) << c.bytes;

        link->InputFlag = true;
        // Values no case produces, so a write to the outputs on a refused line would show.
        int32_t code = -5;
        double value = 123.25;
        const bool ok = link->ReadSample(0, code, value);
        EXPECT_EQ(ok, c.sample) << c.bytes;
        if (ok) {
            EXPECT_EQ(code, c.code) << c.bytes;
            EXPECT_EQ(value, CodeToMilliVolts(uint32_t(c.code), kImage)) << c.bytes;
        } else {
            EXPECT_EQ(code, -5) << "outputs untouched: " << c.bytes;
            EXPECT_EQ(value, 123.25) << "outputs untouched: " << c.bytes;
        }
        EXPECT_EQ(link->InputFlag, c.flagAfter) << c.bytes;
    }
    EXPECT_THAT(sink.Calls(), IsEmpty()) << "no statistics without D";
}

// A board whose lines end in CR alone, and a device that sends no line at all: each read takes
// one bounded line at once, judged as any other; nothing waits for a time-out.
TEST_F(ConversionTest, LinesWithoutLfAreCutAtTheBoundAndJudgedAsAnyOther) {
    std::string crOnly;
    for (int i = 0; i < 200; ++i) {
        char line[16];
        // Seven characters and the CR make 8 bytes, so the 200 lines come to 1600 bytes.
        std::snprintf(line, sizeof line, "T%06X\r", 0x800000 + i);
        crOnly += line;
    }
    fake.Incoming(crOnly);
    const uint64_t t0 = fake.Now();
    // 8 bytes a conversion: every line starts with the next conversion after 32 of them.
    for (int n = 0; n < 6; ++n) {
        int32_t code = -1;
        double value = 0;
        ASSERT_TRUE(link->ReadSample(0, code, value)) << n;
        EXPECT_EQ(code, 0x800000 + 32 * n) << n;
    }
    // Six reads of 256 bytes take 1536 of the 1600 and leave 64, less than a full bound.
    EXPECT_EQ(fake.PendingBytes(), crOnly.size() - 6 * kMaxLineBytes);

    fake.ClearScript();
    // The count constructor is needed: a string built from a literal would stop at the first NUL.
    fake.Incoming(std::string(50 * kMaxLineBytes, '\0'));
    link->InputFlag = true;
    for (int n = 0; n < 50; ++n) {
        int32_t code = -1;
        double value = 7.5;
        ASSERT_FALSE(link->ReadSample(0, code, value)) << n;
        EXPECT_EQ(code, -1);
        EXPECT_EQ(value, 7.5);
    }
    EXPECT_FALSE(link->InputFlag) << "a NUL is a status character that is not T";
    EXPECT_EQ(fake.PendingBytes(), 0u);
    // The virtual clock has not moved since before the first read, so no read of either half
    // waited.
    EXPECT_EQ(fake.Now(), t0);
}

TEST_F(ConversionTest, ReadSampleScalesWithTheCurrentImage) {
    fake.Incoming("T800000\r\nTFFFFFF\r\n");
    int32_t code = 0;
    double value = 0;
    ASSERT_TRUE(link->ReadSample(0, code, value));
    EXPECT_EQ(code, 8388608);
    EXPECT_EQ(value, 0.0);
    // The image is consulted at each reading, so a change made between two lines already applies
    // to the second: 640 * 2 = 1280.
    link->RegImage[5] = 70;
    ASSERT_TRUE(link->ReadSample(7, code, value)) << "the channel does not matter";
    EXPECT_EQ(code, 16777215);
    EXPECT_EQ(value, 1280.0);
}

// With D the 1st and the 1001st read start a report line, and reads 1, 101, 201 and so on add a
// dot. A report takes the counters, so the second one shows just the 999 pushes made since the
// first.
TEST_F(ConversionTest, StatisticsReportAndDots) {
    SetFirstArgument("D");
    GlobalVar->AddPushed();
    GlobalVar->AddPushed();
    GlobalVar->AddExtra();
    fake.Incoming("T800000\r\n");
    link->ReadConversion();
    EXPECT_THAT(sink.Lines(), ElementsAre("(  0.0/2/1)."));

    // 1000 more reads, one every 100 ms: the 1001st read reports 100000 ms modulo 65536.
    for (int i = 0; i < 1000; ++i) {
        fake.Gap(100);
        fake.Incoming("T800000\r\n");
    }
    for (int i = 0; i < 999; ++i) {
        link->ReadConversion();
        // The read before the loop counts too: i = 98 is the 100th read in all, and i = 99 the
        // 101st, which brings the second dot.
        if (i == 98) {
            EXPECT_THAT(sink.Lines(), ElementsAre("(  0.0/2/1).")) << "no dot yet";
        }
        if (i == 99) {
            EXPECT_THAT(sink.Lines(), ElementsAre("(  0.0/2/1)..")) << "100th read";
        }
        GlobalVar->AddPushed();
    }
    EXPECT_THAT(sink.Lines(), ElementsAre("(  0.0/2/1).........."));
    link->ReadConversion();
    // 100000 modulo 65536 is 34464 ms, and 1000 reads in that time make 29.0 a second.
    EXPECT_THAT(sink.Lines(), ElementsAre("(  0.0/2/1)..........", "( 29.0/999/0)."));
}

// The rate is 1000 reads over the elapsed milliseconds modulo 65536: a gap of 70 gives 70000 -
// 65536 = 4464 ms and so 224.0. The text is padded to five characters, and "1000.0" simply runs
// wider.
TEST_F(ConversionTest, StatisticsRateTexts) {
    struct Case {
        uint32_t gapMs;  // between reads
        std::string rate;
    };
    // A zero period has no rate; it is shown as 0.0.
    const Case cases[] = {{10, "100.0"}, {1, "1000.0"}, {3, "333.3"}, {0, "  0.0"}, {70, "224.0"}};
    SetFirstArgument("D");
    for (const Case& c : cases) {
        // Restarts the read count, so that each case begins on a reporting read and its 1001st
        // read reports again.
        ResetLinkStateForTests();
        fake.ClearScript();
        for (int i = 0; i < 1001; ++i) {
            fake.Gap(c.gapMs);
            fake.Incoming("X000001\r\n");
        }
        sink.Clear();
        for (int i = 0; i < 1001; ++i) link->ReadConversion();
        const std::vector<std::string> lines = sink.Lines();
        ASSERT_EQ(lines.size(), 2u) << c.gapMs;
        EXPECT_EQ(lines[1], "(" + c.rate + "/0/0).") << c.gapMs;
    }
}

// Reads are counted whatever they bring: the garbage line is the 1st and the 100th time-out the
// 101st, which adds the second dot.
TEST_F(ConversionTest, StatisticsRunAlsoOnBadAndSilentLines) {
    SetFirstArgument("D");
    fake.Incoming("garbage\r\n");
    int32_t code = 0;
    double value = 0;
    EXPECT_FALSE(link->ReadSample(0, code, value));
    EXPECT_THAT(sink.Lines(), ElementsAre("(  0.0/0/0)."));
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(link->ReadSample(0, code, value));  // time-outs
    EXPECT_THAT(sink.Lines(), ElementsAre("(  0.0/0/0).."));
}

// The argument must be exactly "D"; lower case, a slash or a longer word leaves the statistics
// off.
TEST_F(ConversionTest, WithoutCapitalDNothingIsCounted) {
    for (const char* arg : {"", "d", "/D", "DD"}) {
        SetFirstArgument(arg);
        for (int i = 0; i < 5; ++i) {
            fake.Incoming("T000001\r\n");
            link->ReadConversion();
        }
        EXPECT_THAT(sink.Calls(), IsEmpty()) << arg;
    }
    // Had any of those reads been counted, the first read with D would not report.
    SetFirstArgument("D");
    // The loop made 20 reads; counted, they would make this one the 21st, which prints nothing.
    fake.Incoming("T000001\r\n");
    link->ReadConversion();
    EXPECT_THAT(sink.Lines(), ElementsAre("(  0.0/0/0)."));
}

// Opening the link has already read the version line, and that leaves the flag alone.
TEST_F(ConversionTest, InputFlagStartsFalse) {
    EXPECT_FALSE(link->InputFlag);
    EXPECT_EQ(link->GetInputFlag(), 0);
}

}  // namespace
