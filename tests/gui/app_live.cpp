// The window on a simulated board: the panels come alive, and the stop says goodbye.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <cstdlib>
#include <filesystem>

#include "support/Child.h"
#include "support/QtForm.h"

namespace fs = std::filesystem;
using apptest::IniBeside;
using apptest::MemoLines;
using apptest::PumpUntil;
using apptest::TestBlock;

namespace {

TEST(MainWindowLive, PanelsShowTheBoardsReadingsAndTheStopSaysGoodbye) {
    apptest::TempDir temp("pirax_app_live_");
    const fs::path& dir = temp.Path();
    const std::string link = (dir / "board").string();
    const std::string trace = (dir / "trace.txt").string();
    testsupport::Child board({testsupport::ProgramPath("pirax-boardsim"), "--link", link, "--rate",
                              "10", "--signal", "sine:15:0.3", "--trace", trace},
                             {}, dir.string(), (dir / "boardsim.txt").string());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(link); }, std::chrono::seconds(20)))
        << board.Output();

    IniBeside ini("[Pirax]\nStartExe=0\nZakres=1\n[Ustawienia]\nEnabled=1\n");
    TestBlock block;
    apptest::EnvVar port("PIRAX_COM9", link);
    ResetLinkStateForTests();
    QStringList memo;
    {
        TQtMainFrm f(true);
        f.show();
        // Initialised: the status panel decodes the range and reference that were set.
        ASSERT_TRUE(
            PumpUntil([&] { return apptest::TextOf(f, TCtl::Label8) == "40mV  (Zakres 1)"; },
                      std::chrono::seconds(60)))
            << MemoLines(f).join('\n').toStdString();
        EXPECT_EQ(apptest::TextOf(f, TCtl::Label18), "1  (EXT)");
        EXPECT_EQ(apptest::TextOf(f, TCtl::Label20), "0  (bipolar)");
        // A sine of 15 mV: the reading moves away from zero.
        ASSERT_TRUE(PumpUntil(
            [&] {
                return apptest::TextOf(f, TCtl::Ch0_mV) != "0.00 mV" &&
                       apptest::TextOf(f, TCtl::Ch0_mV) != "Ch0_mV";
            },
            std::chrono::seconds(30)));
        EXPECT_EQ(apptest::TextOf(f, TCtl::Ch0_B).size(), 24);
        EXPECT_NE(apptest::TextOf(f, TCtl::Ch0_B), QString(24, QLatin1Char('0')));
        EXPECT_EQ(apptest::TextOf(f, TCtl::Ch1_B), QString(24, QLatin1Char('0')));
        EXPECT_EQ(apptest::TextOf(f, TCtl::Ch1_mV), "0.00 mV");
        EXPECT_TRUE(apptest::TextOf(f, TCtl::Label36) == "on" ||
                    apptest::TextOf(f, TCtl::Label36) == "off");
        EXPECT_EQ(apptest::TextOf(f, TCtl::Label36), apptest::TextOf(f, TCtl::Label38));
        EXPECT_NE(f.Widget(TCtl::Memo1)->palette().color(QPalette::Text), QColor(Qt::red));

        // A picture of the window at work, for people: build*/window-live.png.
        PumpUntil([&] { return apptest::TextOf(f, TCtl::Ch0_mV) != "0.00 mV"; },
                  std::chrono::seconds(10));
        f.grab().save(
            QString::fromStdString(
                (fs::path(testsupport::BinDir()).parent_path() / "window-live.png").string()),
            "PNG");

        // Closing through File/Exit; the stop happens as the window goes away.
        apptest::Component<QAction>(f, TCtl::Exit1)->trigger();
        f.Form().FormDestroy(TCtl::MainFrm);
        memo = MemoLines(f);
    }
    EXPECT_TRUE(memo.contains(QStringLiteral("Inicjacja:COM9")));
    // The link's goodbye, written on this thread during the stop, reached the memo.
    const QStringList orders = memo.filter(QRegularExpression(QStringLiteral("^OutOrder: ")));
    ASSERT_FALSE(orders.isEmpty());
    EXPECT_EQ(orders.back(), QStringLiteral("OutOrder:  "));
    // The board got the goodbye (a blank, then CR), and then the port was closed; the
    // simulator notices the close on its next look at the line.
    std::string traced;
    testsupport::WaitUntil(
        [&] {
            traced = testsupport::ReadFile(trace);
            const size_t blank = traced.rfind("RX \" \"");
            return blank != std::string::npos && traced.find("CLOSE", blank) != std::string::npos;
        },
        std::chrono::seconds(10));
    const size_t blank = traced.rfind("RX \" \"");
    ASSERT_NE(blank, std::string::npos) << traced;
    const size_t cr = traced.find("RX \"\\r\"", blank);
    ASSERT_NE(cr, std::string::npos) << traced.substr(blank);
    const size_t closed = traced.find("CLOSE", cr);
    ASSERT_NE(closed, std::string::npos) << traced.substr(blank);
    EXPECT_EQ(traced.find("RX ", closed), std::string::npos) << traced.substr(blank);
    board.Signal(SIGTERM);
    EXPECT_TRUE(board.WaitExit(std::chrono::seconds(10)));
}

