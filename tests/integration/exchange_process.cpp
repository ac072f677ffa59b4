// The block across processes: joining, a fresh block after every holder ended, holders that
// keep or abandon the mutex. The peers are this test program started again in a child role.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "exchange/SMem.h"
#include "support/Child.h"
#include "support/Env.h"
#include "support/Names.h"

using testsupport::TestNames;

namespace {

using testsupport::Env;
using testsupport::Say;

using namespace std::chrono_literals;

// A child role, chosen by PIRAX_EXCHANGE_CHILD; runs before main and never returns.
//   join         joins, reports attach count, mode, count and inputs, then waits to be killed
//   leave        joins, writes a value, mode 2 and inputs, then ends
//   hold MS      joins, takes the mutex, keeps it MS ms, releases it, waits to be killed
//   die          joins, takes the mutex and ends holding it
//   late-join    joins while another holds the mutex, reports the attach count once it can
[[noreturn]] void RunChild(const std::string& role) {
    const std::string map = Env("PIRAX_EXCHANGE_MAP"), mutex = Env("PIRAX_EXCHANGE_MUTEX");
    const TSharedNames names{map.c_str(), mutex.c_str(), "child"};
    TSharedMem mem(names);
    auto report = [&] {
        std::ostringstream s;
        s << "attach " << mem.GetInfo(1) << " mode " << int(mem.GetMode(0)) << " count "
          << mem.GetCount(0) << " inputs " << mem.GetInputs();
        Say(s.str());
    };
    if (role == "join") {
        report();
    } else if (role == "leave") {
        mem.PutSample(0, 5.5);
        mem.SetMode(0, 2);
        mem.SetInputs(255);
        Say("left");
        std::_Exit(0);
    } else if (role == "hold") {
        if (mem.MutexHandle.Wait(1000) != platform::kWaitObject0) std::_Exit(3);
        Say("held");
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::atoi(Env("PIRAX_EXCHANGE_MS").c_str())));
        mem.MutexHandle.Release();
        Say("released");
    } else if (role == "die") {
        if (mem.MutexHandle.Wait(1000) != platform::kWaitObject0) std::_Exit(3);
        Say("held");
        std::_Exit(0);  // the robust mutex is left owned by a dead process
    } else if (role == "late-join") {
        Say("constructed");
        while (mem.GetInfo(1) == 0) std::this_thread::sleep_for(10ms);
        report();
    }
    for (;;) pause();
}

const bool kChildRole = [] {
    const std::string role = Env("PIRAX_EXCHANGE_CHILD");
    if (!role.empty()) RunChild(role);
    return false;
}();

class ExchangeProcess : public ::testing::Test {
  protected:
    TestNames names;
    std::vector<std::string> outputs;
    ~ExchangeProcess() override {
        for (const std::string& f : outputs) std::filesystem::remove(f);
    }

    std::unique_ptr<testsupport::Child> Start(const std::string& role, int ms = 0) {
        // A name no earlier child used: a stale file would answer for the new child.
        static int serial = 0;
        std::string out = ::testing::TempDir() + "exchange_child_" + std::to_string(getpid()) +
                          "_" + std::to_string(serial++) + ".txt";
        outputs.push_back(out);
        return std::make_unique<testsupport::Child>(
            std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe").string()},
            std::map<std::string, std::string>{{"PIRAX_EXCHANGE_CHILD", role},
                                               {"PIRAX_EXCHANGE_MAP", names.Map()},
                                               {"PIRAX_EXCHANGE_MUTEX", names.Mutex()},
                                               {"PIRAX_EXCHANGE_MS", std::to_string(ms)}},
            "", out);
    }
    static bool Says(testsupport::Child& c, const std::string& text,
                     std::chrono::milliseconds t = 10s) {
        return testsupport::WaitUntil([&] { return c.Output().find(text) != std::string::npos; },
                                      t);
    }
};

