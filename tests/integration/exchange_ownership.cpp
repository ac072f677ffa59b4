// Whose block it is, and who uses it now, under names unique to each test: objects that another
// user made first (mode 0666 and read locks, the way one would read and steer someone else's
// run), objects of this user that others may open or of another size, a creator that is still
// sizing its objects; the hosts of docs/exchange.md and pirax-host refusing what is not theirs;
// the live count of drivers and hosts; objects cut short or overwritten under a running user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "exchange/SMem.h"
#include "support/Child.h"
#include "support/Env.h"
#include "support/Names.h"
#include "support/Squatter.h"

using testsupport::TestNames;

namespace {

using testsupport::Env;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::kOtherUid;
using testsupport::SquatSpec;
using testsupport::Squatter;

// A child role, chosen by PIRAX_OWNERSHIP_CHILD; runs before main and never returns.
//   driver  constructs the block as the driver does, prints its start report and "ready",
//           then holds it until killed
//   host    opens the block as a host, prints "ready" (or "refused"), holds it until killed
[[noreturn]] void RunChild(const std::string& role) {
    const std::string map = Env("PIRAX_OWNERSHIP_MAP"), mutex = Env("PIRAX_OWNERSHIP_MUTEX");
    const TSharedNames names{map.c_str(), mutex.c_str(), "Ownership test"};
    if (role == "driver") {
        static TSharedMem mem(names);
        for (const std::string& line : mem.StartReport()) std::printf("%s\n", line.c_str());
        std::printf("ready\n");
    } else {
        static TSharedMem mem(names, TSharedMem::OpenExisting{});
        std::printf(mem.Block ? "ready\n" : "refused\n");
    }
    std::fflush(stdout);
    for (;;) pause();
}

const bool kChildRole = [] {
    const std::string role = Env("PIRAX_OWNERSHIP_CHILD");
    if (!role.empty()) RunChild(role);
    return false;
}();

std::string TempPath(const std::string& what) {
    static int serial = 0;
    return ::testing::TempDir() + "exchange_ownership_" + std::to_string(getpid()) + "_" +
           std::to_string(serial++) + "_" + what;
}

// A program run to its end, optionally as another user (the test then runs as root).
struct Ran {
    int code = -1;
    std::string output;
};
Ran RunProgram(const std::vector<std::string>& argv, uid_t uid = geteuid()) {
    const std::string out = TempPath("out.txt");
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
        if (!testsupport::BecomeUser(uid)) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    Ran run;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            run.output = "did not end within 30 s\n";
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
    run.output += testsupport::ReadFile(out);
    std::remove(out.c_str());
    return run;
}

Ran HostInfo(const TestNames& names, uid_t uid = geteuid()) {
    return RunProgram(
        {testsupport::ProgramPath("pirax-host"), "--names", names.Map(), names.Mutex(), "info"},
        uid);
}

// What a driver and a host made of the names, as one line, in a child of the given user.
std::string DriverAndHost(const TestNames& names, uid_t uid) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::ostringstream s;
        if (!testsupport::BecomeUser(uid)) _exit(126);
        {
            TSharedMem driver(names.Names());
            double v = 0;
            s << "driver block " << (driver.Block != nullptr) << " mutex "
              << driver.MutexHandle.Valid() << " status " << int(driver.MapHandle.Status()) << "/"
              << int(driver.MutexHandle.Status()) << " put " << driver.PutSample(0, 1.5) << " get "
              << driver.GetSample(0, v) << " mode " << int(driver.GetMode(0));
            for (const std::string& line : driver.StartReport()) s << "\n" << line;
        }
        {
            TSharedMem host(names.Names(), TSharedMem::OpenExisting{});
            s << "\nhost block " << (host.Block != nullptr) << " status "
              << int(host.MapHandle.Status());
        }
        const std::string text = s.str();
        if (write(fds[1], text.data(), text.size()) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return text;
}

// "name " as the system knows the user, "" when it knows no name for it.
std::string UserOf(uid_t uid) {
    const passwd* pw = getpwuid(uid);
    return pw ? std::string(pw->pw_name) + " " : "";
}

std::string Octal(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode));
    return text;
}

