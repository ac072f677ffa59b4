// What another process of the same user can do to the named objects on POSIX, and what a driver
// and a host then do: cut them short while the driver makes them (never a "Bus error"), cut them
// and grow them again under a running block (a broken block, said as one, not another host),
// leave them behind at another size (made afresh unless someone holds them), make /dev/shm too
// small for the block (no block, with the system's reason, at once), and a remap of a cut
// mapping that the system refuses (the process ends as it would without the guard).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "exchange/SMem.h"
#include "platform/NamedObjects.h"
#include "support/Child.h"
#include "support/Names.h"
#include "support/Squatter.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TestNames;

// Waits for a child process; its status, or nothing when it still ran after the limit (it is
// then ended).
std::optional<int> WaitChild(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
    return status;
}

std::string Ended(const std::optional<int>& status) {
    if (!status) return "still running after the limit";
    if (WIFSIGNALED(*status)) return std::string("killed by ") + strsignal(WTERMSIG(*status));
    return "exit " + std::to_string(WEXITSTATUS(*status));
}

// Cuts the object to 0 and grows it to size again, from another process (a descriptor of this
// process's own closed would drop its locks).
void CutAndRegrow(const std::string& name, off_t size) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(("/dev/shm/" + name).c_str(), O_RDWR);
        _exit(fd >= 0 && ftruncate(fd, 0) == 0 && ftruncate(fd, size) == 0 ? 0 : 3);
    }
    ASSERT_EQ(Ended(WaitChild(pid, 10s)), "exit 0");
}

off_t SizeOf(const std::string& name) {
    struct stat st {};
    return stat(("/dev/shm/" + name).c_str(), &st) == 0 ? st.st_size : -1;
}

// A peer truncates the driver's new objects in a loop while the driver makes them, round after
// round: the driver's process must live through every round (the guard covers a mapping from
// the moment it exists, also while the new mutex is made).
TEST(NamedFaults, APeerCuttingTheObjectsWhileTheDriverMakesThemNeverEndsIt) {
    constexpr int kRounds = 300;
    TestNames base;
    std::vector<std::string> maps, mutexes;
    for (int k = 0; k < kRounds; ++k) {
        maps.push_back(base.Map() + std::to_string(k));
        mutexes.push_back(base.Mutex() + std::to_string(k));
    }
    struct Shared {
        std::atomic<int> round{-1};
        std::atomic<bool> done{false};
    };
    void* at =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(at, MAP_FAILED);
    auto* shared = new (at) Shared;

    const pid_t cutter = fork();
    if (cutter == 0) {
        while (!shared->done.load()) {
            const int k = shared->round.load();
            if (k < 0) continue;
            for (const std::string* name : {&mutexes[size_t(k)], &maps[size_t(k)]}) {
                const int fd = open(("/dev/shm/" + *name).c_str(), O_RDWR);
                if (fd < 0) continue;
                if (ftruncate(fd, 0) != 0) _exit(3);
                close(fd);
            }
        }
        _exit(0);
    }
    const pid_t driver = fork();
    if (driver == 0) {
        for (int k = 0; k < kRounds; ++k) {
            shared->round.store(k);
            TSharedMem mem(TSharedNames{maps[size_t(k)].c_str(), mutexes[size_t(k)].c_str(),
                                        base.Signature().c_str()});
            mem.PutSample(0, 1.0);
            double v;
            mem.GetSample(0, v);
        }
        _exit(0);
    }
    const std::string driverEnd = Ended(WaitChild(driver, 120s));
    shared->done.store(true);
    const std::string cutterEnd = Ended(WaitChild(cutter, 10s));
    for (int k = 0; k < kRounds; ++k) {
        platform::UnlinkNamedObject(maps[size_t(k)]);
        platform::UnlinkNamedObject(mutexes[size_t(k)]);
        platform::UnlinkNamedObject(DriverMarkName(maps[size_t(k)]));
    }
    munmap(at, sizeof(Shared));
    EXPECT_EQ(driverEnd, "exit 0") << "no Bus error";
    EXPECT_EQ(cutterEnd, "exit 0");
}

