// The window on a simulated board: the panels come alive, and the stop says goodbye.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "support/BoardSim.h"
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
    // Its line linked in the folder, not named as COM9: the test names the port itself.
    testsupport::BoardSim board({"--rate", "10", "--signal", "sine:15:0.3"},
                                {dir.string(), "board", (dir / "board").string(), false});
    const std::string link = board.Link();
    const std::string trace = (dir / "board.trace").string();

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
    EXPECT_NE(board.Stop(), -1) << "the board did not end";
}

// A stop while the initialisation runs: the GUI thread waits in FormDestroy while the thread
// skips the rest of the sequence; what it logged up to the stop reaches the memo, in call order,
// before the link's goodbye, and the board is never started.
TEST(MainWindowLive, AStopDuringTheInitialisationSkipsTheRestThenSaysGoodbye) {
    apptest::TempDir temp("pirax_app_stop_");
    const fs::path& dir = temp.Path();
    // Its line linked in the folder, not named as COM9: the test names the port itself.
    // The default board: its wake-up's time-outs keep the initialisation going past the stop.
    testsupport::BoardSim board({"--rate", "10", "--no-prompt-ahead"},
                                {dir.string(), "board", (dir / "board").string(), false});
    const std::string link = board.Link();
    const std::string trace = (dir / "board.trace").string();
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
    QStringList sequence = {"Inicjacja:COM9", "Wersja:BoardSim 1.0", "OutOrder:  ", "OutOrder:  "};
    for (const char* reg :
         {"w d2 81", "w d1 60", "w e6 46", "w d4 89", "w d1 64", "w d1 65", "w d1 60", "w"})
        sequence << "OutOrder: " + QString::fromLatin1(reg) + cr;
    // The sequence as far as it went, then the goodbye.
    ASSERT_GE(memo.size(), 4) << memo.join('\n').toStdString();
    EXPECT_EQ(memo.back(), "OutOrder:  ") << "the goodbye comes last";
    const QStringList before = memo.mid(0, memo.size() - 1);
    ASSERT_LT(before.size(), sequence.size()) << memo.join('\n').toStdString();
    EXPECT_EQ(before, sequence.mid(0, before.size())) << memo.join('\n').toStdString();
    const std::string traced = testsupport::ReadFile(trace);
    EXPECT_EQ(traced.find("STREAM on"), std::string::npos) << "the start command was skipped";
    EXPECT_NE(board.Stop(), -1) << "the board did not end";
}

// A stop on a board that stays silent: while FormDestroy waits for the loop, the window keeps
// handling its events (a timer ticks, a call posted to it runs), a click queued meanwhile does
// nothing, and the stop is over within a read time-out and the goodbye (loosely here).
TEST(MainWindowLive, TheWindowStaysAliveWhileTheStopWaitsOnASilentBoard) {
    apptest::TempDir temp("pirax_app_alive_");
    const fs::path& dir = temp.Path();
    // Its line linked in the folder, not named as COM9: the test names the port itself.
    testsupport::BoardSim board({"--silent"},
                                {dir.string(), "board", (dir / "board").string(), false});
    const std::string link = board.Link();
    const std::string trace = (dir / "board.trace").string();
    IniBeside ini("[Pirax]\nStartExe=0\n[Ustawienia]\nEnabled=1\n");
    TestBlock block;
    apptest::EnvVar port("PIRAX_COM9", link);
    ResetLinkStateForTests();
    TQtMainFrm f(true);
    f.show();
    // The second wake-up went out: its prompt wait has 600 ms to run out.
    auto wakeUps = [&] {
        const std::string t = testsupport::ReadFile(trace);
        size_t n = 0;
        for (size_t at = t.find("RX \" \""); at != std::string::npos;
             at = t.find("RX \" \"", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(PumpUntil([&] { return wakeUps() >= 2; }, std::chrono::seconds(30)));
    ASSERT_GE(SharedMem->PutSample(0, 1.25), 0);
    int ticks = 0;
    bool posted = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    QMetaObject::invokeMethod(
        qApp, [&] { posted = true; }, Qt::QueuedConnection);
    const QPoint centre = apptest::Ctl<QPushButton>(f, TCtl::Button1)->rect().center();
    const QPointF global =
        apptest::Ctl<QPushButton>(f, TCtl::Button1)->mapToGlobal(QPointF(centre));
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(apptest::Ctl<QPushButton>(f, TCtl::Button1),
                                    new QMouseEvent(type, QPointF(centre), global, Qt::LeftButton,
                                                    Qt::LeftButton, Qt::NoModifier));
    const auto t0 = std::chrono::steady_clock::now();
    f.Form().FormDestroy(TCtl::MainFrm);
    const auto took = std::chrono::steady_clock::now() - t0;
    const int ticksDuringTheStop = ticks;
    EXPECT_TRUE(posted) << "a call posted to the window ran during the stop";
    EXPECT_GE(ticksDuringTheStop, 3) << "the window's timer ran during the stop";
    EXPECT_LT(took, std::chrono::seconds(6)) << "loosely: a read time-out and the goodbye";
    EXPECT_EQ(TMainFrmTestPeer::Thread(f.Form()), nullptr);
    apptest::PumpFor(std::chrono::milliseconds(200));  // the click, delivered at last
    EXPECT_EQ(SharedMem->GetCount(0), 1) << "the click took no value";
    EXPECT_EQ(testsupport::ReadFile(trace).find("REG "), std::string::npos)
        << "no register command after the stop";
    EXPECT_NE(board.Stop(), -1) << "the board did not end";
}

}  // namespace
