// The window's log about its shared block, with real processes beside it on names of the test's
// own: objects that another user made first, another driver already on the block, and the
// block's mutex overwritten and then the block cut short while the loop runs on a board.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "device/PiraxIO.h"
#include "support/BlockSpoiler.h"
#include "support/BoardSim.h"
#include "support/Child.h"
#include "support/Env.h"
#include "support/QtForm.h"
#include "support/Squatter.h"

namespace fs = std::filesystem;
using apptest::IniBeside;
using apptest::MemoLines;
using apptest::PumpUntil;
using namespace std::chrono_literals;

namespace {

using testsupport::Env;

// A child role, chosen by PIRAX_APP_BLOCK_CHILD on the names in PIRAX_APP_BLOCK_MAP/_MUTEX;
// runs before main and never returns.
//   driver        makes or joins the block as the driver does and holds it until killed
//   spoil-mutex   takes the mutex as a host and overwrites it with 0xFF bytes
//   remake-mutex  makes the mutex object a new, unlocked robust mutex again
[[noreturn]] void RunChild(const std::string& role) {
    const std::string map = Env("PIRAX_APP_BLOCK_MAP"), mutex = Env("PIRAX_APP_BLOCK_MUTEX");
    const TSharedNames names{map.c_str(), mutex.c_str(), "App block test"};
    if (role == "driver") {
        static TSharedMem mem(names);
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) pause();
    }
    std::_Exit(role == "spoil-mutex" ? testsupport::SpoilMutex(names)
                                     : testsupport::RemakeMutex(names));
}

const bool kChildRole = [] {
    const std::string role = Env("PIRAX_APP_BLOCK_CHILD");
    if (!role.empty()) RunChild(role);
    return false;
}();

class WindowBlock : public ::testing::Test {
  protected:
    apptest::TempDir temp{"pirax_app_block_"};
    std::string map = testsupport::UniqueName("PiraxAppBlockM"),
                mutex = testsupport::UniqueName("PiraxAppBlockX");
    TSharedNames names{map.c_str(), mutex.c_str(), "App block test"};
    std::unique_ptr<TSharedMem> mem;
    TSharedMem* saved = SharedMem;
    std::vector<std::unique_ptr<testsupport::Child>> children;
    std::vector<std::unique_ptr<testsupport::BoardSim>> boards;
    std::optional<IniBeside> ini;
    std::optional<apptest::EnvVar> port;
    std::unique_ptr<TQtMainFrm> window;

    ~WindowBlock() override {
        window.reset();  // the window's stop, while its block is still there
        children.clear();
        boards.clear();
        SharedMem = saved;
        mem.reset();
        for (const std::string& name : {map, mutex, DriverMarkName(map)})
            platform::UnlinkNamedObject(name);
    }
    // The window's block, made now (after whatever the test put on the names first).
    void MakeBlock() {
        mem = std::make_unique<TSharedMem>(names);
        SharedMem = mem.get();
    }
    testsupport::Child& Start(std::vector<std::string> argv, const std::string& out,
                              std::map<std::string, std::string> env = {}) {
        children.push_back(std::make_unique<testsupport::Child>(argv, env, temp.Path().string(),
                                                                (temp.Path() / out).string()));
        return *children.back();
    }
    // A board in the folder, its link named to the window by the caller.
    std::string Board() {
        boards.push_back(std::make_unique<testsupport::BoardSim>(
            std::vector<std::string>{"--rate", "20", "--signal", "dc:5"},
            testsupport::BoardPlace{temp.Path().string(), "board", (temp.Path() / "board").string(),
                                    false}));
        return boards.back()->Link();
    }
    testsupport::Child& Role(const std::string& role) {
        return Start({fs::read_symlink("/proc/self/exe").string()}, role + ".out",
                     {{"PIRAX_APP_BLOCK_CHILD", role},
                      {"PIRAX_APP_BLOCK_MAP", map},
                      {"PIRAX_APP_BLOCK_MUTEX", mutex}});
    }
    int RunRole(const std::string& role) {
        testsupport::Child& c = Role(role);
        return c.WaitExit(20s) ? c.ExitCode() : -1;
    }
    // The window on the block as made, with a board: true once the board's first conversion is
    // in the log.
    bool OpenWindow() {
        ini.emplace("[Pirax]\nStartExe=0\n");
        port.emplace("PIRAX_COM9", Board());
        ResetLinkStateForTests();
        window = std::make_unique<TQtMainFrm>(true);
        window->show();
        return PumpUntil(
            [&] { return MemoLines(*window).filter(QStringLiteral("Data:")).size() > 0; }, 60s);
    }
};

