// The converter link's port set-up and byte-level primitives against the scripted fake port.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/PiraxIO.h"
#include "diagnostics/Global.h"
#include "fakes/FakeSerialPort.h"
#include "fakes/LinkFixture.h"
#include "fakes/RecordingLogSink.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"

using fakes::FakeSerialPort;
using fakes::RecordingLogSink;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Runs TPirax against a fake port whose incoming bytes, faults and clock are scripted, and checks
// what it returns, writes, logs and leaves unread. Most tests take a link from OpenLink, which has
// already consumed the version line and cleared the log, then queue bytes and call one primitive.
// The link state is shared by the process and one link holds the port, so tests that build several
// links in turn reset that state first. Later tests close and reopen the port on the same link.
class LinkTest : public fakes::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        // The handler captures this fixture, which is why TearDown removes it before the fixture
        // goes away.
        platform::SetMessageBoxHandler([this](const std::string& text, const std::string& caption) {
            boxes.push_back(caption + "|" + text);
        });
    }
    void TearDown() override {
        platform::SetMessageBoxHandler(nullptr);
        LinkFixture::TearDown();
    }
    // A link on port 9 whose board printed version; the log is cleared afterwards.
    std::unique_ptr<TPirax> OpenLink(const std::string& version = "V1.0\r\n") {
        // Queued before the construction, because the constructor itself reads the version; on an
        // empty script it would run into three time-outs.
        fake.Incoming(version);
        auto link = std::make_unique<TPirax>(9, fake.MakePort(), &fake);
        sink.Clear();
        return link;
    }

    // Outlives the links that tests hold as locals, which keep using it until their destructors
    // have run.
    FakeSerialPort fake;
    std::vector<std::string> boxes;
};

TEST_F(LinkTest, ConstructorOnPortNineSetsUpTheLineAndReadsTheVersion) {
    fake.Incoming("ABCD\r\nnext\r\n");
    TPirax link(9, fake.MakePort(), &fake);

    EXPECT_EQ(fake.OpenedDevice(), "COM9");
    EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:COM9", "Wersja:ABCD"));
    EXPECT_FALSE(sink.Alert());
    EXPECT_EQ(link.Version, "ABCD");
    EXPECT_EQ(link.Port, 9);
    EXPECT_EQ(link.Handle, TPortHandle::Open(42));
    ASSERT_NE(link.Lock, nullptr);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(link.RegImage[i], 0) << i;
    EXPECT_FALSE(link.InputFlag);

    const platform::SerialLine line = fake.LastSetLine();
    EXPECT_EQ(line.BaudRate, 57600u);
    EXPECT_EQ(line.ByteSize, 8);
    EXPECT_EQ(line.Flags, 0x5091u);
    // A read of one byte may wait 1 * 100 + 500 = 600 ms, the step by which the fake clock moves
    // at each time-out in the tests below.
    const platform::SerialTimeouts t = fake.CurrentTimeouts();
    EXPECT_EQ(t.ReadInterval, 10u);
    EXPECT_EQ(t.ReadTotalMultiplier, 100u);
    EXPECT_EQ(t.ReadTotalConstant, 500u);
    EXPECT_EQ(t.WriteTotalMultiplier, 10u);
    EXPECT_EQ(t.WriteTotalConstant, 500u);
    // "next" with its CR and LF is what remains: 4 + 2 = 6 bytes.
    EXPECT_EQ(fake.PendingBytes(), 6u) << "only the first line is read";
    EXPECT_TRUE(fake.Written().empty()) << "nothing is sent for the version";
}

