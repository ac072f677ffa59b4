// The named mapping and mutex across real processes (pirax-named-peer), the same suite for both
// backends: the second process gets 183 and the same bytes, a holder beyond 150 ms times the
// others out, a holder that ends holding it abandons it once, and the block's operations give
// their results in each case.
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <thread>

#include "exchange/SMem.h"
#include "platform/NamedObjects.h"
#include "support/Child.h"
#include "support/Names.h"

using testsupport::TestNames;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string HashOf(const TSharedMem& mem) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a, as the peer computes it
    const auto* p = reinterpret_cast<const uint8_t*>(mem.Block);
    for (size_t i = 0; i < sizeof(TSharedBlock); ++i) h = (h ^ p[i]) * 1099511628211ull;
    char text[32];
    std::snprintf(text, sizeof text, "%016" PRIx64, h);
    return text;
}

// Loosely: a Windows process under Wine starts in well under 1 s.
constexpr std::chrono::milliseconds kLine{10000};

TEST(NamedObjects, ASecondProcessGets183AndSeesTheSameBytes) {
    TestNames names;
    TSharedMem mem(names.Names());
    ASSERT_NE(mem.Block, nullptr);
    mem.SetMode(0, 2);
    mem.SetInputs(255);
    ASSERT_EQ(mem.PutSample(0, 4.25), 0);
    ASSERT_EQ(mem.PutSample(0, -1.5), 1);
    const std::string hash = HashOf(mem);

    testsupport::Child peer({testsupport::ProgramPath("pirax-named-peer"), "join", names.Map(),
                             names.Mutex(), names.Signature()});
    EXPECT_EQ(peer.ReadLine(kLine), "mutex 183");
    EXPECT_EQ(peer.ReadLine(kLine), "mapping existed 1 hash " + hash);
    EXPECT_EQ(peer.ReadLine(kLine), "attach 2");
    EXPECT_EQ(peer.ReadLine(kLine), "take 1 4.25") << "the first value, one left";
    EXPECT_EQ(peer.Wait(kLine), 0);

    EXPECT_EQ(mem.GetInfo(1), 2);
    EXPECT_EQ(mem.GetMode(0), 2);
    EXPECT_EQ(mem.GetInputs(), 255);
    double v = 0;
    EXPECT_EQ(mem.GetSample(0, v), 0);
    EXPECT_EQ(v, -1.5);
}

TEST(NamedObjects, AHolderBeyond150msTimesTheOthersOut) {
    TestNames names;
    TSharedMem mem(names.Names());
    ASSERT_EQ(mem.PutSample(0, 1.0), 0);
    testsupport::Child peer(
        {testsupport::ProgramPath("pirax-named-peer"), "hold", names.Mutex(), "2000"});
    ASSERT_EQ(peer.ReadLine(kLine), "held");

    platform::NamedMutex other;
    uint32_t code = 0;
    ASSERT_TRUE(other.CreateOrOpen(names.Mutex(), code));
    EXPECT_EQ(code, platform::kErrorAlreadyExists);
    const auto t0 = Clock::now();
    EXPECT_EQ(other.Wait(150), platform::kWaitTimeout);
    const double waited = MsSince(t0);
    EXPECT_GE(waited, 120.0) << "about 150 ms (the tick is 10 to 16 ms)";
    EXPECT_LT(waited, 1000.0) << "loosely";

    EXPECT_EQ(mem.PutSample(0, 2.0), kPutFailed);
    double v = 7;
    EXPECT_EQ(mem.GetSample(0, v), kGetTimedOut);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(mem.GetMode(0), 0);
    EXPECT_EQ(mem.GetInfo(1), 0);

    EXPECT_EQ(peer.ReadLine(kLine), "released");
    EXPECT_EQ(peer.Wait(kLine), 0);
    EXPECT_EQ(mem.GetSample(0, v), 0) << "only the first value is there";
    EXPECT_EQ(v, 1.0);
}