std::string Memo(const TQtMainFrm& f) {
    return MemoLines(f).join('\n').toStdString();
}

TEST_F(WindowBlock, AnotherUsersObjectsAreNamedInTheLogAndTheBoardGoesOn) {
    if (!testsupport::IsRoot())
        GTEST_SKIP() << "needs root, to make the objects as another user (uid "
                     << testsupport::kOtherUid << ")";
    testsupport::SquatSpec squat;
    squat.uid = testsupport::kOtherUid;
    squat.mode = 0666;
    testsupport::Squatter squatter(map, mutex, squat);
    ASSERT_TRUE(squatter.Ready());
    MakeBlock();
    ASSERT_EQ(mem->Block, nullptr);

    ASSERT_TRUE(OpenWindow()) << Memo(*window);
    const TQtMainFrm& f = *window;
    const QStringList memo = MemoLines(f);
    ASSERT_GE(memo.size(), 3);
    const std::string owner = " (wlasciciel nobody 65534, tryb 0666, rozmiar ";
    EXPECT_EQ(memo[0].toStdString(), "Obcy obiekt:" + map + owner + "16472)");
    EXPECT_EQ(memo[1].toStdString(), "Obcy obiekt:" + mutex + owner + "64)");
    EXPECT_EQ(memo[2].toStdString(), "Inicjacja:COM9");
    window->Form().FormDestroy(TCtl::MainFrm);
    EXPECT_EQ(squatter.Finish(), "untouched");
}

TEST_F(WindowBlock, ADriverThatJoinsALiveDriversBlockSaysSo) {
    testsupport::Child& first = Role("driver");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return first.Output() == "ready\n"; }, 20s))
        << first.Output();
    MakeBlock();
    ASSERT_NE(mem->Block, nullptr);

    ASSERT_TRUE(OpenWindow()) << Memo(*window);
    const TQtMainFrm& f = *window;
    EXPECT_EQ(MemoLines(f)[0].toStdString(),
              "Drugi sterownik:" + map + " (blok uzywa juz inny sterownik)");
}

TEST_F(WindowBlock, TheBlockFailingForThreeSecondsAndWorkingAgainIsLoggedOnceEach) {
    MakeBlock();
    ASSERT_TRUE(OpenWindow()) << Memo(*window);
    const TQtMainFrm& f = *window;
    auto has = [&](const std::string& line) {
        return MemoLines(f).contains(QString::fromStdString(line));
    };

    const std::string failing = "Blad bloku:" + map + " (operacje nie dzialaja od 3 s)";
    ASSERT_EQ(RunRole("spoil-mutex"), 0);
    EXPECT_TRUE(PumpUntil([&] { return has(failing); }, 20s)) << Memo(f);
    ASSERT_EQ(RunRole("remake-mutex"), 0);
    EXPECT_TRUE(PumpUntil([&] { return has("Blok dziala:" + map); }, 20s)) << Memo(f);

    // Cut short under this very process: no SIGBUS, and the log says what happened.
    ASSERT_EQ(truncate(("/dev/shm/" + map).c_str(), 0), 0);
    EXPECT_TRUE(PumpUntil(
        [&] {
            return has("Blad bloku:" + map + " (obiekt obciety, operacje nie dzialaja od 3 s)");
        },
        20s))
        << Memo(f);
    // A duration: no line more comes over a second.
    apptest::PumpFor(1s);
    EXPECT_EQ(MemoLines(f).filter(QStringLiteral("Blad bloku:")).size(), 2) << Memo(f);
    EXPECT_EQ(MemoLines(f).filter(QStringLiteral("Blok dziala:")).size(), 1) << Memo(f);
}

}  // namespace