// The block or the mutex cut to 0 and grown again under a running driver and a host of the same
// process, with no access in between: no SIGBUS to tell, but the block's signature is gone or
// the mutex is a plain one of zeros. Every operation fails from then on, and the driver's watch
// says so once, after 3 s.
TEST(NamedFaults, AnObjectCutAndGrownAgainIsABrokenBlock) {
    struct Case {
        const char* what;
        bool mutex;
    };
    for (const Case& c : {Case{"the block", false}, Case{"the mutex", true}}) {
        SCOPED_TRACE(c.what);
        TestNames names;
        TSharedMem driver(names.Names());
        ASSERT_NE(driver.Block, nullptr);
        ASSERT_EQ(driver.PutSample(0, 1.0), 0);
        TSharedMem host(names.Names(), TSharedMem::OpenExisting{});
        double v = 0;
        ASSERT_EQ(host.GetSample(0, v), 0);
        ASSERT_EQ(driver.PutSample(0, 2.0), 0);
        TBlockWatch watch;
        EXPECT_EQ(watch.Pass(0, driver), std::nullopt);

        if (c.mutex)
            CutAndRegrow(names.Mutex(), off_t(platform::kNamedMutexSize));
        else
            CutAndRegrow(names.Map(), off_t(sizeof(TSharedBlock)));

        EXPECT_EQ(driver.PutSample(0, 3.0), kPutFailed);
        EXPECT_EQ(driver.GetMode(0), 0) << "no mode byte from a block of zeros";
        EXPECT_EQ(driver.GetInfo(1), 0);
        EXPECT_TRUE(driver.Broken());
        v = 7;
        EXPECT_EQ(host.GetSample(0, v), kGetFailed);
        EXPECT_EQ(v, 7);
        TSharedHeader h{};
        EXPECT_FALSE(host.GetHeader(h)) << "no indices of zeros for the host to compare";
        EXPECT_TRUE(host.Broken());

        EXPECT_EQ(watch.Pass(100, driver), std::nullopt);
        driver.GetMode(0);
        EXPECT_EQ(watch.Pass(3099, driver), std::nullopt);
        driver.GetMode(0);
        EXPECT_EQ(watch.Pass(3100, driver),
                  "Blad bloku:" + names.Map() + " (obiekt obciety, operacje nie dzialaja od 3 s)");
        driver.GetMode(0);
        EXPECT_EQ(watch.Pass(9000, driver), std::nullopt) << "one line";
    }
}

// pirax-host recording from a block that is cut and grown again: it says the block was broken,
// and counts no other host for the read index that went back to 0.
TEST(NamedFaults, TheRecorderSaysTheBlockWasBrokenRatherThanCountingAnotherHost) {
    TestNames names;
    TSharedMem driver(names.Names());
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / testsupport::UniqueName("named_faults_");
    std::filesystem::create_directories(dir);
    {
        testsupport::Child host({testsupport::ProgramPath("pirax-host"), "--names", names.Map(),
                                 names.Mutex(), "record", "--seconds", "3", "--csv", "rec.csv"},
                                {}, dir.string());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return driver.GetMode(0) == 2; }, 10s))
            << host.Output();
        for (int i = 0; i < 100; ++i) ASSERT_GE(driver.PutSample(0, i), 0);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return driver.GetCount(0) == 0; }, 10s))
            << "the host took them: its read index is at 100";
        CutAndRegrow(names.Map(), off_t(sizeof(TSharedBlock)));
        driver.PutSample(0, 1.0);
        ASSERT_TRUE(host.WaitExit(20s));
        const std::string out = host.Output();
        EXPECT_NE(out.find("pirax-host: the block was broken"), std::string::npos) << out;
        EXPECT_EQ(out.find("another host"), std::string::npos) << out;
        EXPECT_NE(out.find("100 values in"), std::string::npos) << out;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// Objects of this user, mode 0600, at other sizes: left over (nobody holds them), they are made
