// The host launch: finding the program as the shell would, starting it whole and without a
// shell, what the child inherits, and that no zombie stays behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/PiraxTh.h"
#include "device/PiraxIO.h"
#include "diagnostics/Global.h"
#include "exchange/SMem.h"
#include "fakes/FakeSerialPort.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Children of this process that have ended but were not reaped.
int ZombieChildren() {
    int zombies = 0;
    const std::string self = std::to_string(getpid());
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = ReadAll(e.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == self && state == "Z") ++zombies;
    }
    return zombies;
}

class HostLaunch : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("pirax-launch-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const char* path = std::getenv("PATH");
        oldPath_ = path ? path : "";
    }
    void TearDown() override {
        setenv("PATH", oldPath_.c_str(), 1);
        unsetenv("PIRAX_TEST_OUT");
        fs::remove_all(dir_);
    }
    // A shell script that appends what `body` prints to $PIRAX_TEST_OUT.
    fs::path Script(const std::string& name, const std::string& body, bool executable = true) {
        const fs::path p = dir_ / name;
        std::ofstream(p) << "#!/bin/sh\n{ " << body << "; } >> \"$PIRAX_TEST_OUT\"\n";
        fs::permissions(
            p, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return p;
    }
    fs::path Out() const { return dir_ / "out.txt"; }
    void UseOut() { setenv("PIRAX_TEST_OUT", Out().c_str(), 1); }
    std::string WaitOut() {
        WaitFor([&] { return ReadAll(Out()).find('\n') != std::string::npos; },
                std::chrono::seconds(20));
        return ReadAll(Out());
    }

    fs::path dir_;
    std::string oldPath_;
};

TEST_F(HostLaunch, FindsLikeTheShell) {
    const fs::path prog = Script("finder-prog", "true");
    Script("not-executable", "true", false);
    fs::create_directories(dir_ / "a-directory");
    setenv("PATH", ("/nonexistent:" + dir_.string()).c_str(), 1);
    const struct {
        std::string name;
        std::string found;
    } cases[] = {
        {"finder-prog", prog.string()},
        {prog.string(), prog.string()},  // a name with a slash is a path
        {"not-executable", ""},
        {"a-directory", ""},
        {"no-such-program", ""},
        {(dir_ / "no-such-program").string(), ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::FindExecutable(c.name), c.found) << c.name;
}

TEST_F(HostLaunch, StartsALongNameWholeWithoutArguments) {
    // Longer than 31 characters in every form: the name is never cut.
    const std::string name = "host-program-with-a-name-well-beyond-thirty-one-characters";
    ASSERT_GT(name.size(), 31u);
    Script(name, "echo \"args=$# self=$0\"");
    Script(name.substr(0, 31), "echo cut-name-started");
    setenv("PATH", dir_.c_str(), 1);
    UseOut();
    ASSERT_TRUE(StartHostProgram(name));
    const std::string out = WaitOut();
    EXPECT_EQ(out.find("cut-name-started"), std::string::npos) << out;
    EXPECT_NE(out.find("args=0 self="), std::string::npos) << out;
    EXPECT_NE(out.find(name), std::string::npos) << out;
}

TEST_F(HostLaunch, MissingProgramStartsNothing) {
    setenv("PATH", dir_.c_str(), 1);
    EXPECT_FALSE(StartHostProgram("Vantrix"));
    EXPECT_FALSE(StartHostProgram((dir_ / "nothing-here").string()));
    EXPECT_FALSE(StartHostProgram(""));
    EXPECT_FALSE(platform::StartProgram((dir_ / "nothing-here").string()));
}

TEST_F(HostLaunch, ChildIsReaped) {
    const fs::path prog = Script("quick-host", "echo ended");
    UseOut();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(StartHostProgram(prog.string()));
    WaitFor([&] { return ReadAll(Out()).size() >= 3 * std::string("ended\n").size(); },
            std::chrono::seconds(20));
    EXPECT_EQ(ReadAll(Out()), "ended\nended\nended\n");
    EXPECT_TRUE(WaitFor([] { return ZombieChildren() == 0; }, std::chrono::seconds(20)))
        << ZombieChildren() << " zombie children";
}

TEST_F(HostLaunch, ChildGetsNoDescriptorsNoBlockedSignalsNormalScheduling) {
    // A descriptor without close-on-exec (like a port held with an exclusive lock).
    // Numbered high, away from what the child opens itself.
    const int opened = open((dir_ / "held").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(opened, 0);
    const int fd = fcntl(opened, F_DUPFD, 100);
    close(opened);
    ASSERT_GE(fd, 100);
    // An awk program run directly (a shell would reset its own signal mask) that reports on
    // itself: the descriptor, its blocked signals and its scheduling policy.
    const fs::path prog = dir_ / "inspect-host";
    std::ofstream(prog)
        << "#!/usr/bin/awk -f\n"
           "BEGIN {\n"
           "  out = ENVIRON[\"PIRAX_TEST_OUT\"]\n"
           "  if ((getline x < \"/proc/self/fd/"
        << fd
        << "\") >= 0) print \"fd=inherited\" >> out\n"
           "  else print \"fd=closed\" >> out\n"
           "  while ((getline l < \"/proc/self/status\") > 0) if (l ~ /^SigBlk/) print l >> out\n"
           "  getline st < \"/proc/self/stat\"; split(st, f, \" \")\n"
           "  print \"policy=\" f[41] >> out\n"
           "}\n";
    fs::permissions(prog, fs::perms::owner_all);
    UseOut();
    // Started from a thread that blocks signals and, when allowed, runs time-critical.
    bool fifo = false;
    bool started = false;
    std::thread starter([&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        sched_param sp{};
        sp.sched_priority = sched_get_priority_max(SCHED_FIFO);
        fifo = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
        started = StartHostProgram(prog.string());
    });
    starter.join();
    ASSERT_TRUE(started);
    WaitFor([&] { return ReadAll(Out()).find("policy=") != std::string::npos; },
            std::chrono::seconds(20));
    const std::string out = ReadAll(Out());
    close(fd);
    EXPECT_NE(out.find("fd=closed"), std::string::npos) << out;
    EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
    EXPECT_NE(out.find("policy=0"), std::string::npos)
        << out << (fifo ? " (caller ran SCHED_FIFO)" : "");
}

TEST_F(HostLaunch, TheThreadThatReapsAChildStartedTimeCriticalRunsNormally) {
    const fs::path prog = Script("slow-host", "sleep 3; echo ended");
    UseOut();
    bool fifo = false, started = false;
    std::thread starter([&] {
        sched_param sp{};
        sp.sched_priority = sched_get_priority_min(SCHED_FIFO);
        fifo = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
        started = StartHostProgram(prog.string());
    });
    starter.join();
    ASSERT_TRUE(started);
    if (!fifo) GTEST_SKIP() << "SCHED_FIFO not allowed here: nothing to inherit";
    // While the child runs, the only other thread of this process is the one waiting for it.
    std::vector<std::pair<int, int>> others;  // thread id, policy
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        const int tid = std::stoi(e.path().filename().string());
        if (tid != getpid()) others.emplace_back(tid, sched_getscheduler(tid));
    }
    EXPECT_TRUE(ReadAll(Out()).empty()) << "the child ended before the check";
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].second, SCHED_OTHER);
    WaitFor([&] { return !ReadAll(Out()).empty(); }, std::chrono::seconds(20));
}