// The query takes the first line that is not empty, out of three at most. With "late" two empty
// lines are skipped and the third is the version; with "too late" the three tries are spent on
// empty lines and the version stays empty.
TEST_F(LinkTest, VersionQueryTriesThreeLines) {
    struct Case {
        std::string incoming;
        std::string version;
        size_t timedOut;
    };
    const Case cases[] = {
        {"", "", 3},  // silent board: three time-outs, about 1.8 s
        {"\r\n\r\nlate\r\n", "late", 0},
        {"\r\n\r\n\r\ntoo late\r\n", "", 0},
        {"\nsecond", "second", 1},  // no LF: the line ends at the time-out
    };
    for (const Case& c : cases) {
        // Without the reset a further link could count as the second of the process, which gets no
        // port.
        ResetLinkStateForTests();
        FakeSerialPort port;
        sink.Clear();
        port.Incoming(c.incoming);
        TPirax link(9, port.MakePort(), &port);
        EXPECT_EQ(link.Version, c.version) << c.incoming;
        EXPECT_EQ(port.TimedOutReads(), c.timedOut) << c.incoming;
        // Time passes only in reads that time out: the silent board costs 3 * 600 = 1800 ms, the
        // complete lines nothing.
        EXPECT_EQ(port.Now(), 600u * c.timedOut) << c.incoming;
        EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:COM9", "Wersja:" + c.version));
    }
}

TEST_F(LinkTest, FailedOpenLogsAndTurnsTheLogRed) {
    for (uint16_t port : {uint16_t(9), uint16_t(10)}) {
        ResetLinkStateForTests();
        FakeSerialPort f;
        sink.Clear();
        f.SetOpenResult(false);
        TPirax link(port, f.MakePort(), &f);
        // The port number becomes a single character, 48 + port: 9 gives '9', but 10 gives ':',
        // hence "COM:".
        const std::string device = port == 9 ? "COM9" : "COM:";
        EXPECT_EQ(f.OpenedDevice(), device);
        EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:" + device, "Blad inicjacji portu"));
        EXPECT_TRUE(sink.Alert());
        EXPECT_EQ(link.Handle, kInvalidHandle);
        // After a failed open neither the line settings nor the version query may touch the port.
        EXPECT_EQ(f.SetLineCount(), 0);
        EXPECT_EQ(f.ReadCalls(), 0u);
    }
}

TEST_F(LinkTest, RealBackendRefusesNamesBeyondComNine) {
    // Port 10 builds "COM:" and port 0 "COM0": neither names a device.
    for (uint16_t port : {uint16_t(10), uint16_t(0)}) {
        ResetLinkStateForTests();
        sink.Clear();
        // No fake port is handed over, so the name has to be refused by the platform's own port.
        TPirax link(port, nullptr, &fake);
        EXPECT_EQ(link.Handle, kInvalidHandle);
        const std::string device = std::string("COM") + char(48 + port);
        EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:" + device, "Blad inicjacji portu"));
    }
    EXPECT_EQ(platform::SerialDevicePath("COM:"), "");
    EXPECT_EQ(platform::SerialDevicePath("COM10"), "");
    EXPECT_EQ(platform::SerialDevicePath("LPT1"), "");
}

TEST_F(LinkTest, LineSettingsFailuresAreSilent) {
    struct Case {
        bool failGetLine, failSetLine;
        int setLineCalls;
    };
    // If the settings can't be read there is nothing to change and write back, so SetLine isn't
    // called; if writing them fails it was called once. Either way the version is still read.
    for (const Case& c : {Case{true, false, 0}, Case{false, true, 1}}) {
        ResetLinkStateForTests();
        FakeSerialPort f;
        sink.Clear();
        f.FailGetLine(c.failGetLine);
        f.FailSetLine(c.failSetLine);
        f.Incoming("VER\r\n");
        TPirax link(9, f.MakePort(), &f);
        EXPECT_EQ(f.SetLineCount(), c.setLineCalls);
        EXPECT_EQ(link.Version, "VER") << "the construction goes on";
        EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:COM9", "Wersja:VER"));
        EXPECT_FALSE(sink.Alert());
    }
    EXPECT_THAT(boxes, IsEmpty());
}

// Unlike failed line settings, this ends the set-up before the version query: the log has no
// "Wersja" line, and the user sees no message box.
TEST_F(LinkTest, TimeoutReadFailureEndsTheConstructionQuietly) {
    fake.FailGetTimeouts();
    fake.Incoming("VER\r\n");
    TPirax link(9, fake.MakePort(), &fake);
    EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:COM9"));
    EXPECT_EQ(fake.ReadCalls(), 0u);
    EXPECT_EQ(link.Version, "");
    EXPECT_THAT(boxes, IsEmpty());
}

