// What others can do to a run of the whole driver, with real processes on instance 0's block
// (under names of the test's own): another user who made the block first, a second driver with a
// board of its own on the same block, a settings file that is no file, and a process of the same
// user that cuts the block short or overwrites its mutex while the driver and its recorder run.
// (The window's log lines about these are in tests/gui/app_block.cpp.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exchange/SMem.h"
#include "platform/NamedObjects.h"
#include "support/BlockSpoiler.h"
#include "support/BoardSim.h"
#include "support/Child.h"
#include "support/Env.h"
#include "support/Squatter.h"
#include "support/SystemRun.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::ReadFile;
using testsupport::Tail;
using testsupport::WaitUntil;

namespace {

using testsupport::Env;

// A child role, chosen by PIRAX_GUARD_CHILD; runs before main and never returns.
//   spoil-mutex   takes the block's mutex as a host and overwrites it with 0xFF bytes
//   remake-mutex  makes the mutex object a new, unlocked robust mutex again
[[noreturn]] void RunChild(const std::string& role) {
    if (role == "spoil-mutex") std::_Exit(testsupport::SpoilMutex(InstanceNames(0)));
    if (role == "remake-mutex") std::_Exit(testsupport::RemakeMutex(InstanceNames(0)));
    std::_Exit(4);
}

const bool kChildRole = [] {
    const std::string role = Env("PIRAX_GUARD_CHILD");
    if (!role.empty()) RunChild(role);
    return false;
}();

// Resident memory of a process in MiB, now and at its peak; 0 when it cannot be read.
std::pair<long, long> MemoryMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    long rss = 0, peak = 0;
    for (std::string key; in >> key;) {
        if (key == "VmRSS:") in >> rss;
        if (key == "VmHWM:") in >> peak;
        in.ignore(1 << 16, '\n');
    }
    return {rss / 1024, peak / 1024};
}

// The whole-program fixture (support/SystemRun.h), with folders and boards of the case's own:
// several drivers, each a Pirax from its folder on its board, watched as a process.
class SystemGuard : public systemrun::SystemRun {
  protected:
    void TearDown() override {
        children_.clear();
        boards_.clear();
        SystemRun::TearDown();
    }

    // A folder with a copy of Pirax and these settings beside it.
    fs::path Folder(const std::string& name, const std::string& ini) {
        const fs::path folder = dir_ / name;
        fs::create_directories(folder);
        fs::copy_file(fs::path(testsupport::BinDir()) / "Pirax", folder / "Pirax");
        if (!ini.empty()) std::ofstream(folder / "Pirax.Ini") << ini;
        return folder;
    }

    // A simulated board on dir/<name>, traced into dir/<name>.trace: its path.
    std::string Board(const std::string& name, std::vector<std::string> args) {
        boards_.push_back(std::make_unique<testsupport::BoardSim>(
            args, testsupport::BoardPlace{dir_.string(), name, (dir_ / name).string(), false}));
        return boards_.back()->Link();
    }

    // Pirax from the folder, offscreen, its port 9 (or `port`) on `board`.
    Child& Pirax(const fs::path& folder, const std::string& board,
                 const std::string& port = "PIRAX_COM9") {
        return Start(
            {(folder / "Pirax").string()}, folder.filename().string() + ".out",
            {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}, {port, board}});
    }

    // The driver initialised the board, which now streams its conversions.
    static bool Streams(const std::string& board, std::chrono::milliseconds t = 30s) {
        return WaitUntil(
            [&] { return ReadFile(board + ".trace").find("STREAM on") != std::string::npos; }, t);
    }

    Child& Start(std::vector<std::string> argv, const std::string& out,
                 std::map<std::string, std::string> env = {}) {
        children_.push_back(
            std::make_unique<Child>(argv, env, dir_.string(), (dir_ / out).string()));
        return *children_.back();
    }

    // A role of this program (see RunChild) run to its end; its exit code.
    int Role(const std::string& role) {
        Child c({fs::read_symlink("/proc/self/exe").string()}, {{"PIRAX_GUARD_CHILD", role}}, "",
                (dir_ / (role + ".out")).string());
        return c.WaitExit(20s) ? c.ExitCode() : -1;
    }

    static void Stop(Child& c) {
        c.Signal(SIGTERM);
        ASSERT_TRUE(c.WaitExit(30s)) << "did not end within 30 s of SIGTERM";
        EXPECT_EQ(c.ExitCode(), 0) << Tail(c.Output());
    }

    std::vector<std::unique_ptr<Child>> children_;
    std::vector<std::unique_ptr<testsupport::BoardSim>> boards_;
};

