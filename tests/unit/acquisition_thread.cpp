// The platform thread: suspended start, terminate request, Synchronize served while the main
// thread waits, the main queue's order, errors, and the priority request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Thread.h"
#include "support/ThreadProbe.h"

namespace {

// Googletest runs SetUp on the thread that runs the tests, before the first of them, so that
// thread counts as the main one in every test here.
class MainThreadEnv : public ::testing::Environment {
  public:
    void SetUp() override { platform::MainQueue::SetMainThread(); }
};
// The initialiser registers the environment before the tests run. Googletest owns the object from
// then on, so nothing here may delete it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new MainThreadEnv);

// A thread whose body is a function of the test.
class FnThread : public platform::Thread {
  public:
    // Thread(true) starts suspended, so body_ is in place before Execute can read it.
    explicit FnThread(std::function<void(FnThread&)> body) : Thread(true), body_(std::move(body)) {}
    // The wait must happen in this destructor: Execute uses ran and body_, which are destroyed as
    // soon as it returns. A body that ignores Terminated must end by itself, or this blocks.
    ~FnThread() override {
        Terminate();
        WaitFor();
    }
    using Thread::Synchronize;

  protected:
    void Execute() override {
        // Set before the body, so it shows that Execute was entered even if the body throws.
        ran = true;
        body_(*this);
    }

  public:
    std::atomic<bool> ran{false};