// The driver's and a host's refusal of both objects, and pirax-host's.
void ExpectRefused(const TestNames& names, uid_t driverUid, uid_t owner, mode_t mode, off_t mapSize,
                   off_t mutexSize) {
    const std::string denied = std::to_string(int(platform::NamedStatus::Denied));
    auto line = [&](const std::string& name, off_t size) {
        return "Obcy obiekt:" + name + " (wlasciciel " + UserOf(owner) + std::to_string(owner) +
               ", tryb " + Octal(mode) + ", rozmiar " + std::to_string(size) + ")";
    };
    EXPECT_EQ(DriverAndHost(names, driverUid),
              "driver block 0 mutex 0 status " + denied + "/" + denied + " put -1 get -4 mode 0\n" +
                  line(names.Map(), mapSize) + "\n" + line(names.Mutex(), mutexSize) +
                  "\nhost block 0 status " + denied);
    const Ran info = HostInfo(names, driverUid);
    EXPECT_EQ(info.code, 2) << info.output;
    EXPECT_EQ(info.output, "pirax-host: refused the shared block \"" + names.Map() +
                               "\": not this user's own object (owner " + UserOf(owner) + "(uid " +
                               std::to_string(owner) + "), mode " + Octal(mode) + ", " +
                               std::to_string(mapSize) + " bytes)\n");
}

TEST(BlockOwnership, AnotherUsersObjectsAreNeverJoinedByADriverOrAHost) {
    if (!testsupport::IsRoot())
        GTEST_SKIP() << "needs root, to make the objects as another user (uid " << kOtherUid << ")";
    struct Case {
        const char* what;
        uid_t owner;
        mode_t mode;
        bool live;
        uid_t driver;
    };
    const Case cases[] = {
        {"another user's, open to all, in use", kOtherUid, 0666, true, 0},
        {"another user's, open to its owner only, in use", kOtherUid, 0600, true, 0},
        {"another user's, open to all, left over", kOtherUid, 0666, false, 0},
        // Here the open itself is refused; stat still tells whose it is.
        {"root's, met by a driver of another user", 0, 0600, true, kOtherUid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestNames names;
        SquatSpec squat;
        squat.uid = c.owner;
        squat.mode = c.mode;
        squat.live = c.live;
        Squatter squatter(names.Map(), names.Mutex(), squat);
        ASSERT_TRUE(squatter.Ready());
        ExpectRefused(names, c.driver, c.owner, c.mode, 16472, 64);
        EXPECT_EQ(squatter.Finish(), "untouched");
    }
}

TEST(BlockOwnership, ThisUsersObjectsAreUsedOnlyWhenNobodyElseMayOpenThemAndTheirSizeFits) {
    const uid_t self = geteuid();
    enum Outcome { Refused, New, Joined };
    struct Case {
        const char* what;
        mode_t mode;
        off_t mapSize, mutexSize;
        bool live;
        int sizeAfterMs;
        Outcome outcome;
    };
    const Case cases[] = {
        {"open to the group, in use", 0640, 16472, 64, true, 0, Refused},
        {"open to others, left over", 0604, 16472, 64, false, 0, Refused},
        // Nobody holds them: left over, whatever their size, so new (tests/platform/
        // named_faults_posix.cpp has the sizes that a live user holds).
        {"of other sizes, left over", 0600, 1000, 100, false, 0, New},
        // A creator that ended between making and sizing them: nobody holds them, so new.
        {"of size 0, left over", 0600, 0, 0, false, 0, New},
        // A creator between making and sizing them: joined once it is done, not given up on.
        {"of size 0 while its creator sizes them", 0600, 16472, 64, true, 500, Joined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestNames names;
        SquatSpec squat;
        squat.mode = c.mode;
        squat.mapSize = c.mapSize;
        squat.mutexSize = c.mutexSize;
        squat.live = c.live;
        squat.sizeAfterMs = c.sizeAfterMs;
        Squatter squatter(names.Map(), names.Mutex(), squat);
        ASSERT_TRUE(squatter.Ready());
        if (c.outcome == Refused) {
            ExpectRefused(names, self, self, c.mode, c.mapSize, c.mutexSize);
            EXPECT_EQ(squatter.Finish(), "untouched");
            continue;
        }
        const auto t0 = std::chrono::steady_clock::now();
        TSharedMem driver(names.Names());
        ASSERT_NE(driver.Block, nullptr);
        EXPECT_TRUE(driver.StartReport().empty());
        EXPECT_EQ(driver.MapHandle.Existed(), c.outcome == Joined);
        TSharedHeader h{};
        ASSERT_TRUE(driver.GetHeader(h));
        if (c.outcome == New) {
            EXPECT_STREQ(h.Signature, names.Signature().c_str());
            EXPECT_EQ(h.AttachCount, 1);
        } else {
            EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms) << "waited for its creator";
            EXPECT_STREQ(h.Signature, Squatter::kSignature);
            EXPECT_EQ(h.AttachCount, Squatter::kAttach + 1);
        }
        EXPECT_EQ(driver.PutSample(0, 2.5), 0);
    }
}

// The C host of docs/exchange.md, as it stands there, on this test's names.
class DocsHost : public ::testing::Test {
  protected:
    std::string exe = TempPath("take");
    void SetUp() override {
        if (system("command -v cc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no C compiler (cc)";
    }
    void TearDown() override { fs::remove(exe); }
    // Compiles the example for these names; false with the compiler's words on failure.
    bool Build(const TestNames& names, std::string& error) {
        const std::string doc = testsupport::ReadFile(PIRAX_SOURCE_DIR "/docs/exchange.md");
        const size_t at = doc.find("## Example: taking one value in C");
        const size_t open = doc.find("```c\n", at);
        const size_t close = doc.find("```\n", open + 5);
        if (at == std::string::npos || open == std::string::npos || close == std::string::npos) {
            error = "no C example in docs/exchange.md";
            return false;
        }
        std::string code = doc.substr(open + 5, close - open - 5);
        for (auto [from, to] : {std::pair{"\"/Qdxmem\"", "\"/" + names.Map() + "\""},
                                std::pair{"\"/QdxMtx\"", "\"/" + names.Mutex() + "\""}}) {
            const size_t p = code.find(from);
            if (p == std::string::npos) {
                error = std::string("the example does not name ") + from;
                return false;
            }
            code.replace(p, std::strlen(from), to);
        }
        const std::string src = exe + ".c";
        std::ofstream(src) << code;
        const Ran cc = RunProgram({"/bin/sh", "-c", "cc -Wall -o '" + exe + "' '" + src + "'"});
        fs::remove(src);
        error = cc.output;
        return cc.code == 0;
    }
};

TEST_F(DocsHost, TakesFromItsUsersBlockAndRefusesOneOthersMayOpen) {
    {
        TestNames names;
        std::string error;
        ASSERT_TRUE(Build(names, error)) << error;
        TSharedMem driver(names.Names());
        ASSERT_EQ(driver.PutSample(0, 12.5), 0);
        const Ran own = RunProgram({exe});
        EXPECT_EQ(own.code, 0) << own.output;
        EXPECT_EQ(own.output, "12.500000 mV (0 more waiting)\n");
    }
    std::vector<SquatSpec> others(1);
    others[0].mode = 0660;
    if (testsupport::IsRoot()) {
        others.emplace_back();
        others[1].uid = kOtherUid;
        others[1].mode = 0666;
    }
    for (const SquatSpec& squat : others) {
        SCOPED_TRACE("uid " + std::to_string(squat.uid) + " mode " + Octal(squat.mode));
        TestNames names;
        std::string error;
        ASSERT_TRUE(Build(names, error)) << error;
        Squatter squatter(names.Map(), names.Mutex(), squat);
        ASSERT_TRUE(squatter.Ready());
        const Ran foreign = RunProgram({exe});
        EXPECT_EQ(foreign.code, 2) << foreign.output;
        EXPECT_EQ(foreign.output, "not this user's own block: refused\n");
        EXPECT_EQ(squatter.Finish(), "untouched");
    }
}

// Drivers and hosts as processes of their own, started again from this program.
class Users : public ::testing::Test {
  protected:
    TestNames names;
    std::vector<std::string> outputs;
    ~Users() override {
        for (const std::string& f : outputs) fs::remove(f);
    }
    std::unique_ptr<testsupport::Child> Start(const std::string& role) {
        outputs.push_back(TempPath(role + ".txt"));
        auto child = std::make_unique<testsupport::Child>(
            std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()},
            std::map<std::string, std::string>{{"PIRAX_OWNERSHIP_CHILD", role},
                                               {"PIRAX_OWNERSHIP_MAP", names.Map()},
                                               {"PIRAX_OWNERSHIP_MUTEX", names.Mutex()}},
            "", outputs.back());
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] { return child->Output().find("ready\n") != std::string::npos; }, 20s))
            << child->Output();
        return child;
    }
    // The drivers and hosts lines of pirax-host info.
    std::string Counts() {
        const Ran info = HostInfo(names);
        EXPECT_EQ(info.code, 0) << info.output;
        std::string counts;
        std::istringstream in(info.output);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("drivers", 0) == 0 || line.rfind("hosts", 0) == 0) counts += line + "\n";
        return counts;
    }
};