TEST(NamedObjects, AHolderThatEndsHoldingItAbandonsItOnce) {
    TestNames names;
    TSharedMem mem(names.Names());
    ASSERT_EQ(mem.PutSample(0, 3.5), 0);
    {
        testsupport::Child peer(
            {testsupport::ProgramPath("pirax-named-peer"), "abandon", names.Mutex()});
        ASSERT_EQ(peer.ReadLine(kLine), "held");
        ASSERT_EQ(peer.Wait(kLine), 3);
    }
    double v = 7;
    EXPECT_EQ(mem.GetSample(0, v), kGetAbandoned) << "one failed operation";
    EXPECT_EQ(v, 7);
    EXPECT_EQ(mem.GetSample(0, v), 0) << "then the mutex works";
    EXPECT_EQ(v, 3.5);

    // The raw waits: abandoned once (and held), then normal.
    {
        testsupport::Child peer(
            {testsupport::ProgramPath("pirax-named-peer"), "abandon", names.Mutex()});
        ASSERT_EQ(peer.ReadLine(kLine), "held");
        ASSERT_EQ(peer.Wait(kLine), 3);
    }
    platform::NamedMutex m;
    uint32_t code = 0;
    ASSERT_TRUE(m.CreateOrOpen(names.Mutex(), code));
    EXPECT_EQ(m.Wait(150), platform::kWaitAbandoned);
    EXPECT_TRUE(m.Release());
    EXPECT_EQ(m.Wait(150), platform::kWaitObject0);
    EXPECT_TRUE(m.Release());
    EXPECT_EQ(mem.PutSample(0, 5.0), 0);
}

// How a host sees the driver go: the mapping is held by another process exactly while one has it
// open (on Windows the name alone says nothing: this process's own handle keeps it).
TEST(NamedObjects, HeldByOthersWhileAnotherProcessHasTheMappingOpen) {
    TestNames names;
    TSharedMem mem(names.Names());
    ASSERT_NE(mem.Block, nullptr);
    EXPECT_FALSE(mem.MapHandle.HeldByOthers());
    {
        testsupport::Child peer(
            {testsupport::ProgramPath("pirax-named-peer"), "open", names.Map(), "60000"});
        ASSERT_EQ(peer.ReadLine(kLine), "opened");
        EXPECT_TRUE(mem.MapHandle.HeldByOthers());
    }  // the peer is ended
    const auto t0 = Clock::now();
    while (mem.MapHandle.HeldByOthers() && MsSince(t0) < kLine.count())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(mem.MapHandle.HeldByOthers());
}

// Who holds a mapping now, asked by a holder and by a process that does not hold it (how a
// host counts the drivers' mark): other processes only, each one once.
TEST(NamedObjects, HoldersAreCountedByAHolderAndWithoutJoining) {
    TestNames names;
    EXPECT_EQ(platform::NamedObjectHolders(names.Map()), 0) << "no such object";
    {
        testsupport::Child maker(
            {testsupport::ProgramPath("pirax-named-peer"), "make", names.Map(), "60000"});
        ASSERT_EQ(maker.ReadLine(kLine), "made");
        EXPECT_EQ(platform::NamedObjectHolders(names.Map()), 1);
        testsupport::Child host(
            {testsupport::ProgramPath("pirax-named-peer"), "open", names.Map(), "60000"});
        ASSERT_EQ(host.ReadLine(kLine), "opened");
        EXPECT_EQ(platform::NamedObjectHolders(names.Map()), 2);
        platform::NamedMapping mine;
        ASSERT_TRUE(mine.OpenExisting(names.Map(), sizeof(TSharedBlock)));
        EXPECT_EQ(mine.OtherHolders(), 2);
    }  // both peers are ended
    const auto t0 = Clock::now();
    while (platform::NamedObjectHolders(names.Map()) != 0 && MsSince(t0) < kLine.count())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(platform::NamedObjectHolders(names.Map()), 0);
}

}  // namespace