  private:
    std::function<void(FnThread&)> body_;
};

TEST(PlatformThread, SuspendedUntilResumed) {
    std::atomic<int> passes{0};
    {
        FnThread t([&](FnThread&) { ++passes; });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(t.ran);
        EXPECT_FALSE(t.Finished());
    }
    // Destroyed without a start: Execute never ran.
    EXPECT_EQ(passes, 0);
}

TEST(PlatformThread, TerminateEndsTheLoopAndWaitForReturnsAfterIt) {
    std::atomic<int> passes{0};
    FnThread t([&](FnThread& self) {
        while (!self.Terminated()) {
            ++passes;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    t.Resume();
    t.Resume();  // a second resume changes nothing
    while (passes < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(t.Finished());
    t.Terminate();
    EXPECT_TRUE(t.Terminated());
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
    // A pass takes about 1 ms, so a loop still running after WaitFor would move the count within
    // the 20 ms below.
    const int after = passes;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(passes, after);
    t.WaitFor();  // waiting again returns at once
}

TEST(PlatformThread, SynchronizeRunsOnTheMainThreadWhileItWaits) {
    const auto mainId = std::this_thread::get_id();
    std::vector<int> order;
    std::thread::id ranOn;
    {
        FnThread t([&](FnThread& self) {
            // Nobody drains the queue but the main thread's wait for this thread.
            self.Synchronize([&] {
                // ranOn and order need no lock: Synchronize holds the worker until the call has
                // run, so the two threads never touch them at once.
                ranOn = std::this_thread::get_id();
                order.push_back(1);
            });
            order.push_back(2);
            for (int i = 3; i < 200; ++i) self.Synchronize([&order, i] { order.push_back(i); });
        });
        t.Resume();
        // The body never looks at Terminated, so the request must not drop or skip any of its
        // calls.
        t.Terminate();  // a stop right after the start
    }                   // the destructor waits, serving every Synchronize
    EXPECT_EQ(ranOn, mainId);
    // The values 1 and 2 plus 197 calls for 3 to 199 make 199 entries.
    ASSERT_EQ(order.size(), 199u);
    for (int i = 0; i < 199; ++i) ASSERT_EQ(order[size_t(i)], i + 1);
}

TEST(PlatformThread, SynchronizeOnTheMainThreadRunsAtOnce) {
    FnThread t([](FnThread&) {});
    bool ran = false;
    // The thread was never resumed and nobody drains the queue, so only a direct call can set ran.
    t.Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(PlatformThread, SynchronizeServedByDrain) {
    std::atomic<bool> served{false};
    FnThread t([&](FnThread& self) { self.Synchronize([&] { served = true; }); });
    t.Resume();
    // The GUI's loop would call Drain when woken; do the same until the call came through.
    for (int i = 0; i < 5000 && !served; ++i) {
        // At most 5000 passes of 1 ms or more, so a call that is never served fails the test
        // instead of hanging it.
        platform::MainQueue::Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(served);
    // served turns true inside the call, before the worker has left Execute, so Finished is
    // certain only after this wait.
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
}

TEST(PlatformThread, WaitForFromAnotherThread) {
    std::atomic<bool> release{false};
    FnThread t([&](FnThread&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    t.Resume();
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        t.WaitFor();
        waited = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // EXPECT lets the test go on to release and join. Leaving here would destroy a joinable
    // std::thread, which ends the program.
    EXPECT_FALSE(waited);
    release = true;
    waiter.join();
    EXPECT_TRUE(waited);
    EXPECT_TRUE(t.Finished());
}

TEST(PlatformThread, ErrorEndsTheThreadAndIsKept) {
    FnThread t([](FnThread& self) {
        // The throw happens on the main thread, inside WaitFor. Synchronize has to carry it back
        // to the worker, where it leaves the body and is kept.
        self.Synchronize([] { throw std::runtime_error("in the GUI call"); });
    });
    t.Resume();
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
    // Rethrowing a null exception_ptr is undefined, so the test stops here if none was kept.
    ASSERT_TRUE(t.FatalError());
    try {
        std::rethrow_exception(t.FatalError());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "in the GUI call");
    }
}

TEST(PlatformThread, NoErrorKeptAfterANormalEnd) {
    FnThread t([](FnThread&) {});
    t.Resume();
    t.WaitFor();
    EXPECT_FALSE(t.FatalError());
}

TEST(PlatformThread, TimeCriticalWhenAllowed) {
    for (bool whileRunning : {false, true}) {
        std::atomic<bool> go{false};
        std::atomic<ThreadClass> seen{ThreadClass::Other};
        FnThread t([&](FnThread& self) {
            // Holds the thread until the priority was requested, so both orders read the class
            // after the request.
            while (!go && !self.Terminated())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            seen = CurrentThreadClass();
        });
        if (!whileRunning) t.SetTimeCriticalPriority();
        t.Resume();
        if (whileRunning) t.SetTimeCriticalPriority();
        go = true;
        t.WaitFor();
        // Either the system granted it and the thread runs time-critical (SCHED_FIFO on POSIX),
        // or nothing changed.
        EXPECT_EQ(seen == ThreadClass::TimeCritical, t.GotTimeCriticalPriority())
            << "while running " << whileRunning;
        if (!t.GotTimeCriticalPriority()) {
            // Rules out Other, which the comparison above would let through.
            EXPECT_EQ(seen, ThreadClass::Normal);
        }
    }
}

TEST(MainQueue, DrainRunsPostsInOrderAndWakesPerPost) {
    std::atomic<int> wakeups{0};
    platform::MainQueue::SetWakeup([&] { ++wakeups; });
    std::vector<int> got;
    std::mutex m;
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < 50; ++i)
                platform::MainQueue::Post([&, p, i] {
                    // The value carries poster and index: 2006 is poster 2's call 6, split again
                    // below by / and %.
                    std::lock_guard lk(m);
                    got.push_back(p * 1000 + i);
                });
        });
    for (auto& t : posters) t.join();
    EXPECT_EQ(wakeups, 200);
    platform::MainQueue::Drain();
    // The wake-up refers to a local, so it is removed before an ASSERT can leave the test.
    platform::MainQueue::SetWakeup(nullptr);
    ASSERT_EQ(got.size(), 200u);
    // Each poster's calls run in its posting order.
    for (int p = 0; p < 4; ++p) {
        int last = -1;
        for (int v : got)
            if (v / 1000 == p) {
                EXPECT_GT(v % 1000, last);
                last = v % 1000;
            }
        // Strictly rising indices that end at 49, with 200 values in total, leave no room for a
        // lost or doubled call.
        EXPECT_EQ(last, 49);
    }
    EXPECT_TRUE(platform::MainQueue::IsMainThread());
    bool otherIsMain = true;
    // The thread is joined within the statement, so the flag is written before it is read.
    std::thread([&] { otherIsMain = platform::MainQueue::IsMainThread(); }).join();
    EXPECT_FALSE(otherIsMain);
}

}  // namespace