TEST_F(LinkTest, RejectedTimeoutsShowTheMessageBox) {
    fake.FailSetTimeouts(true, 87);
    fake.Incoming("VER\r\n");
    TPirax link(9, fake.MakePort(), &fake);
    // The number in the box is the error the port reported, here the 87 set above.
    EXPECT_THAT(boxes, ElementsAre("Error|SetCommTimeouts error nr: 87"));
    EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:COM9"));
    EXPECT_EQ(fake.ReadCalls(), 0u) << "no version query";
    EXPECT_TRUE(fake.IsOpen()) << "the port stays open";
}

TEST_F(LinkTest, SecondLinkOfTheProcessHasNoPort) {
    auto first = OpenLink();
    FakeSerialPort other;
    other.Incoming("V2\r\n");
    {
        // Lives in its own block, so that the checks of the log and of the written bytes after it
        // cover its destructor too.
        TPirax second(3, other.MakePort(), &other);
        EXPECT_EQ(second.Handle, kNoPortHandle);
        EXPECT_EQ(second.Port, 0);
        EXPECT_EQ(second.Lock, nullptr);
        EXPECT_EQ(second.Version, "");
        EXPECT_EQ(other.OpenCount(), 0);
        // True is the failure here: a working link returns false from Initialise. ReadSample
        // reports the other way round, false for no sample, and leaves the caller's code as it
        // was.
        EXPECT_TRUE(second.Initialise(6, false, {"", "w d1 60"}));
        int32_t code = 7;
        double value = 1.5;
        EXPECT_FALSE(second.ReadSample(0, code, value));
        EXPECT_EQ(code, 7);
    }
    EXPECT_THAT(sink.Lines(), IsEmpty());
    EXPECT_TRUE(other.Written().empty());
}

struct LineCase {
    std::string bytes;
    bool silenceAfter;
    std::vector<std::string> lines;  // what successive ReadLine calls return
    size_t left;                     // bytes still unread afterwards
};

// A CR is dropped wherever it stands, not just before the LF, so "ab\rc\n" gives "abc". A read
// stops right after its LF: "x\ny\r\nz" gives two lines and leaves the 'z'.
TEST_F(LinkTest, ReadLineDropsCrAndEndsAtLfOrTimeout) {
    const LineCase cases[] = {
        {"ab\rc\n", false, {"abc"}, 0},      {"abc", true, {"abc"}, 0},
        {"abc", false, {"abc"}, 0},          {"\r\r\n", false, {""}, 0},
        {"x\ny\r\nz", false, {"x", "y"}, 1}, {"\n\n", false, {"", ""}, 0},
        {"a\r\rb\n", false, {"ab"}, 0},
    };
    auto link = OpenLink();
    for (const LineCase& c : cases) {
        fake.ClearScript();
        fake.Incoming(c.bytes);
        // A time-out put into the script and a script that simply runs out must end the line
        // alike; "abc" is tried both ways.
        if (c.silenceAfter) fake.TimeOuts(1);
        for (const std::string& expected : c.lines)
            EXPECT_EQ(link->ReadLine(), expected) << c.bytes;
        EXPECT_EQ(fake.PendingBytes(), c.left) << c.bytes;
    }
    EXPECT_THAT(sink.Lines(), IsEmpty()) << "ReadLine logs nothing";
}

TEST_F(LinkTest, ReadLineEndsAtTimeoutAfterAGap) {
    auto link = OpenLink();
    const uint64_t t0 = fake.Now();
    fake.Incoming("ab");
    // The read after 'b' gives up at 600 ms and ends the line as "ab". The next line starts there
    // and needs just 100 ms more for its 'c', which makes 700.
    fake.Gap(700);  // longer than one read time-out
    fake.Incoming("c\n");
    EXPECT_EQ(link->ReadLine(), "ab");
    EXPECT_EQ(fake.Now() - t0, 600u);
    EXPECT_EQ(link->ReadLine(), "c") << "the byte after the gap arrives within the next read";
    EXPECT_EQ(fake.Now() - t0, 700u);
}

