// The panels' refresh, Button1, and the acquisition thread's start and stop.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <cstdlib>

#include "app_support.h"

using apptest::IniBeside;
using apptest::MemoLines;
using apptest::PumpUntil;
using apptest::TestBlock;

namespace {

QString T(QLabel* l) {
    return l->text();
}

TEST(MainWindowDisplay, ShowStatusFillsTheStatusPanel) {
    IniBeside ini;
    const struct {
        TRegImage image;
        const char *gain, *vref, *polarity;
        uint8_t ctrlGain, ctrlVRef, ctrlUnipolar;
    } cases[] = {
        {{0x00008700u, 0x4600u}, "2560mV  (Zakres 7)", "1  (EXT)", "0  (bipolar)", 7, 1, 0},
        {{0x00000800u, 0x0000u}, "20mV  (Zakres 0)", "0  (INT)", "1  (unipolar)", 0, 0, 1},
    };
    for (const auto& c : cases) {
        TQtMainFrm f(false);
        TMainFrmTestPeer::ShowStatus(f, c.image);
        EXPECT_EQ(T(f.Label6), "normal mode");
        EXPECT_EQ(T(f.Label8), c.gain);
        EXPECT_EQ(T(f.Label10), "0");
        EXPECT_EQ(T(f.Label12), "normal");
        EXPECT_EQ(T(f.Label14), "24-bit");
        EXPECT_EQ(T(f.Label18), c.vref);
        EXPECT_EQ(T(f.Label20), c.polarity);
        EXPECT_EQ(TMainFrmTestPeer::CtrlGain(f), c.ctrlGain);
        EXPECT_EQ(TMainFrmTestPeer::CtrlVRef(f), c.ctrlVRef);
        EXPECT_EQ(TMainFrmTestPeer::CtrlUnipolar(f), c.ctrlUnipolar);
        // Labels grow with their text and stay one line high.
        EXPECT_GE(f.Label8->width(), QFontMetrics(f.Label8->font()).horizontalAdvance(T(f.Label8)));
        EXPECT_EQ(f.Label8->height(), 13);
        EXPECT_FALSE(f.Label22->isVisible());
        EXPECT_EQ(T(f.Label22), "Label22");
    }
}

TEST(MainWindowDisplay, ShowDataWritesDigitsAndMillivolts) {
    IniBeside ini;
    TQtMainFrm f(false);
    TMainFrmTestPeer::ShowData(f, (1u << 23) | 1u, 0, 1234.5678, 0.0);
    EXPECT_EQ(T(f.Ch0_B), "100000000000000000000001");
    EXPECT_EQ(T(f.Ch1_B), "000000000000000000000000");
    EXPECT_EQ(T(f.Ch0_mV), "1234.57 mV");
    EXPECT_EQ(T(f.Ch1_mV), "0.00 mV");
    TMainFrmTestPeer::ShowData(f, 5, 0xFFFFFFFFu, -7.891, 0.0);
    EXPECT_EQ(T(f.Ch0_B), "000000000000000000000101");
    EXPECT_EQ(T(f.Ch1_B), "111111111111111111111111");
    EXPECT_EQ(T(f.Ch0_mV), "-7.89 mV");
}

TEST(MainWindowDisplay, ShowInputsWritesBothRows) {
    IniBeside ini;
    TQtMainFrm f(false);
    const struct {
        int32_t word;
        const char *a, *b;
    } cases[] = {{0, "on", "on"}, {4, "off", "on"}, {255, "off", "off"}, {8, "on", "off"}};
    for (const auto& c : cases) {
        TMainFrmTestPeer::ShowInputs(f, c.word);
        EXPECT_EQ(T(f.Label36), c.a) << c.word;
        EXPECT_EQ(T(f.Label38), c.b) << c.word;
    }
}

TEST(MainWindowButton1, TakesExactlyOneValueWhenValuesWait) {
    IniBeside ini;
    TestBlock block;
    TQtMainFrm f(false);
    for (double v : {10.5, 11.5}) ASSERT_GE(block.Mem().PutSample(0, v), 0);
    f.Button1->click();
    EXPECT_EQ(block.Mem().GetCount(0), 1);
    double v = 0;
    EXPECT_EQ(block.Mem().GetSample(0, v), 0);
    EXPECT_EQ(v, 11.5);
}

TEST(MainWindowButton1, EmptyRingTakesNothingAndStillRefreshes) {
    IniBeside ini("[Pirax]\nStartExe=0\n");
    TestBlock block;
    // A port that cannot be opened: the thread's link exists, its initialisation fails.
    apptest::EnvVar port("PIRAX_COM9", "/nonexistent/pirax-app-test");
    TQtMainFrm f(true);
    ASSERT_TRUE(PumpUntil([&] {
        TPiraxTh* th = TMainFrmTestPeer::Thread(f);
        return th && th->HasLink() && th->Finished();
    }));
    block.Mem().SetInputs(255);
    ASSERT_EQ(block.Mem().GetCount(0), 0);
    EXPECT_EQ(T(f.Label36), "Label36");
    f.Button1->click();
    EXPECT_EQ(block.Mem().GetCount(0), 0);
    EXPECT_EQ(T(f.Label36), "off");
    EXPECT_EQ(T(f.Label38), "off");
    EXPECT_EQ(T(f.Ch0_mV), "0.00 mV");
}

TEST(MainWindowAcquisition, DefaultSettingsStartTheThreadAndTheRefreshShowsIt) {
    IniBeside ini;  // no file: port 9, period 100, windows of 5, StartExe 1
    TestBlock block;
    apptest::EnvVar port("PIRAX_COM9", "/nonexistent/pirax-app-test");
    ResetLinkStateForTests();  // the port is set up once per process
    TQtMainFrm f(true);
    TPiraxTh* th = TMainFrmTestPeer::Thread(f);
    ASSERT_NE(th, nullptr);
    EXPECT_EQ(th->Port, 9);
    EXPECT_EQ(th->Rate, 100);
    EXPECT_EQ(th->MedianSize, 5);
    EXPECT_EQ(th->MeanSize, 5);
    EXPECT_TRUE(th->InitState.StartExe);
    EXPECT_EQ(th->InitState.ExeName, "Vantrix");
    EXPECT_EQ(th->InitState.Range, 1);
    EXPECT_TRUE(th->InitState.ExtRef);
    EXPECT_EQ(th->InitState.InitCmd[7], "ma");
    // The link is made on this thread through the event loop; its port fails and the memo
    // turns red.
    ASSERT_TRUE(PumpUntil([&] { return th->HasLink() && th->Finished(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(MemoLines(f).isEmpty());
    EXPECT_EQ(f.Memo1->palette().color(QPalette::Text), QColor(Qt::red));
    // The panels keep their design texts until the timer's next tick.
    EXPECT_EQ(T(f.Label8), "Label8");
    ASSERT_TRUE(PumpUntil([&] { return T(f.Label8) != "Label8"; }));
    // The image of a link that never initialised: all bytes 0.
    EXPECT_EQ(T(f.Label6), "normal mode");
    EXPECT_EQ(T(f.Label8), "20mV  (Zakres 0)");
    EXPECT_EQ(T(f.Label18), "0  (INT)");
    EXPECT_EQ(T(f.Label20), "0  (bipolar)");
    EXPECT_EQ(T(f.Ch0_B), "000000000000000000000000");
    EXPECT_EQ(T(f.Ch0_mV), "0.00 mV");
    EXPECT_EQ(T(f.Ch1_mV), "0.00 mV");
    EXPECT_EQ(T(f.Label36), "on");
    // Refreshes do not touch the start values of the edits.
    EXPECT_EQ(f.Edit2->text(), "1");
    EXPECT_EQ(f.Edit7->text(), "1 (EXT)");
}

// The link is made on this thread, so until this thread runs its events the thread has none:
// the status panel keeps its design texts while the readings are shown.
TEST(MainWindowAcquisition, BeforeTheLinkExistsTheStatusPanelKeepsItsDesignTexts) {
    IniBeside ini("[Pirax]\nStartExe=0\n");
    TestBlock block;
    block.Mem().SetInputs(4);
    apptest::EnvVar port("PIRAX_COM9", "/nonexistent/pirax-app-test");
    TQtMainFrm f(true);
    TPiraxTh* th = TMainFrmTestPeer::Thread(f);
    ASSERT_NE(th, nullptr);
    ASSERT_FALSE(th->HasLink());
    f.Form().Timer1Timer(TCtl::MainFrm);
    EXPECT_EQ(T(f.Label6), "Label6");
    EXPECT_EQ(T(f.Label8), "Label8");
    EXPECT_EQ(T(f.Label20), "Label20");
    EXPECT_EQ(T(f.Ch0_B), "000000000000000000000000");
    EXPECT_EQ(T(f.Ch0_mV), "0.00 mV");
    EXPECT_EQ(T(f.Label36), "off");
    EXPECT_EQ(T(f.Label38), "on");
}

// The link is asked for through Synchronize; the window goes away before the event loop ever
// ran it, so the stop itself must serve it.
TEST(MainWindowAcquisition, StopRightAfterTheStartDoesNotDeadlock) {
    IniBeside ini("[Pirax]\nStartExe=0\n");
    apptest::EnvVar port("PIRAX_COM9", "/nonexistent/pirax-app-test");
    for (int i = 0; i < 5; ++i) {
        QStringList lines;
        ResetLinkStateForTests();
        {
            TQtMainFrm f(true);
            ASSERT_NE(TMainFrmTestPeer::Thread(f), nullptr);
            f.Form().FormDestroy(TCtl::MainFrm);
            EXPECT_EQ(TMainFrmTestPeer::Thread(f), nullptr);
            lines = MemoLines(f);
            f.Form().FormDestroy(TCtl::MainFrm);  // a second stop does nothing
        }
        // Whatever the link logged before the stop returned is in the memo.
        EXPECT_FALSE(lines.isEmpty()) << "round " << i;
    }
}

}  // namespace