constexpr const char* kIni = "[Pirax]\nCOM=9\nStartExe=0\n[Time]\nData=20\n";

TEST_F(SystemGuard, AnotherUsersBlockIsRefusedAndTheDriverRunsWithoutOne) {
    if (!testsupport::IsRoot())
        GTEST_SKIP() << "needs root, to make the block as another user (uid "
                     << testsupport::kOtherUid << ")";
    // Nobody uses the block (SetUp asked): what is there is left over by earlier runs, and the
    // other user must come first. Theirs is removed at the end, so later runs get a block.
    struct Cleanup {
        Cleanup() { Remove(); }
        ~Cleanup() { Remove(); }
        static void Remove() {
            platform::UnlinkNamedObject(InstanceNames(0).Map);
            platform::UnlinkNamedObject(InstanceNames(0).Mutex);
        }
    } cleanup;
    testsupport::SquatSpec squat;
    squat.uid = testsupport::kOtherUid;
    squat.mode = 0666;
    testsupport::Squatter squatter(InstanceNames(0).Map, InstanceNames(0).Mutex, squat);
    ASSERT_TRUE(squatter.Ready());

    const std::string board = Board("board", {"--rate", "50", "--signal", "dc:5"});
    Child& pirax = Pirax(Folder("pirax", kIni), board);
    // The window and the board go on as without a block.
    EXPECT_TRUE(Streams(board)) << Tail(pirax.Output());

    const std::string refused = std::string("pirax-host: refused the shared block \"") +
                                InstanceNames(0).Map +
                                "\": not this user's own object (owner nobody (uid 65534), mode "
                                "0666, 16472 bytes)\n";
    EXPECT_EQ(Host({"info"}), std::make_pair(2, refused));
    EXPECT_EQ(Host({"record", "--seconds", "1"}), std::make_pair(2, refused));
    ASSERT_NO_FATAL_FAILURE(Stop(pirax));
    EXPECT_EQ(squatter.Finish(), "untouched");
}