// A device that never sends LF: each line ends after kMaxLineBytes bytes, CRs counted, and the
// rest stays for the next line; lines of the board's own lengths are untouched by the bound.
TEST_F(LinkTest, ReadLineEndsAfterItsBoundWhenNoLfComes) {
    auto link = OpenLink();
    const std::string banner = "BoardSim 1.0 " + std::string(200, '=');  // longer than any
    struct BoundCase {
        std::string bytes;
        std::vector<std::string> lines;
        size_t left;
    };
    const std::string x(kMaxLineBytes, 'x');
    // The bound counts bytes taken, not characters kept. Three bounds of CRs give three empty
    // lines and leave "ab\n", 3 bytes; half a bound of CRs followed by x gives a line of half the
    // length and leaves the other half.
    const BoundCase cases[] = {
        {banner + "\r\n", {banner}, 0},
        {x + "\n", {x, ""}, 0},  // the bound, then the LF as an empty line
        {std::string(kMaxLineBytes - 1, 'y') + "\n", {std::string(kMaxLineBytes - 1, 'y')}, 0},
        {x + x + "zz", {x, x}, 2},
        {std::string(3 * kMaxLineBytes, '\r') + "ab\n", {"", "", ""}, 3},
        {std::string(kMaxLineBytes / 2, '\r') + x,
         {x.substr(kMaxLineBytes / 2)},
         kMaxLineBytes / 2},
        {std::string(kMaxLineBytes, '\0'), {std::string(kMaxLineBytes, '\0')}, 0},
    };
    for (const BoundCase& c : cases) {
        fake.ClearScript();
        fake.Incoming(c.bytes);
        const uint64_t t0 = fake.Now();
        for (const std::string& expected : c.lines)
            EXPECT_EQ(link->ReadLine(), expected) << c.bytes.size() << " bytes";
        EXPECT_EQ(fake.PendingBytes(), c.left) << c.bytes.size() << " bytes";
        EXPECT_EQ(fake.Now(), t0) << "no line waited for a time-out";
    }
    // An endless stream (here a megabyte) gives line after line of the bound, at once.
    fake.ClearScript();
    // The stream has 1048576 bytes, so a hundred full lines fit as long as the bound is at most
    // 10485.
    fake.Incoming(std::string(1 << 20, 'Z'));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(link->ReadLine().size(), kMaxLineBytes) << i;
    EXPECT_EQ(fake.PendingBytes(), (1u << 20) - 100 * kMaxLineBytes);
    EXPECT_THAT(sink.Lines(), IsEmpty());
}

