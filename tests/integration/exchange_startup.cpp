// Drivers starting beside hosts and beside each other: probers of both kinds (a momentary
// non-blocking write lock, as hosts used to check; F_GETLK, as they do now) in a tight loop
// while drivers start, two drivers on the same fresh names at once, and holders that abandon
// the mutex or leave it unrecoverable. Every peer is this program started again in a child role.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exchange/SMem.h"
#include "support/Child.h"
#include "support/Env.h"
#include "support/Names.h"

using testsupport::TestNames;

namespace {

using testsupport::Env;
using testsupport::Say;

using namespace std::chrono_literals;

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A host of the older text: probe with a non-blocking write lock; granted means nobody uses
// it (let go at once), refused means in use (wait for a read lock, join, leave).
void OldProbe(const std::string& name) {
    int fd = shm_open(("/" + name).c_str(), O_RDWR, 0);
    if (fd < 0) return;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &fl) != 0) {
        fl.l_type = F_RDLCK;
        while (fcntl(fd, F_SETLKW, &fl) != 0 && errno == EINTR) {
        }
    }
    close(fd);
}

// The driver's view right after its construction, as one line.
std::string DriverReport(TSharedMem& mem) {
    std::ostringstream s;
    s << "block " << (mem.Block != nullptr) << " mutex " << mem.MutexHandle.Valid();
    TSharedHeader h{};
    if (mem.GetHeader(h)) {
        s << " header " << h.Signature << "|" << h.Version << "|" << h.AttachCount << "|"
          << int(h.Mode[0]) << "|" << int(h.Mode[1]) << "|" << h.Count[0];
    } else {
        s << " header none";
    }
    double v = 0;
    const int32_t put = mem.PutSample(0, 7.25);
    const int32_t get = mem.GetSample(0, v);
    s << " put " << put << " get " << get << " " << v;
    return s.str();
}

// A child role, chosen by PIRAX_STARTUP_CHILD; runs before main and never returns.
//   old-probe   probes both objects as the older host text did, in a loop until killed
//   new-probe   opens both objects as a host does now (and reads the header), in a loop
//   driver      waits for PIRAX_STARTUP_AT (monotonic ns) if given, constructs, reports; then
//               sets mode 2 and ends, or with PIRAX_STARTUP_STAY waits to be killed
//   host-die    opens as a host, takes the mutex and ends holding it
//   bad-host    opens as a host, locks the abandoned mutex and unlocks it without making it
//               consistent, reports the lock's result
[[noreturn]] void RunChild(const std::string& role) {
    const std::string map = Env("PIRAX_STARTUP_MAP"), mutex = Env("PIRAX_STARTUP_MUTEX"),
                      signature = Env("PIRAX_STARTUP_SIGNATURE");
    const TSharedNames names{map.c_str(), mutex.c_str(), signature.c_str()};
    if (role == "old-probe") {
        Say("probing");
        for (;;) {
            OldProbe(map);
            OldProbe(mutex);
        }
    } else if (role == "new-probe") {
        Say("probing");
        for (;;) {
            TSharedMem host(names, TSharedMem::OpenExisting{});
            TSharedHeader h{};
            if (host.Block) host.GetHeader(h);
        }
    } else if (role == "driver") {
        if (const std::string cpu = Env("PIRAX_STARTUP_CPU"); !cpu.empty()) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(std::stoi(cpu), &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        if (const std::string at = Env("PIRAX_STARTUP_AT"); !at.empty()) {
            const int64_t t = std::stoll(at);
            while (MonotonicNs() < t) {
            }
        }
        TSharedMem mem(names);
        Say(DriverReport(mem));
        if (Env("PIRAX_STARTUP_STAY").empty()) {
            // Left for the next start to find: it must not be mistaken for a live block.
            mem.SetMode(0, 2);
            std::_Exit(0);
        }
        for (;;) pause();  // holding the objects
    } else if (role == "host-die") {
        TSharedMem host(names, TSharedMem::OpenExisting{});
        if (!host.Block || host.MutexHandle.Wait(1000) != platform::kWaitObject0) std::_Exit(3);
        Say("held");
        std::_Exit(0);
    } else if (role == "bad-host") {
        TSharedMem host(names, TSharedMem::OpenExisting{});
        if (!host.Block) std::_Exit(3);
        // A second descriptor, never closed: closing it would drop this process's locks.
        int fd = shm_open(("/" + mutex).c_str(), O_RDWR, 0);
        void* m = fd < 0 ? MAP_FAILED
                         : mmap(nullptr, platform::kNamedMutexSize, PROT_READ | PROT_WRITE,
                                MAP_SHARED, fd, 0);
        if (m == MAP_FAILED) std::_Exit(3);
        const int rc = pthread_mutex_lock(static_cast<pthread_mutex_t*>(m));
        pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m));
        Say(rc == EOWNERDEAD ? "owner dead, unlocked" : "lock " + std::to_string(rc));
        std::_Exit(0);
    }
    for (;;) pause();
}

