// Windows: the port on kernel calls that a test plays (a UART with line errors, which no
// pseudo-terminal under Wine produces). With fAbortOnError a line error fails the transfer it
// falls in and every later one until ClearCommError: the port acknowledges it at once, counts
// it, and the next transfer goes on; the line is not lost for it.
#include <gtest/gtest.h>
#include <windows.h>

#include <deque>
#include <memory>
#include <string>

#include "platform/SerialPort.h"
#include "platform/win32/CommCalls.h"

namespace {

// Plays the Windows serial calls from a script and runs the port class on top of them, so that the
// tests see how it sorts failures. A Port ties the script, the fake and the port together; a test
// opens it, loads events and reads one byte at a time. A line error stays in pending_ and fails
// Read and Write until ClearError takes it, while a failure without one leaves pending_ at zero.
// That difference decides between a counted error and a lost line.
class FakeUart final : public platform::CommCalls {
  public:
    // What one Read gives: errors is looked at first, then readError, and with both zero the byte
    // is delivered.
    struct Event {
        char byte = 0;
        DWORD errors = 0;     // a line error instead of a byte
        DWORD readError = 0;  // a failed read of this code without a line error
    };
    // Borrowed, and dereferenced without a check, so it must be set before the first Read or
    // ClearError.
    std::deque<Event>* events = nullptr;
    DWORD createError = 0;
    int clears = 0;

    HANDLE Create(const char*) override {
        if (createError) {
            last_ = createError;
            return INVALID_HANDLE_VALUE;
        }
        // Any value other than INVALID_HANDLE_VALUE will do, since the fake's calls ignore the
        // handle they get.
        return reinterpret_cast<HANDLE>(intptr_t(7));
    }
    BOOL GetState(HANDLE, DCB* dcb) override {
        *dcb = DCB{};
        dcb->DCBlength = sizeof *dcb;
        dcb->fBinary = 1;
        dcb->fAbortOnError = 1;
        return TRUE;
    }
    BOOL SetState(HANDLE, DCB*) override { return TRUE; }
    BOOL GetTimeouts(HANDLE, COMMTIMEOUTS* t) override {
        *t = COMMTIMEOUTS{};
        return TRUE;
    }
    BOOL SetTimeouts(HANDLE, COMMTIMEOUTS*) override { return TRUE; }
    BOOL Read(HANDLE, void* data, DWORD, DWORD* got) override {
        *got = 0;
        // Checked before the script is touched: a read refused for an old error uses up no event,
        // so the script stays in step.
        if (pending_) return Abort();
        if (events->empty()) return TRUE;  // the time-out: no byte
        const Event e = events->front();
        events->pop_front();
        if (e.errors) {
            pending_ |= e.errors;
            return Abort();
        }
        // Sets last_ but not pending_, so a ClearError that follows reports no line error for this
        // failure.
        if (e.readError) {
            last_ = e.readError;
            return FALSE;
        }
        *static_cast<char*>(data) = e.byte;
        *got = 1;
        return TRUE;
    }
    BOOL Write(HANDLE, const void*, DWORD n, DWORD* done) override {
        *done = 0;
        if (pending_) return Abort();
        *done = n;
        return TRUE;
    }
    BOOL ClearError(HANDLE, DWORD* errors, COMSTAT* stat) override {
        ++clears;
        *errors = pending_;
        pending_ = 0;
        *stat = COMSTAT{};
        // Counts the bytes up to the next scripted failure: with 'a', 'b', an error and 'c' left,
        // cbInQue is 2.
        for (const Event& e : *events) {
            if (e.errors || e.readError) break;
            ++stat->cbInQue;
        }
        return TRUE;
    }
    BOOL Close(HANDLE) override { return TRUE; }
    DWORD LastError() override { return last_; }