TEST_F(Users, ADriverJoiningALiveDriverSaysSoAndInfoCountsWhoIsAttachedNow) {
    auto first = Start("driver");
    EXPECT_EQ(first->Output(), "ready\n");
    auto host = Start("host");
    auto second = Start("driver");
    EXPECT_EQ(second->Output(),
              "Drugi sterownik:" + names.Map() + " (blok uzywa juz inny sterownik)\nready\n");
    EXPECT_EQ(Counts(), "drivers    2 now\nhosts      2 now (this one included)\n");
    {
        TSharedMem self(names.Names(), TSharedMem::OpenExisting{});
        const TSharedUsers users = self.Users();
        EXPECT_EQ(users.Drivers, 2);
        EXPECT_EQ(users.Hosts, 2);
        EXPECT_EQ(self.GetInfo(1), 2) << "the attach count: every join since the block was made";
    }

    // Both drivers end; the host keeps the block, and a driver started again rejoins it: it
    // is the only driver now, whatever the attach count says.
    first.reset();
    second.reset();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return Counts() == "drivers    0 now\nhosts      2 now (this one included)\n"; },
        10s))
        << Counts();
    auto restarted = Start("driver");
    EXPECT_EQ(restarted->Output(), "ready\n");
    EXPECT_EQ(Counts(), "drivers    1 now\nhosts      2 now (this one included)\n");
    TSharedMem self(names.Names(), TSharedMem::OpenExisting{});
    EXPECT_EQ(self.GetInfo(1), 3);
}