TEST_F(SystemGuard, TwoDriversOnTwoBoardsShareTheBlockAndInfoCountsBoth) {
    const std::string first = Board("board1", {"--rate", "50", "--signal", "dc:10"});
    const std::string second = Board("board2", {"--rate", "50", "--signal", "dc:30"});
    Child& a = Pirax(Folder("a", kIni), first);
    ASSERT_TRUE(WaitUntil([&] { return Host({"info"}).first == 0; }, 30s)) << a.Output();
    Child& b = Pirax(Folder("b", kIni), second);
    EXPECT_TRUE(Streams(first) && Streams(second)) << Tail(a.Output()) << Tail(b.Output());
    const auto [rc, info] = Host({"info"});
    EXPECT_EQ(rc, 0);
    EXPECT_NE(info.find("attached   2\ndrivers    2 now\nhosts      1 now (this one included)\n"),
              std::string::npos)
        << info;

    ASSERT_NO_FATAL_FAILURE(Stop(b));
    EXPECT_NE(Host({"info"}).second.find("drivers    1 now\n"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(Stop(a));
}

TEST_F(SystemGuard, ASettingsFileThatIsNoFileOrAHugeOneGivesTheDefaults) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* port;  // where the settings put the board
    };
    const Case cases[] = {
        {"a symbolic link to /dev/zero",
         [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "PIRAX_COM9"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "PIRAX_COM9"},
        // Past the reader's bound: as missing, never its first part.
        {"a file of 1 GiB (sparse) that starts with settings",
         [](const fs::path& p) {
             std::ofstream(p) << "[Pirax]\nCOM=7\nStartExe=0\n";
             fs::resize_file(p, uintmax_t(1) << 30);
         },
         "PIRAX_COM9"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "pirax" + std::to_string(n++);
        const fs::path folder = Folder(name, "");
        c.make(folder / "Pirax.Ini");
        const std::string board = Board(name + ".board", {"--rate", "50"});
        Child& pirax = Pirax(folder, board, c.port);
        // Up to the window and on to the board within the limit, and never big on the way.
        long peak = 0;
        const bool up = WaitUntil(
            [&] {
                peak = std::max(peak, MemoryMiB(pirax.Pid()).first);
                return !pirax.Running() || peak > 400 || Streams(board, 0ms);
            },
            30s);
        const bool running = pirax.Running();
        if (!up || !running || peak > 400) {
            pirax.Signal(SIGKILL);  // still reading, or waiting: end it before it grows further
            ADD_FAILURE() << "up " << up << ", running " << running << ", " << peak << " MiB\n"
                          << Tail(pirax.Output());
            continue;
        }
        EXPECT_LT(MemoryMiB(pirax.Pid()).second, 400) << "peak resident memory, MiB";
        ASSERT_NO_FATAL_FAILURE(Stop(pirax));
    }
}

TEST_F(SystemGuard, ABlockSpoiledUnderTheRunningDriverAndRecorderEndsNeither) {
    const std::string board = Board("board", {"--rate", "50", "--signal", "dc:7.5"});
    Child& pirax = Pirax(Folder("pirax", kIni), board);
    ASSERT_TRUE(Streams(board)) << Tail(pirax.Output());
    const fs::path csv = dir_ / "values.csv";
    Child& recorder = Start(
        {testsupport::ProgramPath("pirax-host"), "record", "--csv", csv.string()}, "recorder.out");
    auto rows = [&] {
        std::ifstream in(csv);
        size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return rows() > 20; }, 30s)) << recorder.Output();

    // The mutex overwritten: nothing comes while it is; once it is made again the values do.
    ASSERT_EQ(Role("spoil-mutex"), 0);
    // What was taken before is in the file once it stops growing: every take reaches it at once.
    size_t spoiled = rows();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const size_t before = spoiled;
            std::this_thread::sleep_for(100ms);  // 20 takes of the recorder
            spoiled = rows();
            return spoiled == before;
        },
        10s))
        << "values still come with the mutex overwritten";
    // Time passes for nothing to happen: 75 passes of the driver and 300 takes of the recorder.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(rows(), spoiled);
    ASSERT_EQ(Role("remake-mutex"), 0);
    EXPECT_TRUE(WaitUntil([&] { return rows() > spoiled + 20; }, 30s)) << recorder.Output();

    // The block cut short: neither the driver nor the recorder dies of it. Both have been at
    // the cut block once they say so: the driver after 3 s of failed operations, the recorder at
    // its first failed take.
    ASSERT_EQ(truncate((std::string("/dev/shm/") + InstanceNames(0).Map).c_str(), 0), 0);
    const std::string cut = std::string("Blad bloku:") + InstanceNames(0).Map + " (obiekt obciety";
    auto said = [&] {
        return pirax.Output().find(cut) != std::string::npos &&
               recorder.Output().find("the block was broken") != std::string::npos;
    };
    EXPECT_TRUE(WaitUntil([&] { return said() || !pirax.Running() || !recorder.Running(); }, 30s) &&
                said())
        << Tail(pirax.Output()) << recorder.Output();
    EXPECT_TRUE(pirax.Running() && recorder.Running())
        << "driver " << pirax.ExitCode() << ", recorder " << recorder.ExitCode();
    ASSERT_NO_FATAL_FAILURE(Stop(pirax));
    ASSERT_TRUE(recorder.WaitExit(20s));
    EXPECT_EQ(recorder.ExitCode(), 0) << recorder.Output();
    EXPECT_NE(recorder.Output().find("the driver's block went away"), std::string::npos)
        << recorder.Output();
}

}  // namespace