TEST_F(ExchangeProcess, ASecondProcessJoinsAndBothSeeAttachCount2) {
    TSharedMem mem(names.Names());
    ASSERT_EQ(mem.GetInfo(1), 1);
    mem.SetMode(0, 2);
    mem.SetInputs(255);
    ASSERT_EQ(mem.PutSample(0, 1.25), 0);
    auto child = Start("join");
    ASSERT_TRUE(Says(*child, "attach ")) << child->Output();
    EXPECT_EQ(child->Output(), "attach 2 mode 2 count 1 inputs 255\n");
    EXPECT_EQ(mem.GetInfo(1), 2);
    EXPECT_STREQ(mem.Block->Signature, names.Signature().c_str());  // the joiner wrote none
    EXPECT_TRUE(mem.MapHandle.HeldByOthers());
    child.reset();  // killed
    EXPECT_FALSE(mem.MapHandle.HeldByOthers());
}

TEST_F(ExchangeProcess, TheNextStartAfterEveryProcessEndedGetsAFreshBlock) {
    auto first = Start("leave");
    ASSERT_TRUE(first->WaitExit(10s));
    ASSERT_EQ(first->ExitCode(), 0) << first->Output();
    // The objects are still named, but nobody holds them any more.
    ASSERT_TRUE(std::filesystem::exists("/dev/shm/" + names.Map()));
    TSharedMem host(names.Names(), TSharedMem::OpenExisting{});
    EXPECT_EQ(host.Block, nullptr);
    EXPECT_EQ(host.MapHandle.Status(), platform::NamedStatus::Unused);

    auto next = Start("join");
    ASSERT_TRUE(Says(*next, "attach ")) << next->Output();
    EXPECT_EQ(next->Output(), "attach 1 mode 1 count 0 inputs 0\n");
}

TEST_F(ExchangeProcess, AHolderBeyond150msMakesPutFailAndTakeTimeOut) {
    TSharedMem mem(names.Names());
    ASSERT_EQ(mem.PutSample(0, 2.5), 0);
    auto holder = Start("hold", 3000);
    ASSERT_TRUE(Says(*holder, "held")) << holder->Output();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(mem.PutSample(0, 3.5), -1);
    double v = 9.0;
    EXPECT_EQ(mem.GetSample(0, v), -2);
    EXPECT_EQ(v, 9.0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 2 * 140ms);  // two full waits at least
    ASSERT_TRUE(Says(*holder, "released")) << holder->Output();
    EXPECT_EQ(mem.GetSample(0, v), 0);
    EXPECT_EQ(v, 2.5);
    EXPECT_EQ(mem.GetSample(0, v), -1);  // the refused value was lost
}

TEST_F(ExchangeProcess, AHolderThatDiesCostsTheNextOperationOnly) {
    TSharedMem mem(names.Names());
    ASSERT_EQ(mem.PutSample(0, 4.5), 0);
    auto holder = Start("die");
    ASSERT_TRUE(holder->WaitExit(10s));
    ASSERT_EQ(holder->ExitCode(), 0) << holder->Output();
    ASSERT_EQ(holder->Output(), "held\n");
    double v = 1.0;
    EXPECT_EQ(mem.GetSample(0, v), -3);
    EXPECT_EQ(v, 1.0);
    EXPECT_EQ(mem.GetSample(0, v), 0);
    EXPECT_EQ(v, 4.5);
    EXPECT_EQ(mem.PutSample(0, 5.0), 0);
}

TEST_F(ExchangeProcess, AJoinThatCannotGetTheMutexIsNotCounted) {
    TSharedMem mem(names.Names());
    auto holder = Start("hold", 5000);
    ASSERT_TRUE(Says(*holder, "held")) << holder->Output();
    auto late = Start("late-join");
    ASSERT_TRUE(Says(*late, "constructed")) << late->Output();
    ASSERT_EQ(holder->Output(), "held\n") << "the join came after the hold";
    ASSERT_TRUE(Says(*late, "attach ", 20s)) << late->Output();
    // This process created it and the holder joined; the late one is not counted.
    EXPECT_EQ(late->Output(), "constructed\nattach 2 mode 1 count 0 inputs 0\n");
    EXPECT_EQ(mem.GetInfo(1), 2);
}

}  // namespace