const bool kChildRole = [] {
    const std::string role = Env("PIRAX_STARTUP_CHILD");
    if (!role.empty()) RunChild(role);
    return false;
}();

class ExchangeStartup : public ::testing::Test {
  protected:
    std::vector<std::string> outputs;
    ~ExchangeStartup() override {
        for (const std::string& f : outputs) std::filesystem::remove(f);
    }

    std::unique_ptr<testsupport::Child> Start(const TestNames& names, const std::string& role,
                                              std::map<std::string, std::string> extra = {}) {
        static int serial = 0;
        std::string out = ::testing::TempDir() + "exchange_startup_" + std::to_string(getpid()) +
                          "_" + std::to_string(serial++) + ".txt";
        outputs.push_back(out);
        extra["PIRAX_STARTUP_CHILD"] = role;
        extra["PIRAX_STARTUP_MAP"] = names.Map();
        extra["PIRAX_STARTUP_MUTEX"] = names.Mutex();
        extra["PIRAX_STARTUP_SIGNATURE"] = names.Signature();
        return std::make_unique<testsupport::Child>(
            std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe").string()},
            std::move(extra), "", out);
    }
    static bool Says(testsupport::Child& c, const std::string& text,
                     std::chrono::milliseconds t = 20s) {
        return testsupport::WaitUntil([&] { return c.Output().find(text) != std::string::npos; },
                                      t);
    }
    // Drivers released at one moment on fresh names: one header, each of them counted once.
    void StartTogether(int drivers, int round) {
        TestNames names;
        // All wait for the same moment, a little after all have surely started.
        const std::string at = std::to_string(MonotonicNs() + 100'000'000);
        std::vector<std::unique_ptr<testsupport::Child>> started;
        std::string outputs;
        // On one processor a joiner woken by the creator's lock change can run before the
        // creator goes on to its header.
        const std::string cpu = std::to_string(std::max(0, sched_getcpu()));
        for (int i = 0; i < drivers; ++i)
            started.push_back(Start(names, "driver",
                                    {{"PIRAX_STARTUP_AT", at},
                                     {"PIRAX_STARTUP_STAY", "1"},
                                     {"PIRAX_STARTUP_CPU", cpu}}));
        for (auto& d : started) {
            ASSERT_TRUE(Says(*d, "\n")) << d->Output();
            outputs += d->Output();
            ASSERT_EQ(d->Output().rfind("block 1 mutex 1 header " + names.Signature() + "|99|", 0),
                      0u)
                << "round " << round << ": " << d->Output();
        }
        TSharedMem host(names.Names(), TSharedMem::OpenExisting{});
        ASSERT_NE(host.Block, nullptr)
            << "round " << round << ": status " << int(host.MapHandle.Status()) << "/"
            << int(host.MutexHandle.Status());
        TSharedHeader h{};
        ASSERT_TRUE(host.GetHeader(h));
        EXPECT_STREQ(h.Signature, names.Signature().c_str()) << "round " << round;
        EXPECT_EQ(h.Version, 99) << "round " << round;
        EXPECT_EQ(h.Mode[0], 1) << "round " << round;
        ASSERT_EQ(h.AttachCount, drivers) << "round " << round << "\n" << outputs;
    }
    // Runs a driver to its end and returns its report line.
    std::string RunDriver(const TestNames& names) {
        auto driver = Start(names, "driver");
        EXPECT_TRUE(driver->WaitExit(30s));
        EXPECT_EQ(driver->ExitCode(), 0);
        return driver->Output();
    }
};

// A new block, its mutex working: header written, one value in and out.
std::string NewBlockReport(const TestNames& names) {
    return "block 1 mutex 1 header " + names.Signature() + "|99|1|1|1|0 put 0 get 0 7.25\n";
}