// A process of the same user cuts an object short, or overwrites the mutex, under a running
// driver: the operations fail (no SIGBUS), the driver's watch says so after 3 s, and again when
// they work.
TEST(BrokenBlock, AnObjectCutShortFailsTheOperationsAndTheWatchSaysSo) {
    struct Case {
        const char* what;
        bool mutex;
        off_t size;
    };
    for (const Case& c :
         {Case{"the block cut to 0", false, 0}, Case{"the block cut to one page", false, 4096},
          Case{"the mutex cut to 0", true, 0}}) {
        SCOPED_TRACE(c.what);
        TestNames names;
        TSharedMem driver(names.Names());
        ASSERT_EQ(driver.PutSample(0, 1.0), 0);
        TBlockWatch watch;
        EXPECT_EQ(watch.Pass(0, driver), std::nullopt);
        const std::string name = c.mutex ? names.Mutex() : names.Map();
        const Ran cut =
            RunProgram({"/usr/bin/truncate", "-s", std::to_string(c.size), "/dev/shm/" + name});
        ASSERT_EQ(cut.code, 0) << cut.output;
        double v = 0;
        EXPECT_EQ(driver.PutSample(0, 2.0), kPutFailed);
        EXPECT_EQ(driver.GetSample(0, v), kGetFailed);
        EXPECT_EQ(driver.GetMode(0), 0);
        EXPECT_TRUE(driver.Broken());
        EXPECT_EQ(watch.Pass(100, driver), std::nullopt);
        driver.GetMode(0);
        EXPECT_EQ(watch.Pass(3099, driver), std::nullopt);
        driver.GetMode(0);
        EXPECT_EQ(watch.Pass(3100, driver),
                  "Blad bloku:" + names.Map() + " (obiekt obciety, operacje nie dzialaja od 3 s)");
        driver.GetMode(0);
        EXPECT_EQ(watch.Pass(9000, driver), std::nullopt) << "one line";
        // A host of the same process fails the same way, also without SIGBUS.
        TSharedMem host(names.Names(), TSharedMem::OpenExisting{});
        EXPECT_EQ(host.GetSample(0, v), kGetFailed);
    }
}

TEST(BrokenBlock, AnOverwrittenMutexFailsTheOperationsUntilItIsMadeAgain) {
    TestNames names;
    auto driver = std::make_unique<TSharedMem>(names.Names());
    ASSERT_EQ(driver->PutSample(0, 1.0), 0);
    const int fd = shm_open(("/" + names.Mutex()).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // A second mapping of this process's own object: the descriptor stays open, as closing it
    // would drop this process's locks.
    void* m = mmap(nullptr, platform::kNamedMutexSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(m, MAP_FAILED);
    TBlockWatch watch;
    EXPECT_EQ(watch.Pass(0, *driver), std::nullopt);
    std::memset(m, 0xFF, platform::kNamedMutexSize);

    double v = 0;
    uint32_t now = 0;
    for (; now < 3000; now += 500) {
        EXPECT_EQ(driver->GetSample(0, v), kGetFailed) << now;
        EXPECT_EQ(watch.Pass(now, *driver), std::nullopt) << now;
    }
    EXPECT_EQ(driver->GetSample(0, v), kGetFailed);
    EXPECT_EQ(watch.Pass(now, *driver),
              "Blad bloku:" + names.Map() + " (operacje nie dzialaja od 3 s)");
    EXPECT_FALSE(driver->Broken());

    testsupport::InitRobustMutex(m);
    EXPECT_EQ(driver->GetSample(0, v), 0);
    EXPECT_EQ(v, 1.0);
    EXPECT_EQ(watch.Pass(now + 20, *driver), "Blok dziala:" + names.Map());
    EXPECT_EQ(watch.Pass(now + 40, *driver), std::nullopt);
    munmap(m, platform::kNamedMutexSize);
    // Closed only after the driver has let go: closing it drops this process's locks.
    driver.reset();
    close(fd);
}

}  // namespace
