// The panels' refresh, Button1, and the acquisition thread's start and stop.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <cstdlib>

#include "support/FormCases.h"
#include "support/QtForm.h"

using apptest::IniBeside;
using apptest::MemoLines;
using apptest::PumpUntil;
using apptest::TestBlock;

namespace {

QString T(const TQtMainFrm& f, TCtl id) {
    return apptest::TextOf(f, id);
}

// The labels the refresh writes take their new text, grow with it and stay one line high (the
// form's side of the refresh: Form.RefreshFillsThePanels... in app_form.cpp).
TEST(MainWindowDisplay, LabelsFollowTheirNewTextAndKeepOneLine) {
    IniBeside ini;
    for (const auto& c : formcases::RefreshCases()) {
        SCOPED_TRACE(c.inputs);
        TQtMainFrm f(false);
        TMainFrmTestPeer::ShowStatus(f.Form(), c.image);
        TMainFrmTestPeer::ShowData(f.Form(), c.code0, c.code1, c.value0, c.value1);
        TMainFrmTestPeer::ShowInputs(f.Form(), c.inputs);
        for (const auto& [id, text] : c.shown) {
            SCOPED_TRACE(ControlName(id));
            auto* label = apptest::Ctl<QLabel>(f, id);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), text);
            EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(label->text()));
            EXPECT_EQ(label->height(), 13);
        }
        EXPECT_FALSE(f.Widget(TCtl::Label22)->isVisible());
        EXPECT_EQ(T(f, TCtl::Label22), "Label22");
        // The refresh does not write the edits again.
        EXPECT_EQ(apptest::Ctl<QLineEdit>(f, TCtl::Edit2)->text(), "1");
    }
}

TEST(MainWindowButton1, TakesExactlyOneValueWhenValuesWait) {
    IniBeside ini;
    TestBlock block;
    TQtMainFrm f(false);
    for (double v : {10.5, 11.5}) ASSERT_GE(block.Mem().PutSample(0, v), 0);
    apptest::Ctl<QPushButton>(f, TCtl::Button1)->click();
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
        TPiraxTh* th = TMainFrmTestPeer::Thread(f.Form());
        return th && th->HasLink() && th->Finished();
    }));
    block.Mem().SetInputs(255);
    ASSERT_EQ(block.Mem().GetCount(0), 0);
    EXPECT_EQ(T(f, TCtl::Label36), "Label36");
    apptest::Ctl<QPushButton>(f, TCtl::Button1)->click();
    EXPECT_EQ(block.Mem().GetCount(0), 0);
    EXPECT_EQ(T(f, TCtl::Label36), "off");
    EXPECT_EQ(T(f, TCtl::Label38), "off");
    EXPECT_EQ(T(f, TCtl::Ch0_mV), "0.00 mV");
}

TEST(MainWindowAcquisition, DefaultSettingsStartTheThreadAndTheRefreshShowsIt) {
    IniBeside ini;  // no file: port 9, period 100, windows of 5, StartExe 1
    TestBlock block;
    apptest::EnvVar port("PIRAX_COM9", "/nonexistent/pirax-app-test");
    ResetLinkStateForTests();  // the port is set up once per process
    TQtMainFrm f(true);
    TPiraxTh* th = TMainFrmTestPeer::Thread(f.Form());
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
    EXPECT_EQ(f.Widget(TCtl::Memo1)->palette().color(QPalette::Text), QColor(Qt::red));
    // The panels keep their design texts until the timer's next tick.
    EXPECT_EQ(T(f, TCtl::Label8), "Label8");
    ASSERT_TRUE(PumpUntil([&] { return T(f, TCtl::Label8) != "Label8"; }));
    // The image of a link that never initialised: all bytes 0.
    EXPECT_EQ(T(f, TCtl::Label6), "normal mode");
    EXPECT_EQ(T(f, TCtl::Label8), "20mV  (Zakres 0)");
    EXPECT_EQ(T(f, TCtl::Label18), "0  (INT)");
    EXPECT_EQ(T(f, TCtl::Label20), "0  (bipolar)");
    EXPECT_EQ(T(f, TCtl::Ch0_B), "000000000000000000000000");
    EXPECT_EQ(T(f, TCtl::Ch0_mV), "0.00 mV");
    EXPECT_EQ(T(f, TCtl::Ch1_mV), "0.00 mV");
    EXPECT_EQ(T(f, TCtl::Label36), "on");
    // Refreshes do not touch the start values of the edits.
    EXPECT_EQ(apptest::Ctl<QLineEdit>(f, TCtl::Edit2)->text(), "1");
    EXPECT_EQ(apptest::Ctl<QLineEdit>(f, TCtl::Edit7)->text(), "1 (EXT)");
}

// The link is made on this thread, so until this thread runs its events the thread has none:
// the status panel keeps its design texts while the readings are shown.
TEST(MainWindowAcquisition, BeforeTheLinkExistsTheStatusPanelKeepsItsDesignTexts) {
    IniBeside ini("[Pirax]\nStartExe=0\n");
    TestBlock block;
    block.Mem().SetInputs(4);
    apptest::EnvVar port("PIRAX_COM9", "/nonexistent/pirax-app-test");
    TQtMainFrm f(true);
    TPiraxTh* th = TMainFrmTestPeer::Thread(f.Form());
    ASSERT_NE(th, nullptr);
    ASSERT_FALSE(th->HasLink());
    f.Form().Timer1Timer(TCtl::MainFrm);
    EXPECT_EQ(T(f, TCtl::Label6), "Label6");
    EXPECT_EQ(T(f, TCtl::Label8), "Label8");
    EXPECT_EQ(T(f, TCtl::Label20), "Label20");
    EXPECT_EQ(T(f, TCtl::Ch0_B), "000000000000000000000000");
    EXPECT_EQ(T(f, TCtl::Ch0_mV), "0.00 mV");
    EXPECT_EQ(T(f, TCtl::Label36), "off");
    EXPECT_EQ(T(f, TCtl::Label38), "on");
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
            ASSERT_NE(TMainFrmTestPeer::Thread(f.Form()), nullptr);
            f.Form().FormDestroy(TCtl::MainFrm);
            EXPECT_EQ(TMainFrmTestPeer::Thread(f.Form()), nullptr);
            lines = MemoLines(f);
            f.Form().FormDestroy(TCtl::MainFrm);  // a second stop does nothing
        }
        // Whatever the link logged before the stop returned is in the memo.
        EXPECT_FALSE(lines.isEmpty()) << "round " << i;
    }
}

}  // namespace