// afresh whatever their size; held by a live process, the one of the wrong size is refused.
TEST(NamedFaults, ALeftOverObjectOfThisUserIsMadeAfreshWhateverItsSize) {
    struct Case {
        const char* what;
        off_t mapSize, mutexSize;
        bool live;
    };
    const Case cases[] = {
        {"a small block, left over", 100, 64, false},
        {"a large block, left over", 65536, 64, false},
        {"a large mutex, left over", 16472, 4096, false},
        {"both wrong, left over", 1000, 100, false},
        {"a small block, in use", 100, 64, true},
        {"a small mutex, in use", 16472, 32, true},
    };
    const uid_t self = geteuid();
    const passwd* pw = getpwuid(self);
    const std::string user = pw ? std::string(pw->pw_name) + " " : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestNames names;
        testsupport::SquatSpec squat;
        squat.mode = 0600;
        squat.mapSize = c.mapSize;
        squat.mutexSize = c.mutexSize;
        squat.live = c.live;
        testsupport::Squatter squatter(names.Map(), names.Mutex(), squat);
        ASSERT_TRUE(squatter.Ready());
        if (!c.live) squatter.Finish();  // nobody holds them now

        TSharedMem driver(names.Names());
        if (!c.live) {
            EXPECT_TRUE(driver.StartReport().empty()) << driver.StartReport().front();
            ASSERT_NE(driver.Block, nullptr);
            EXPECT_FALSE(driver.MapHandle.Existed());
            EXPECT_EQ(SizeOf(names.Map()), off_t(sizeof(TSharedBlock)));
            EXPECT_EQ(SizeOf(names.Mutex()), off_t(platform::kNamedMutexSize));
            TSharedHeader h{};
            ASSERT_TRUE(driver.GetHeader(h));
            EXPECT_STREQ(h.Signature, names.Signature().c_str());
            EXPECT_EQ(h.AttachCount, 1);
            EXPECT_EQ(driver.PutSample(0, 2.5), 0);
            continue;
        }
        const bool mapWrong = c.mapSize != off_t(sizeof(TSharedBlock));
        const std::string& name = mapWrong ? names.Map() : names.Mutex();
        const off_t size = mapWrong ? c.mapSize : c.mutexSize;
        const std::vector<std::string> expected{"Obcy obiekt:" + name + " (wlasciciel " + user +
                                                std::to_string(self) + ", tryb 0600, rozmiar " +
                                                std::to_string(size) + ")"};
        EXPECT_EQ(driver.StartReport(), expected);
        EXPECT_EQ(driver.PutSample(0, 2.5), kPutFailed);
        EXPECT_EQ(squatter.Finish(), "untouched");
    }
}

// A /dev/shm with no room for the block (a small tmpfs in a mount namespace of a child's own):
// the driver starts without a block and says why at once, with the system's reason; its mutex
// and its mark, which fit, are made.
TEST(NamedFaults, AFullDevShmIsNoBlockWithTheSystemsReasonAtTheStart) {
    TestNames names;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        auto say = [&](const std::string& text) {
            const std::string line = text + "\n";
            if (write(pipeFds[1], line.data(), line.size()) < 0) _exit(3);
        };
        // Room for three pages: the mark's and the mutex's, not the block's five.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=12k,mode=1777") != 0) {
            say(std::string("skip: cannot mount a small tmpfs on /dev/shm here (") +
                std::strerror(errno) + "; needs root, as CI runs)");
            _exit(0);
        }
        TSharedMem mem(names.Names());
        say(std::string("block ") + (mem.Block ? "yes" : "no") + " mutex " +
            (mem.MutexHandle.Valid() ? "yes" : "no"));
        for (const std::string& line : mem.StartReport()) say(line);
        _exit(0);
    }
    close(pipeFds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(pipeFds[0]);
    ASSERT_EQ(Ended(WaitChild(pid, 20s)), "exit 0") << out;
    if (out.rfind("skip:", 0) == 0) GTEST_SKIP() << out;
    EXPECT_EQ(out, "block no mutex yes\nBrak bloku:" + names.Map() + " (blad " +
                       std::to_string(ENOSPC) + ": " + std::strerror(ENOSPC) + ")\n");
}

// The guard puts zero pages in place of a mapping cut short; when the system refuses even that
// (here a filter that fails every mmap), the process ends as it would without the guard, and
// does not fault again for ever.
TEST(NamedFaults, AFailedRemapEndsTheProcessAsWithoutTheGuard) {
    TestNames names;
    const pid_t pid = fork();
    if (pid == 0) {
        platform::NamedMapping mapping;
        if (!mapping.CreateOrOpen(names.Map(), sizeof(TSharedBlock))) _exit(3);
        const int fd = open(("/dev/shm/" + names.Map()).c_str(), O_RDWR);
        if (fd < 0 || ftruncate(fd, 0) != 0) _exit(3);
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mmap, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOMEM),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(4);
        *static_cast<volatile char*>(mapping.Data()) = 1;
        _exit(0);
    }
    const std::optional<int> status = WaitChild(pid, 10s);
    ASSERT_TRUE(status) << "it faulted again and again";
    ASSERT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) >= 3) << Ended(status);
    // Killed by SIGBUS; under a sanitizer, its own handler reports it and exits.
    EXPECT_TRUE(WIFSIGNALED(*status) || WEXITSTATUS(*status) != 0) << Ended(status);
}

}  // namespace