TEST_F(ExchangeStartup, DriversStartingBesideProbersOfBothKindsComeUpWithANewBlock) {
    // About one start in ten went wrong beside a single polling host: this many rounds of two
    // starts each catch such a fault all but surely.
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        TestNames names;
        auto oldProbe = Start(names, "old-probe");
        auto newProbe = Start(names, "new-probe");
        ASSERT_TRUE(Says(*oldProbe, "probing") && Says(*newProbe, "probing"));
        // Fresh names, then the objects the first driver left behind.
        const std::string fresh = RunDriver(names);
        ASSERT_EQ(fresh, NewBlockReport(names)) << "round " << round << ", fresh names";
        const std::string stale = RunDriver(names);
        ASSERT_EQ(stale, NewBlockReport(names)) << "round " << round << ", left-over objects";
        EXPECT_TRUE(oldProbe->Running() && newProbe->Running());
    }
}

// Drivers released at one moment on fresh names: one header, each of them counted once.
TEST_F(ExchangeStartup, TwoDriversOnTheSameFreshNamesAtOnceCountTwoOverOneHeader) {
    // About one round in twenty went wrong before: this many catch it all but surely.
    for (int round = 0; round < 80; ++round) ASSERT_NO_FATAL_FAILURE(StartTogether(2, round));
}

TEST_F(ExchangeStartup, FourDriversOnTheSameFreshNamesAtOnceCountFourOverOneHeader) {
    for (int round = 0; round < 10; ++round) ASSERT_NO_FATAL_FAILURE(StartTogether(4, round));
}

TEST_F(ExchangeStartup, ADriverThatMeetsAnAbandonedMutexNeitherInitialisesNorJoins) {
    TestNames names;
    TSharedMem driver(names.Names());
    driver.SetMode(0, 2);
    ASSERT_EQ(driver.PutSample(0, 4.5), 0);
    auto holder = Start(names, "host-die");
    ASSERT_TRUE(holder->WaitExit(20s));
    ASSERT_EQ(holder->Output(), "held\n");
    // Its constructor's wait is the one failed operation: no count, no new header; the report's
    // own operations then succeed.
    auto late = Start(names, "driver", {{"PIRAX_STARTUP_STAY", "1"}});
    ASSERT_TRUE(Says(*late, "\n")) << late->Output();
    EXPECT_EQ(late->Output(),
              "block 1 mutex 1 header " + names.Signature() + "|99|1|2|1|1 put 1 get 1 4.5\n");
    EXPECT_EQ(driver.GetInfo(1), 1);
}

TEST_F(ExchangeStartup, AHostThatUnlocksWithoutRepairLeavesTheMutexFailingUntilAllLetGo) {
    TestNames names;
    {
        TSharedMem driver(names.Names());
        driver.SetMode(0, 2);
        ASSERT_EQ(driver.PutSample(0, 4.5), 0);
        auto holder = Start(names, "host-die");
        ASSERT_TRUE(holder->WaitExit(20s));
        ASSERT_EQ(holder->Output(), "held\n");
        auto bad = Start(names, "bad-host");
        ASSERT_TRUE(bad->WaitExit(20s));
        ASSERT_EQ(bad->Output(), "owner dead, unlocked\n");
        // Not recoverable: every wait fails at once, not as a time-out and not as abandoned.
        double v = 1.0;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(driver.GetSample(0, v), kGetFailed);
        EXPECT_EQ(driver.GetSample(0, v), kGetFailed);
        EXPECT_EQ(v, 1.0);
        EXPECT_EQ(driver.PutSample(0, 5.0), kPutFailed);
        EXPECT_EQ(driver.GetMode(0), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 4 * 150ms);
        // A driver joining now neither counts itself in nor writes a header.
        auto late = Start(names, "driver", {{"PIRAX_STARTUP_STAY", "1"}});
        ASSERT_TRUE(Says(*late, "\n")) << late->Output();
        EXPECT_EQ(late->Output(), "block 1 mutex 1 header none put -1 get -4 0\n");
        EXPECT_EQ(driver.Block->AttachCount, 1);
        EXPECT_EQ(driver.Block->Mode[0], 2);
        EXPECT_EQ(driver.Block->Channel[0].Count, 1);
    }
    // Once every holder has let go, the next start gets new objects and a working mutex.
    EXPECT_EQ(RunDriver(names), NewBlockReport(names));
}

}  // namespace