// What is already there: a whole line (an LF, or kMaxLineBytes bytes) counts, a line still
// coming does not; asking never waits, and the bytes it took ahead are the next reads' own.
TEST_F(LinkTest, LineWaitingSeesAWholeLineThatIsThereWithoutWaiting) {
    auto link = OpenLink();
    const std::string x(kMaxLineBytes, 'x');
    struct Case {
        std::string there;   // arrived already
        std::string coming;  // arrives 50 ms later
        bool waiting;
        std::vector<std::string> lines;  // what ReadLine then returns
    };
    const Case cases[] = {
        {"", "", false, {}},
        {"", "T123456\r\n", false, {"T123456"}},
        {"T12", "3456\r\n", false, {"T123456"}},
        {"T123456\r", "\n", false, {"T123456"}},
        {"T123456\r\n", "", true, {"T123456"}},
        {"T123456\r\nT65", "4321\r\n", true, {"T123456", "T654321"}},
        {"\n", "", true, {""}},
        {x, "", true, {x}},
        {x.substr(1), "\n", false, {x.substr(1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.there.substr(0, 12) + " / " + c.coming);
        fake.ClearScript();
        fake.Incoming(c.there);
        // Dated 50 ms ahead, so these bytes must not count as waiting now, yet they arrive well
        // within the 600 ms of the ReadLine that follows.
        if (!c.coming.empty()) fake.IncomingAt(fake.Now() + 50, c.coming);
        const uint64_t t0 = fake.Now();
        EXPECT_EQ(link->LineWaiting(), c.waiting);
        // The first question has already moved bytes out of the port, so the second must find the
        // answer in what the link kept.
        EXPECT_EQ(link->LineWaiting(), c.waiting) << "asked again";
        EXPECT_EQ(fake.Now(), t0) << "asking waits for nothing";
        // What was there is taken ahead, up to the end of the first whole line.
        const size_t end = c.there.find('\n');
        // For "T123456\r\nT65" the LF is at index 8, so 9 bytes are taken ahead; 12 - 9 = 3
        // remain, and with the 6 still coming the port holds 9.
        const size_t ahead = end == std::string::npos ? c.there.size() : end + 1;
        EXPECT_EQ(fake.PendingBytes(), c.there.size() - ahead + c.coming.size());
        for (const std::string& line : c.lines) EXPECT_EQ(link->ReadLine(), line);
        EXPECT_EQ(fake.PendingBytes(), 0u);
    }
    // The prompt wait reads what was taken ahead first.
    fake.ClearScript();
    // LineWaiting takes the five bytes; WaitPrompt uses up "ab>" from them, and the CR and LF left
    // over read as an empty line.
    fake.Incoming("ab>\r\n");
    EXPECT_TRUE(link->LineWaiting());
    EXPECT_TRUE(link->WaitPrompt(150));
    EXPECT_EQ(link->ReadLine(), "");
    // A line that goes with its port is not read on the next one.
    fake.ClearScript();
    fake.Incoming("T12");
    EXPECT_FALSE(link->LineWaiting());
    // Closing has to drop the "T12" taken ahead, or the line below would come out as "T12X654321".
    link->ClosePort();
    ASSERT_TRUE(link->ReopenPort());
    fake.Incoming("X654321\r\n");
    EXPECT_EQ(link->ReadLine(), "X654321");
    EXPECT_THAT(sink.Lines(), IsEmpty());
}

struct PromptCase {
    const char* name;
    uint16_t limit;
    std::string bytes;
    bool result;
    size_t consumed;
};

// The prompt must come before the byte whose number is the limit. With 150, a '>' as the 149th
// byte succeeds; as the 150th it ends the wait but fails; without one, 151 bytes are read before
// the wait gives up. A time-out counts as success, so true doesn't prove that a prompt came.
TEST_F(LinkTest, WaitPromptLimits) {
    const std::string x200(200, 'x');
    const PromptCase cases[] = {
        {"prompt as 5th byte", 150, "abcd>", true, 5},
        {"prompt as 149th byte", 150, x200.substr(0, 148) + ">", true, 149},
        {"prompt as 150th byte", 150, x200.substr(0, 149) + ">", false, 150},
        {"prompt as 151st byte", 150, x200.substr(0, 150) + ">", false, 151},
        {"200 bytes without prompt", 150, x200, false, 151},
        {"prompt first", 150, ">rest", true, 1},
        {"silent line", 150, "", true, 0},
        {"limit 1500", 1500, std::string(1499, 'y') + ">", false, 1500},
        {"limit 1500 early prompt", 1500, std::string(1498, 'y') + ">", true, 1499},
    };
    auto link = OpenLink();
    for (const PromptCase& c : cases) {
        fake.ClearScript();
        fake.Incoming(c.bytes);
        const size_t before = fake.ReadCalls();
        EXPECT_EQ(link->WaitPrompt(c.limit), c.result) << c.name;
        EXPECT_EQ(c.bytes.size() - fake.PendingBytes(), c.consumed) << c.name;
        if (c.bytes.empty()) {
            // One time-out is enough to end the wait; a silent board isn't asked again up to the
            // limit.
            EXPECT_EQ(fake.ReadCalls() - before, 1u) << c.name;
        }
    }
}

TEST_F(LinkTest, WaitPromptTwoHundredBytesLeaveFortyNine) {
    auto link = OpenLink();
    fake.Incoming(std::string(200, 'q'));
    EXPECT_FALSE(link->WaitPrompt(150));
    // The failed wait consumed 151 bytes, one more than its limit, so 200 - 151 = 49 remain for
    // whoever reads next.
    EXPECT_EQ(fake.PendingBytes(), 49u);
}

TEST_F(LinkTest, SendTextLogsAndWritesOnce) {
    auto link = OpenLink();
    EXPECT_TRUE(link->SendText("w d1 60\r"));
    // The text goes out in one write with its CR, and the log line keeps that CR as well.
    ASSERT_EQ(fake.Writes().size(), 1u);
    EXPECT_EQ(fake.Writes()[0].data, "w d1 60\r");
    EXPECT_THAT(sink.Lines(), ElementsAre("OutOrder: w d1 60\r"));
}

TEST_F(LinkTest, SendCommandWaitsOnlyWhenAskedAndWhenTheWriteWorked) {
    struct Case {
        const char* name;
        FakeSerialPort::WriteFault fault;
        bool wait;
        std::string reply;
        bool result;
        size_t reads;
    };
    // The reads column shows whether a wait took place: "ok>" takes three reads, while a failed or
    // short write returns false without reading. The late prompt is the 150th byte, one too late
    // for success.
    const Case cases[] = {
        {"prompt", FakeSerialPort::WriteFault::None, true, "ok>", true, 3},
        {"no wait", FakeSerialPort::WriteFault::None, false, "ok>", true, 0},
        {"failed write", FakeSerialPort::WriteFault::Fail, true, "ok>", false, 0},
        {"short write", FakeSerialPort::WriteFault::Short, true, "ok>", false, 0},
        {"late prompt", FakeSerialPort::WriteFault::None, true, std::string(149, '-') + ">", false,
         150},
    };
    auto link = OpenLink();
    for (const Case& c : cases) {
        fake.ClearScript();
        sink.Clear();
        fake.Incoming(c.reply);
        fake.SetWriteFault([f = c.fault](const std::string&) { return f; });
        const size_t before = fake.ReadCalls();
        EXPECT_EQ(link->SendCommand("w d4 89\r", c.wait), c.result) << c.name;
        EXPECT_EQ(fake.ReadCalls() - before, c.reads) << c.name;
        // The command is logged whether or not the write worked, so a log line is no proof that it
        // was sent.
        EXPECT_THAT(sink.Lines(), ElementsAre("OutOrder: w d4 89\r")) << c.name;
    }
}

TEST_F(LinkTest, SendCrWritesOneByteAndLogsNothing) {
    auto link = OpenLink();
    EXPECT_TRUE(link->SendCR());
    EXPECT_EQ(fake.Written(), "\r");
    fake.FailAllWrites();
    EXPECT_FALSE(link->SendCR());
    EXPECT_THAT(sink.Lines(), IsEmpty());
}

// Without a port the reads act like a silent line: ReadLine gives an empty text and WaitPrompt
// still returns true. Only the sends report the failure, and SendText logs its text even so.
TEST_F(LinkTest, PrimitivesOnAFailedPort) {
    fake.SetOpenResult(false);
    TPirax link(9, fake.MakePort(), &fake);
    sink.Clear();
    EXPECT_FALSE(link.SendText("abc"));
    EXPECT_THAT(sink.Lines(), ElementsAre("OutOrder: abc"));
    EXPECT_FALSE(link.SendCR());
    EXPECT_EQ(link.ReadLine(), "");
    EXPECT_TRUE(link.WaitPrompt(150));
}

TEST_F(LinkTest, DestructorSaysGoodbyeAndCloses) {
    auto link = OpenLink();
    // Answers the two steps of the goodbye: a prompt for the space, then a prompt with a line end
    // for the CR.
    fake.SetResponder([](FakeSerialPort& p, const std::string& w) {
        if (w == " ") p.Incoming(">");
        if (w == "\r") p.Incoming(">\r\n");
    });
    // Taken beforehand because opening the link may have slept too; the destructor must add
    // exactly one pause.
    const size_t sleepsBefore = fake.Sleeps().size();
    link.reset();
    EXPECT_EQ(fake.Written(), " \r");
    // The first space belongs to the log prefix and the second is the command; the CR goes out
    // without a log line.
    EXPECT_THAT(sink.Lines(), ElementsAre("OutOrder:  "));
    EXPECT_EQ(fake.CloseCount(), 1);
    EXPECT_FALSE(fake.IsOpen());
    const std::vector<uint32_t> sleeps = fake.Sleeps();
    ASSERT_EQ(sleeps.size(), sleepsBefore + 1);
    EXPECT_EQ(sleeps.back(), 100u);
    EXPECT_EQ(fake.PendingBytes(), 0u) << "the reply line was read";
}

TEST_F(LinkTest, DestroyingAFailedLinkSendsAndLogsNothing) {
    fake.SetOpenResult(false);
    auto link = std::make_unique<TPirax>(9, fake.MakePort(), &fake);
    sink.Clear();
    link.reset();
    EXPECT_THAT(fake.Writes(), IsEmpty());
    EXPECT_THAT(sink.Calls(), IsEmpty());
    // The port never opened, so there is nothing to close.
    EXPECT_EQ(fake.CloseCount(), 0);
}

// Descriptor 0 is a port like any other (a driver started with its standard input closed).
TEST_F(LinkTest, APortOnDescriptorZeroIsSetUpInitialisedAndClosed) {
    fake.SetNativeHandle(0);
    // Answers any write with a prompt, so the waits during initialisation needn't run into
    // time-outs.
    fake.SetResponder([](FakeSerialPort& p, const std::string&) { p.Incoming(">"); });
    auto link = OpenLink();
    EXPECT_EQ(link->Handle, TPortHandle::Open(0));
    EXPECT_TRUE(link->Handle.IsOpen());
    EXPECT_EQ(link->Version, "V1.0");
    EXPECT_FALSE(link->Initialise(6, false, {"", "w d1 60", "", "w d4 89", "", "", "", "ma"}));
    EXPECT_NE(fake.Written().find("w d2 86\r"), std::string::npos) << "the registers were written";
    const size_t before = fake.Written().size();
    link.reset();
    EXPECT_EQ(fake.Written().substr(before), " \r") << "the goodbye";
    EXPECT_EQ(fake.CloseCount(), 1);
}

// The number can't tell the kinds apart: an open handle of -1 and both sentinels return -1 from
// Native(), yet they must compare unequal. Code has to ask IsOpen and its like instead of
// comparing the number.
TEST(PortHandle, SentinelsStayApartFromEveryNativeHandle) {
    EXPECT_TRUE(kNoPortHandle.IsNoPort());
    EXPECT_TRUE(kInvalidHandle.IsInvalid());
    for (intptr_t native : {intptr_t(-1), intptr_t(0), intptr_t(1), intptr_t(42)}) {
        const TPortHandle h = TPortHandle::Open(native);
        EXPECT_TRUE(h.IsOpen()) << native;
        EXPECT_EQ(h.Native(), native);
        EXPECT_NE(h, kNoPortHandle) << native;
        EXPECT_NE(h, kInvalidHandle) << native;
    }
    EXPECT_EQ(kNoPortHandle.Native(), -1);
    EXPECT_EQ(kInvalidHandle.Native(), -1);
}

// ---- Reconnection ----

TEST_F(LinkTest, AHungUpLineIsReportedUntilThePortIsClosed) {
    auto link = OpenLink();
    EXPECT_FALSE(link->LineLost());
    fake.TimeOuts(2);
    EXPECT_EQ(link->ReadLine(), "");
    EXPECT_FALSE(link->LineLost()) << "a time-out is no loss";
    fake.HangUp();
    EXPECT_EQ(link->ReadLine(), "");
    EXPECT_FALSE(link->SendCR());
    EXPECT_TRUE(link->LineLost());
    link->ClosePort();
    EXPECT_FALSE(fake.IsOpen());
    // Closing leaves the handle at kNoPortHandle, not at the kInvalidHandle of a failed open, and
    // also clears the report of the loss.
    EXPECT_EQ(link->Handle, kNoPortHandle);
    EXPECT_FALSE(link->LineLost());
    const size_t writes = fake.Writes().size();
    link.reset();
    EXPECT_EQ(fake.Writes().size(), writes) << "no goodbye on a closed port";
    // Still one: the destructor doesn't close again what ClosePort has closed.
    EXPECT_EQ(fake.CloseCount(), 1);
    EXPECT_THAT(sink.Lines(), IsEmpty());
}

TEST_F(LinkTest, ReopenSetsThePortUpAsTheConstructorDoes) {
    auto link = OpenLink("V1.0\r\n");
    link->ClosePort();

    // The device is not there: nothing logged, the port stays closed, the error is kept.
    fake.SetOpenResult(false, 2);
    EXPECT_FALSE(link->ReopenPort());
    EXPECT_EQ(link->PortError(), 2u);
    EXPECT_EQ(link->Handle, kNoPortHandle);
    EXPECT_THAT(sink.Lines(), IsEmpty());

    // It is back, with line settings and time-outs of its own and another version.
    fake.SetOpenResult(true);
    // Settings that differ from the link's own, so the checks below pass only if reopening applies
    // them again.
    fake.SetTimeouts(platform::SerialTimeouts{});
    fake.SetLine(platform::SerialLine{9600, 7, 0});
    fake.Incoming("\r\nV2.0\r\n");
    EXPECT_TRUE(link->ReopenPort());
    EXPECT_EQ(fake.OpenedDevice(), "COM9");
    EXPECT_THAT(sink.Lines(), IsEmpty()) << "nothing is logged before the board answered";
    // The empty line is 2 bytes and "V2.0" with its line end 6. Reopening leaves them alone, as
    // the version is read and logged later, by GreetReopened.
    EXPECT_EQ(fake.PendingBytes(), 8u) << "nor read";
    EXPECT_TRUE(link->BoardAnswered());
    link->GreetReopened();
    EXPECT_THAT(sink.Lines(), ElementsAre("Inicjacja:COM9", "Wersja:V2.0"));
    EXPECT_EQ(link->Version, "V2.0");
    EXPECT_TRUE(link->Handle.IsOpen());
    EXPECT_NE(link->Handle, kInvalidHandle);
    EXPECT_EQ(fake.LastSetLine().BaudRate, 57600u);
    EXPECT_EQ(fake.LastSetLine().Flags, 0x5091u);
    EXPECT_EQ(fake.CurrentTimeouts().ReadTotalConstant, 500u);
    EXPECT_EQ(fake.CurrentTimeouts().WriteTotalMultiplier, 10u);
    EXPECT_FALSE(sink.Alert());

    // Time-outs refused: without them a read could wait for ever, so the try fails quietly.
    sink.Clear();
    fake.FailSetTimeouts(true, 87);
    // The constructor keeps the port open and shows a message box when time-outs are refused; this
    // path closes the port, keeps the error for PortError and shows nothing.
    EXPECT_FALSE(link->ReopenPort());
    EXPECT_FALSE(fake.IsOpen());
    EXPECT_EQ(link->Handle, kNoPortHandle);
    EXPECT_EQ(link->PortError(), 87u);
    EXPECT_THAT(sink.Lines(), IsEmpty());
    EXPECT_THAT(boxes, IsEmpty());
    EXPECT_TRUE(fake.Written().empty());
}

TEST_F(LinkTest, OnlyTheLinkWithThePortReopens) {
    auto first = OpenLink();
    FakeSerialPort other;
    TPirax second(9, other.MakePort(), &other);
    // The refusal comes before any attempt to open, as the open count of zero shows, so a second
    // link can't take the port over.
    EXPECT_FALSE(second.ReopenPort());
    EXPECT_EQ(other.OpenCount(), 0);
    EXPECT_THAT(sink.Lines(), IsEmpty());
}

}  // namespace
