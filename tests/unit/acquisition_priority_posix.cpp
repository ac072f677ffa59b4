// The acquisition thread's time-critical priority where the system refuses it (no CAP_SYS_NICE,
// an RTPRIO limit of 0): one line of the log says so and why; where it is granted, none.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "acquisition/PiraxTh.h"
#include "device/LogSink.h"
#include "device/PiraxIO.h"
#include "diagnostics/Global.h"
#include "fakes/FakeSerialPort.h"
#include "fakes/RecordingLogSink.h"
#include "platform/Thread.h"

namespace {

// This thread's capabilities, which the threads it starts inherit.
struct Caps {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    bool Get() { return syscall(SYS_capget, &header, data) == 0; }
    bool Set() { return syscall(SYS_capset, &header, data) == 0; }
};

// Runs a thread that asks for the priority, on a port that does not open (the thread ends
// after its first step); returns its log.
std::vector<std::string> RunOnce(bool& granted) {
    ResetLinkStateForTests();
    fakes::FakeSerialPort port;
    port.SetOpenResult(false, 2);
    fakes::RecordingLogSink sink;
    SetLogSink(&sink);
    {
        TPiraxTh th(9, 100, true);
        th.SetLinkFactory(
            [&port](uint16_t p) { return std::make_unique<TPirax>(p, port.MakePort(), &port); });
        th.SetClock(port);
        th.SetTimeCriticalPriority();
        th.Resume();
        th.WaitFor();
        granted = th.GotTimeCriticalPriority();
    }
    SetLogSink(nullptr);
    return sink.Lines();
}

size_t Count(const std::vector<std::string>& lines, const std::string& prefix) {
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

TEST(AcquisitionPriority, ARefusedRealTimePriorityIsOneLineOfTheLog) {
    platform::MainQueue::SetMainThread();
    CreateGlobalVar();
    rlimit none{0, 0};
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &saved), 0);
    Caps caps;
    ASSERT_TRUE(caps.Get());
    const Caps original = caps;
    // Without CAP_SYS_NICE and with no real-time allowance, SCHED_FIFO is refused.
    caps.data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    ASSERT_TRUE(caps.Set());
    ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &none), 0);
    bool granted = true;
    const auto refused = RunOnce(granted);
    // Back as it was, for the case where the system grants it (when it can).
    Caps back = original;
    EXPECT_TRUE(back.Set());
    EXPECT_EQ(setrlimit(RLIMIT_RTPRIO, &saved), 0);

    EXPECT_FALSE(granted);
    EXPECT_EQ(Count(refused, "Priorytet odrzucony:SCHED_FIFO: "), 1u)
        << testing::PrintToString(refused);
    EXPECT_EQ(Count(refused, "Priorytet odrzucony:SCHED_FIFO: Operation not permitted (1)"), 1u)
        << testing::PrintToString(refused);

    const auto asked = RunOnce(granted);
    if (!granted) GTEST_SKIP() << "this system refuses SCHED_FIFO to the tests as well";
    EXPECT_EQ(Count(asked, "Priorytet odrzucony:"), 0u) << testing::PrintToString(asked);
}

}  // namespace