// Counts the loop's sleeps (one per pass) on the board's virtual time.
class PassCounter final : public platform::Clock {
  public:
    explicit PassCounter(fakes::FakeSerialPort& board) : board_(board) {}
    uint32_t TickCount() override { return board_.TickCount(); }
    void Sleep(uint32_t ms) override {
        ++passes;
        board_.Advance(ms);
    }
    std::atomic<int> passes{0};

  private:
    fakes::FakeSerialPort& board_;
};

// A stop that cuts the initialisation short (here, as the start command goes out) starts no host
// program; one that comes during the sequence's last read leaves the sequence whole, and the host
// is started. No pass runs in either case.
TEST_F(HostLaunch, TheThreadStartsTheHostWhenStoppedOnlyIfTheInitialisationWasWhole) {
    const std::string map = "PiraxAcqLaunch" + std::to_string(getpid()) + "M";
    const std::string mutex = "PiraxAcqLaunch" + std::to_string(getpid()) + "X";
    const TSharedNames names{map.c_str(), mutex.c_str(), "Acq launch test 2002 v. 0.99"};
    platform::MainQueue::SetMainThread();
    CreateGlobalVar();
    SharedMem = new TSharedMem(names);
    SharedMem->SetMode(0, 2);

    // A name longer than 31 characters, started whole.
    const fs::path prog = Script("host-started-by-the-acquisition-thread", "echo host-started");
    for (const bool atTheLastRead : {false, true}) {
        SCOPED_TRACE(atTheLastRead ? "stop during the last read" : "stop at the start command");
        ResetLinkStateForTests();
        UseOut();
        fakes::FakeSerialPort board;  // silent: every read waits out its time-out
        PassCounter clock(board);
        {
            TPiraxTh th(9, 100, true);
            th.SetLinkFactory([&board](uint16_t port) {
                return std::make_unique<TPirax>(port, board.MakePort(), &board);
            });
            th.SetClock(clock);
            th.MedianSize = 5;
            th.MeanSize = 5;
            TInitState s;
            s.StartExe = true;
            s.ExeName = prog.string();
            s.Range = 1;
            s.InitCmd = {"", "w d1 60", "", "w d4 89", "w d1 64", "w d1 65", "w d1 60", "ma"};
            th.SetInitState(s);
            if (atTheLastRead) {
                // The version query's three reads and the sequence's 35: the last one.
                board.SetIdleHook([&](uint32_t) {
                    if (board.TimedOutReads() == 3 + 35) th.Terminate();
                });
            } else {
                board.SetResponder([&th](fakes::FakeSerialPort&, const std::string& w) {
                    if (w == "ma") th.Terminate();
                });
            }
            th.Resume();
            th.WaitFor();
            board.SetResponder(nullptr);
            board.SetIdleHook(nullptr);
            // Three for the version; the sequence has 35, 23 of them before the start command.
            EXPECT_EQ(board.TimedOutReads(), atTheLastRead ? 3u + 35u : 3u + 23u);
        }
        if (atTheLastRead) {
            EXPECT_EQ(WaitOut(), "host-started\n");
        } else {
            // A duration from the thread's end: longer than a host it started takes to write.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            EXPECT_EQ(ReadAll(Out()), "") << "no host for a driver that never initialised";
        }
        EXPECT_EQ(clock.passes, 0);
        EXPECT_EQ(SharedMem->GetCount(0), 0);
    }
    delete SharedMem;
    SharedMem = nullptr;
    platform::UnlinkNamedObject(map);
    platform::UnlinkNamedObject(DriverMarkName(map));
    platform::UnlinkNamedObject(mutex);
}

}  // namespace
