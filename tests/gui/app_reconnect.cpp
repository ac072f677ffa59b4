// The window with Reconnect=1 on a simulated board that is unplugged and another one plugged in
// on the same path: the log tells the loss and the initialisation again, the panels follow the
// new board.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <cstdlib>
#include <filesystem>

#include "support/BoardSim.h"
#include "support/QtForm.h"

namespace fs = std::filesystem;
using apptest::IniBeside;
using apptest::MemoLines;
using apptest::PumpUntil;
using apptest::TestBlock;
using namespace std::chrono_literals;

namespace {

// The caller owns the returned board; both calls hand it to the unique_ptr in the test. args is
// taken by value, so putting the rate in front changes only this copy, and the case's own
// arguments follow it.
testsupport::BoardSim* StartBoard(const fs::path& dir, const std::string& link,
                                  std::vector<std::string> args, const std::string& name) {
    args.insert(args.begin(), {"--rate", "20"});
    return new testsupport::BoardSim(args, {dir.string(), name, link});
}

TEST(MainWindowReconnect, TheLogTellsTheLossAndTheNewBoardIsReadAgain) {
    apptest::TempDir temp("pirax_app_reconnect_");
    const fs::path& dir = temp.Path();
    const std::string link = (dir / "board").string();
    // Nothing in the test unplugs this board: it hangs up because of its own arguments, and the
    // wait for Exited() below confirms that it has ended.
    std::unique_ptr<testsupport::BoardSim> board(
        StartBoard(dir, link, {"--signal", "dc:-10", "--hangup-in-stream", "4"}, "first"));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(link); }, 20s)) << board->Output();

    IniBeside ini("[Pirax]\nStartExe=0\nZakres=1\n[Ustawienia]\nReconnect=1\n");
    TestBlock block;
    // Both boards are started with this link, so COM9 leads to whichever of them is there, and the
    // form needs no new setting for the second.
    apptest::EnvVar port("PIRAX_COM9", link);
    ResetLinkStateForTests();
    TQtMainFrm f(true);
    f.show();
    ASSERT_TRUE(PumpUntil([&] { return apptest::TextOf(f, TCtl::Ch0_mV) == "-10.00 mV"; }, 60s))
        << MemoLines(f).join('\n').toStdString();
    // Unplugged: the loss, then a try that finds nothing; the last reading stays on show.
    ASSERT_TRUE(PumpUntil(
        [&] { return MemoLines(f).contains(QStringLiteral("Brak portu:COM9 (proba 1, blad 2)")); },
        30s))
        << MemoLines(f).join('\n').toStdString();
    // No wait is needed here: the loss is logged before the failed try that the pump above has
    // already seen.
    EXPECT_TRUE(MemoLines(f).contains(QStringLiteral("Utrata lacza:COM9 (rozlaczony)")));
    EXPECT_EQ(apptest::TextOf(f, TCtl::Ch0_mV), "-10.00 mV");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return board->Exited(); }, 10s));

    // StartBoard runs before reset() deletes the first BoardSim, so both objects exist for a
    // moment on the same link. The signal differs from the first board's, so 12.50 mV cannot be
    // the old reading still on show.
    board.reset(StartBoard(dir, link, {"--signal", "dc:12.5"}, "second"));
    ASSERT_TRUE(PumpUntil([&] { return apptest::TextOf(f, TCtl::Ch0_mV) == "12.50 mV"; }, 60s))
        << MemoLines(f).join('\n').toStdString();
    // One copy of the memo serves all the counts, so lines logged in between cannot make them
    // disagree. Two initialisations and two Data lines mean one for each board.
    const QStringList memo = MemoLines(f);
    EXPECT_EQ(memo.filter(QRegularExpression(QStringLiteral("^Inicjacja:COM9$"))).size(), 2);
    EXPECT_EQ(memo.filter(QRegularExpression(QStringLiteral("^Data:"))).size(), 2);
    EXPECT_EQ(memo.filter(QRegularExpression(QStringLiteral("^Utrata lacza:"))).size(), 1);
    EXPECT_EQ(memo.filter(QRegularExpression(QStringLiteral("^Brak portu:"))).size(), 1)
        << "the failed tries of one minute: one line";
    EXPECT_EQ(apptest::TextOf(f, TCtl::Label8), "40mV  (Zakres 1)");
    // The form is closed down before the board is stopped, so ending the board is not one more
    // loss for it to handle.
    f.Form().FormDestroy(TCtl::MainFrm);
    EXPECT_GE(board->Stop(), 0);
}

}  // namespace
