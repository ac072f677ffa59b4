// The scripted fake port itself: other areas' tests build on its timing rules.

#include <gtest/gtest.h>

#include <string>

#include "fakes/FakeSerialPort.h"

using fakes::FakeSerialPort;

namespace {

// Pins down the virtual clock and byte script of FakeSerialPort, which stand in for a real serial
// line. Reads and sleeps move the clock, and a script of bytes, gaps, time-outs and arrival times
// decides what each read finds. This helper opens the port and sets time-outs that limit a
// one-byte read to 600 ms, the figure behind the clock values in the tests that use it.
FakeSerialPort& Opened(FakeSerialPort& f) {
    f.Open("COM1");
    f.SetTimeouts({10, 100, 500, 10, 500});
    return f;
}

TEST(FakeSerialPort, GapsTimeOutsAndTheEndOfTheScript) {
    FakeSerialPort f;
    Opened(f);
    f.Incoming("a");
    f.Gap(1000);
    f.Incoming("b");
    f.TimeOuts(1);
    f.Incoming("c");
    uint8_t b = 0;
    ASSERT_EQ(f.ReadByte(b), 1u);
    EXPECT_EQ(b, 'a');
    EXPECT_EQ(f.Now(), 0u);
    // A gap longer than the limit is used up piecemeal: this read spends 600 ms and the next needs
    // only the remaining 400, so b arrives at 1000.
    EXPECT_EQ(f.ReadByte(b), 0u) << "600 ms of the 1000 ms gap";
    EXPECT_EQ(f.Now(), 600u);
    ASSERT_EQ(f.ReadByte(b), 1u) << "the rest of the gap, then the byte";
    EXPECT_EQ(b, 'b');
    EXPECT_EQ(f.Now(), 1000u);
    EXPECT_EQ(f.ReadByte(b), 0u) << "a scripted time-out";
    EXPECT_EQ(f.Now(), 1600u);
    ASSERT_EQ(f.ReadByte(b), 1u);
    EXPECT_EQ(b, 'c');
    EXPECT_EQ(f.ReadByte(b), 0u) << "past the end every read times out";
    EXPECT_EQ(f.Now(), 2200u);
    // The split gap, the scripted time-out and the read past the end; the other three of the six
    // calls returned a byte.
    EXPECT_EQ(f.TimedOutReads(), 3u);
    EXPECT_EQ(f.ReadCalls(), 6u);
}

TEST(FakeSerialPort, ArrivalTimesAndWhatIsWaiting) {
    FakeSerialPort f;
    EXPECT_EQ(f.InputWaiting(), 0u) << "not open";
    Opened(f);
    f.Incoming("ab");
    f.IncomingAt(100, "cd");
    f.Gap(50);
    f.Incoming("e");
    f.IncomingAt(2000, "f");
    // InputWaiting counts only bytes that could be read now, without moving the clock.
    EXPECT_EQ(f.InputWaiting(), 2u) << "c and d come at 100";
    uint8_t b = 0;
    ASSERT_EQ(f.ReadByte(b), 1u);
    EXPECT_EQ(f.InputWaiting(), 1u);
    f.Sleep(150);  // a sleep brings what arrives meanwhile, as on a real line
    EXPECT_EQ(f.InputWaiting(), 3u) << "b, c, d; e comes after a gap that only reads sit out";
    EXPECT_EQ(f.Now(), 150u) << "asking takes no time";
    for (char want : {'b', 'c', 'd'}) {
        ASSERT_EQ(f.ReadByte(b), 1u);
        EXPECT_EQ(b, want);
    }
    EXPECT_EQ(f.Now(), 150u) << "what had come is read at once";
    ASSERT_EQ(f.ReadByte(b), 1u) << "the gap, then e";
    EXPECT_EQ(b, 'e');
    // The 50 ms gap starts when a read reaches it at 150, not when it was scripted; the earlier
    // sleep did not shorten it.
    EXPECT_EQ(f.Now(), 200u);
    EXPECT_EQ(f.ReadByte(b), 0u) << "f is more than a time-out away";
    // f is due at 2000, 1800 ms away, so the read gives up at 200 + 600.
    EXPECT_EQ(f.Now(), 800u);
    f.Sleep(1100);
    EXPECT_EQ(f.InputWaiting(), 0u);
    // The sleep ended at 1900, so the read waits just 100 ms.
    ASSERT_EQ(f.ReadByte(b), 1u) << "a read that waits returns f when it comes";
    EXPECT_EQ(b, 'f');
    EXPECT_EQ(f.Now(), 2000u);
    f.IncomingAt(1000, "g");  // a time already past
    EXPECT_EQ(f.InputWaiting(), 1u);
    f.HangUp();
    EXPECT_EQ(f.InputWaiting(), 0u);
}

TEST(FakeSerialPort, ClosedPortFailsAtOnce) {
    FakeSerialPort f;
    uint8_t b = 0;
    // Starts non-zero so that the failed write must be seen to clear it.
    size_t w = 9;
    f.Incoming("x");
    EXPECT_EQ(f.ReadByte(b), 0u);
    EXPECT_EQ(f.Now(), 0u);
    EXPECT_FALSE(f.Write(reinterpret_cast<const uint8_t*>("ab"), 2, w));
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(f.PendingBytes(), 1u);
}

TEST(FakeSerialPort, WriteFaultsResponderAndProxy) {
    FakeSerialPort f;
    // The port object works on f's own state, so opening, writing and closing through it can all
    // be checked on f.
    auto port = f.MakePort();
    ASSERT_TRUE(port->Open("COM2"));
    EXPECT_EQ(f.OpenedDevice(), "COM2");
    f.SetResponder([](FakeSerialPort& p, const std::string& w) { p.Incoming("<" + w + ">"); });
    f.SetWriteFault([](const std::string& d) {
        if (d == "bad") return FakeSerialPort::WriteFault::Fail;
        if (d == "half") return FakeSerialPort::WriteFault::Short;
        return FakeSerialPort::WriteFault::None;
    });
    size_t w = 0;
    EXPECT_TRUE(port->Write(reinterpret_cast<const uint8_t*>("ok"), 2, w));
    EXPECT_EQ(w, 2u);
    EXPECT_FALSE(port->Write(reinterpret_cast<const uint8_t*>("bad"), 3, w));
    EXPECT_EQ(w, 0u);
    // A short write still reports success; only the count of 2 out of 4 tells the caller that
    // bytes were lost.
    EXPECT_TRUE(port->Write(reinterpret_cast<const uint8_t*>("half"), 4, w));
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(f.Written(), "okha");
    // "<ok>" is four bytes; the failed and short writes are recorded but do not reach the
    // responder.
    EXPECT_EQ(f.PendingBytes(), 4u) << "only the good write was answered";
    ASSERT_EQ(f.Writes().size(), 3u);
    EXPECT_FALSE(f.Writes()[1].ok);
    port->Close();
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(port->NativeHandle(), -1);
}

TEST(FakeSerialPort, ClockAndIdleHook) {
    FakeSerialPort f;
    Opened(f);
    uint32_t idle = 0;
    f.SetIdleHook([&idle](uint32_t ms) { idle += ms; });
    f.SetNow(0xFFFFFF00u);
    f.Sleep(0x200);
    // 0xFFFFFF00 + 0x200 passes 2^32 and leaves 0x100.
    EXPECT_EQ(f.TickCount(), 0x100u) << "the tick wraps at 32 bits";
    uint8_t b = 0;
    f.ReadByte(b);
    // The hook sees time spent in a sleep as well as in a read that times out: 512 + 600 ms.
    EXPECT_EQ(idle, 0x200u + 600u);
}

}  // namespace