// A stop while the initialisation runs: the GUI thread waits in FormDestroy while the thread
// writes the rest of the sequence to the log; every line reaches the memo, in call order, before
// the link's goodbye.
TEST(MainWindowLive, AStopDuringTheInitialisationLogsTheWholeSequenceThenTheGoodbye) {
    apptest::TempDir temp("pirax_app_stop_");
    const fs::path& dir = temp.Path();
    const std::string link = (dir / "board").string();
    const std::string trace = (dir / "trace.txt").string();
    testsupport::Child board({testsupport::ProgramPath("pirax-boardsim"), "--link", link, "--rate",
                              "10", "--trace", trace},
                             {}, dir.string(), (dir / "boardsim.txt").string());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(link); }, std::chrono::seconds(20)))
        << board.Output();
    IniBeside ini("[Pirax]\nStartExe=0\nZakres=1\n");
    TestBlock block;
    apptest::EnvVar port("PIRAX_COM9", link);
    ResetLinkStateForTests();
    QStringList memo;
    {
        TQtMainFrm f(true);
        ASSERT_TRUE(PumpUntil(
            [&] { return testsupport::ReadFile(trace).find("RX \" \"") != std::string::npos; },
            std::chrono::seconds(30)))
            << "the wake-up did not go out";
        ASSERT_EQ(testsupport::ReadFile(trace).find("STREAM on"), std::string::npos)
            << "the initialisation was over";
        f.Form().FormDestroy(TCtl::MainFrm);
        memo = MemoLines(f);
    }
    const QString cr = QStringLiteral("\u21B5");
    QStringList expected = {"Inicjacja:COM9", "Wersja:BoardSim 1.0", "OutOrder:  ", "OutOrder:  "};
    for (const char* reg :
         {"w d2 81", "w d1 60", "w e6 46", "w d4 89", "w d1 64", "w d1 65", "w d1 60", "w"})
        expected << "OutOrder: " + QString::fromLatin1(reg) + cr;
    expected << "d1 60"
             << "d2 81"
             << "d3 00"
             << "d4 89"
             << "e5 00"
             << "e6 46"
             << "e7 00"
             << "OutOrder: ma";
    ASSERT_EQ(memo.size(), expected.size() + 2) << memo.join('\n').toStdString();
    EXPECT_EQ(memo.mid(0, expected.size()), expected) << memo.join('\n').toStdString();
    EXPECT_TRUE(memo[expected.size()].startsWith("Data:F")) << memo[expected.size()].toStdString();
    EXPECT_EQ(memo.back(), "OutOrder:  ") << "the goodbye comes last";
    board.Signal(SIGTERM);
    EXPECT_TRUE(board.WaitExit(std::chrono::seconds(10)));
}

}  // namespace