  private:
    BOOL Abort() {
        last_ = ERROR_OPERATION_ABORTED;
        return FALSE;
    }
    DWORD pending_ = 0;  // not yet acknowledged: every transfer fails
    DWORD last_ = 0;
};

// The script is declared before the port, so it is destroyed after the port whose fake points to
// it. The uart pointer owns nothing and is good only while port lives.
struct Port {
    std::deque<FakeUart::Event> events;
    FakeUart* uart = nullptr;
    std::unique_ptr<platform::SerialPort> port;
    Port() {
        auto u = std::make_unique<FakeUart>();
        u->events = &events;
        uart = u.get();
        port = platform::NewSerialPortOn(std::move(u));
    }
    std::string ReadAll() {
        std::string got;
        uint8_t b = 0;
        // Ends with the script, not at the first failure; the limit of 64 stops the loop if the
        // port consumes no events.
        for (int i = 0; i < 64 && !events.empty(); ++i) got += port->ReadByte(b) ? char(b) : '_';
        return got;
    }
};

FakeUart::Event B(char c) {
    return {c, 0, 0};
}
FakeUart::Event E(DWORD errors) {
    return {0, errors, 0};
}

TEST(Win32PortLineErrors, AcknowledgedCountedAndTheLineGoesOn) {
    struct Case {
        const char* name;
        std::deque<FakeUart::Event> events;
        std::string read;  // '_' for a read that failed
        platform::SerialLineErrors errors;
    };
    // One failed read can carry two flags: CE_OVERRUN | CE_BREAK gives a single '_' but counts one
    // overrun and one break.
    const Case cases[] = {
        {"a framing error", {B('a'), B('b'), E(CE_FRAME), B('c'), B('d')}, "ab_cd", {1, 0, 0, 0}},
        {"an overrun with a break, then parity",
         {B('a'), E(CE_OVERRUN | CE_BREAK), B('b'), E(CE_RXPARITY), B('c')},
         "a_b_c",
         {0, 1, 1, 1}},
        {"the input buffer's overrun", {E(CE_RXOVER), B('x')}, "_x", {0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Port p;
        ASSERT_TRUE(p.port->Open("COM9"));
        p.events = c.events;
        EXPECT_EQ(p.ReadAll(), c.read);
        EXPECT_FALSE(p.port->LineLost()) << "a line error is no lost line";
        const platform::SerialLineErrors e = p.port->TakeLineErrors();
        EXPECT_EQ(e.Framing, c.errors.Framing);
        EXPECT_EQ(e.Overrun, c.errors.Overrun);
        EXPECT_EQ(e.Parity, c.errors.Parity);
        EXPECT_EQ(e.Break, c.errors.Break);
        EXPECT_EQ(p.port->TakeLineErrors().Total(), 0u) << "taken once";
        size_t written = 0;
        // The fake refuses a write while an error is pending, so this success shows that the port
        // acknowledged the last one.
        const uint8_t cmd[] = {'w', '\r'};
        EXPECT_TRUE(p.port->Write(cmd, 2, written));
        EXPECT_EQ(written, 2u);
    }
}

TEST(Win32PortLineErrors, AFailureNoLineErrorExplainsIsALostLine) {
    Port p;
    ASSERT_TRUE(p.port->Open("COM9"));
    p.events = {B('a'), {0, 0, ERROR_DEVICE_REMOVED}};
    EXPECT_EQ(p.ReadAll(), "a_");
    EXPECT_TRUE(p.port->LineLost());
    EXPECT_EQ(p.port->LastFault(), platform::SerialFault::Lost);
    EXPECT_EQ(p.port->TakeLineErrors().Total(), 0u);
}

// The failed read uses up the framing error, then two bytes wait. The count of 1 at the end shows
// that the error was neither missed nor counted twice across the two calls.
TEST(Win32PortLineErrors, AskingWhatWaitsAcknowledgesAndCountsToo) {
    Port p;
    ASSERT_TRUE(p.port->Open("COM9"));
    p.events = {E(CE_FRAME), B('a'), B('b')};
    uint8_t b = 0;
    EXPECT_EQ(p.port->ReadByte(b), 0u);
    EXPECT_EQ(p.port->InputWaiting(), 2u);
    EXPECT_EQ(p.port->ReadByte(b), 1u);
    EXPECT_EQ(b, 'a');
    EXPECT_EQ(p.port->TakeLineErrors().Framing, 1u);
}

TEST(Win32PortLineErrors, OpenFailuresByCategory) {
    struct Case {
        DWORD error;
        platform::SerialFault fault;
    };
    // Windows opens a COM port exclusively, so access denied here means that another program holds
    // it.
    for (const Case c : {Case{ERROR_FILE_NOT_FOUND, platform::SerialFault::Absent},
                         Case{ERROR_ACCESS_DENIED, platform::SerialFault::Busy},
                         Case{ERROR_SEM_TIMEOUT, platform::SerialFault::TimedOut},
                         Case{ERROR_INVALID_PARAMETER, platform::SerialFault::Other}}) {
        Port p;
        p.uart->createError = c.error;
        EXPECT_FALSE(p.port->Open("COM9"));
        EXPECT_EQ(p.port->LastError(), c.error);
        EXPECT_EQ(p.port->LastFault(), c.fault) << c.error;
        EXPECT_FALSE(platform::SerialErrorText(c.error).empty());
    }
}

}  // namespace
