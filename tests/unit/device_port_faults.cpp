// The port's failures as the log tells them: after each of the Part's own texts one detail line
// with the device, what the failure came to and the system's reason; the line errors a port
// reports, counted and logged at most once a second; a line that keeps failing lost with
// reconnection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/PiraxTh.h"
#include "device/PiraxIO.h"
#include "exchange/SMem.h"
#include "fakes/FakeSerialPort.h"
#include "fakes/LinkFixture.h"
#include "platform/NamedObjects.h"
#include "platform/Process.h"
#include "platform/SerialPort.h"

using fakes::FakeSerialPort;
using testing::AllOf;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

class PortFaults : public fakes::LinkFixture {};

size_t Count(const std::vector<std::string>& lines, const std::string& prefix) {
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Codes both backends read alike (ENOENT and ERROR_FILE_NOT_FOUND are both 2).
TEST_F(PortFaults, AFailedOpenIsFollowedByItsDetailLine) {
    FakeSerialPort f;
    f.SetOpenResult(false, 2);
    TPirax link(9, f.MakePort(), &f);
    EXPECT_THAT(sink.Lines(),
                ElementsAre("Inicjacja:COM9", "Blad inicjacji portu",
                            AllOf(StartsWith("Port:COM9"), HasSubstr(" - brak urzadzenia ("),
                                  HasSubstr(platform::SerialErrorText(2)), EndsWith(", blad 2)"))));
    EXPECT_EQ(platform::SerialFaultOf(2), platform::SerialFault::Absent);
    EXPECT_EQ(platform::SerialFaultOf(0), platform::SerialFault::None);
}

// Line errors on a port (framing, overrun...): each breaks the line it falls in, the readings
// of the lines around them go on; counted all, logged at most once a second.
TEST_F(PortFaults, LineErrorsAreCountedAndLoggedAtMostOnceASecond) {
    FakeSerialPort f;
    f.Incoming("V\r\n");
    TPirax link(9, f.MakePort(), &f);
    sink.Clear();
    platform::SerialLineErrors framing, overrun;
    framing.Framing = 1;
    overrun.Overrun = 1;
    // 3 s of lines every 10 ms, every fifth cut by a framing error, every 50th by an overrun.
    int errors = 0, whole = 0;
    for (int i = 0; i < 300; ++i) {
        f.Gap(10);
        f.Incoming("T80");
        if (i % 5 == 0) {
            f.LineError(i % 50 == 0 ? overrun : framing);
            ++errors;
        } else {
            ++whole;
        }
        f.Incoming("0000\n");
    }
    int readings = 0;
    int32_t code = 0;
    double value = 0;
    for (int i = 0; i < 700 && f.PendingBytes() > 0; ++i)
        readings += link.ReadSample(0, code, value);
    EXPECT_EQ(readings, whole) << "a cut line is no reading; the others are";
    EXPECT_EQ(link.LineErrorCount(), uint64_t(errors));
    const auto lines = sink.Lines();
    const size_t logged = Count(lines, "Bledy linii:COM9 (");
    EXPECT_GE(logged, 3u);
    EXPECT_LE(logged, 4u) << "3 s of errors: a line a second at most";
    EXPECT_EQ(lines.front(),
              "Bledy linii:COM9 (ramka 0, przepelnienie 1, parzystosc 0, przerwa 0; razem 1)");
    // Each line counts what came since the one before; the last holds the total so far.
    const std::string& last = lines[lines.size() - 1];
    const size_t at = last.rfind("razem ");
    ASSERT_NE(at, std::string::npos) << last;
    const int total = std::stoi(last.substr(at + 6));
    EXPECT_LE(total, errors);
    EXPECT_GE(total, errors - 21) << "at most a second's errors wait for the next line";
}

// With reconnection a line whose every conversion line is cut by a line error is lost after
// its silence time, as a silent one is: no reading came.
TEST_F(PortFaults, WithReconnectionALineThatKeepsFailingIsLost) {
    platform::MainQueue::SetMainThread();
    const std::string base = "PiraxPortFaults" + std::to_string(platform::CurrentProcessId());
    const std::string map = base + "M", mutex = base + "X";
    SharedMem = new TSharedMem(TSharedNames{map.c_str(), mutex.c_str(), "Faults 0.99"});
    FakeSerialPort f;
    f.SetOpenHook([](FakeSerialPort& p, int) { p.Incoming("Board\r\n"); });
    platform::SerialLineErrors framing;
    framing.Framing = 1;
    f.SetResponder([&framing](FakeSerialPort& p, const std::string& w) {
        if (w != "ma") return;
        for (int i = 0; i < 2000; ++i) {
            p.Gap(20);
            p.Incoming("T8");
            p.LineError(framing);
            p.Incoming("00000\n");
        }
    });
    {
        TPiraxTh th(9, 20, true);
        th.SetLinkFactory(
            [&f](uint16_t port) { return std::make_unique<TPirax>(port, f.MakePort(), &f); });
        th.SetClock(f);
        TInitState init;
        init.InitCmd = {"", "w d1 60", "", "w d4 89", "w d1 64", "w d1 65", "w d1 60", "ma"};
        init.Reconnect = true;
        th.SetInitState(init);
        f.SetIdleHook([&th, &f](uint32_t) {
            if (f.Now() > 60000) th.Terminate();
        });
        th.Resume();
        th.WaitFor();
        EXPECT_EQ(th.LastCodeOf(0), 0) << "no reading came";
    }
    delete SharedMem;
    SharedMem = nullptr;
    for (const std::string& name : {map, mutex, DriverMarkName(map)})
        platform::UnlinkNamedObject(name);
    const auto lines = sink.Lines();
    EXPECT_GE(Count(lines, "Utrata lacza:COM9 (brak danych 3000 ms)"), 1u)
        << testing::PrintToString(lines);
    EXPECT_GE(Count(lines, "Bledy linii:COM9 (ramka "), 1u);
}

}  // namespace
