// The Qt control set as built and as FormCreate leaves it (no acquisition thread here): its
// widgets, fonts, menu and timers. The form's logic on these controls is tested once, on the
// fake control set (tests/unit/app_form.cpp); the tables both control sets check are in
// tests/support/FormCases.h.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "app/FormDesign.h"
#include "platform/MessageBox.h"
#include "support/FormCases.h"
#include "support/QtForm.h"

using apptest::CommandLine;
using apptest::Component;
using apptest::Ctl;
using apptest::IniBeside;

namespace {

using formcases::Kind;
using formcases::KindOf;

// The classes tried here do not derive from one another, so the order of the casts does not
// matter. A widget of another class, such as a plain frame or the memo, gives an empty string, and
// the caller compares that with the design's text too.
QString TextOf(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    return {};
}

// Tells whether a built widget is of the kind its design row asks for. Label and Bold are both
// QLabel and differ only in the font's weight. The switch has no default, so a Kind without a case
// of its own ends at the final return and fails the check.
bool IsKind(QWidget* w, Kind kind) {
    switch (kind) {
        case Kind::Panel: {
            auto* f = qobject_cast<QFrame*>(w);
            // QLabel and QPlainTextEdit derive from QFrame, so the cast alone would accept them as
            // panels. Comparing the meta-object admits a plain QFrame only.
            return f && w->metaObject() == &QFrame::staticMetaObject &&
                   f->frameStyle() == (QFrame::Panel | QFrame::Sunken) && f->lineWidth() == 1;
        }
        case Kind::Label:
            return qobject_cast<QLabel*>(w) && !w->font().bold();
        case Kind::Bold:
            return qobject_cast<QLabel*>(w) && w->font().bold();
        case Kind::Combo:
            return qobject_cast<QComboBox*>(w) != nullptr;
        case Kind::Button:
            return qobject_cast<QPushButton*>(w) != nullptr;
        case Kind::Edit:
            return qobject_cast<QLineEdit*>(w) != nullptr;
        case Kind::Group:
            return qobject_cast<QGroupBox*>(w) != nullptr;
        case Kind::Memo:
            return qobject_cast<QPlainTextEdit*>(w) != nullptr;
    }
    return false;
}

TEST(MainWindow, EveryControlAtItsPlaceWithItsTextAndKind) {
    IniBeside ini("[Ustawienia]\nEnabled=1\n");
    TQtMainFrm f(false);
    // isVisible() is false for every child of a window that is not shown, so the visibility checks
    // below need this call.
    f.show();
    // The loop checks only the rows it is given. Without this count, a row lost from the table
    // would go unnoticed.
    ASSERT_EQ(FormDesign().size(), 56u);
    for (const TCtlDesign& row : FormDesign()) {
        SCOPED_TRACE(row.Name);
        auto* w = f.findChild<QWidget*>(row.Name);
        ASSERT_NE(w, nullptr);
        // The object name and the control's id must lead to the same widget; the first comes from
        // Qt's object tree, the second from the form's own lookup.
        EXPECT_EQ(w, f.Widget(row.Id));
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), ControlName(row.Parent));
        EXPECT_TRUE(IsKind(w, KindOf(row)));
        EXPECT_EQ(w->x(), row.Left);
        EXPECT_EQ(w->y(), row.Top);
        EXPECT_EQ(w->height(), row.Height);
        // A negative Width in the design marks a control that sizes itself, so only a lower limit
        // can be checked for it.
        if (row.Width >= 0) {
            EXPECT_EQ(w->width(), row.Width);
        } else {
            // A label is as wide as its text needs.
            EXPECT_GE(w->width(), QFontMetrics(w->font()).horizontalAdvance(TextOf(w)));
        }
        EXPECT_EQ(TextOf(w), QString::fromStdString(formcases::ShownText(row)));
        // The Filter row is hidden; every other control shows.
        EXPECT_EQ(w->isVisible(), !row.Hidden);
    }
    // These four are named outright because the loop takes its expectation from the table: a wrong
    // Hidden flag there would change the control and the expectation together and still pass.
    EXPECT_FALSE(f.Widget(TCtl::Label21)->isVisible());
    EXPECT_FALSE(f.Widget(TCtl::Label22)->isVisible());
    EXPECT_TRUE(f.Widget(TCtl::Label20)->isVisible());
    EXPECT_TRUE(f.Widget(TCtl::Panel4)->isVisible());
}

TEST(MainWindow, TimersMenuComboAndRadioGroupAsDesigned) {
    IniBeside ini;
    TQtMainFrm f(false);
    auto* timer1 = Component<QTimer>(f, TCtl::Timer1);
    ASSERT_NE(timer1, nullptr);
    EXPECT_TRUE(timer1->isActive());
    EXPECT_EQ(timer1->interval(), 500);
    auto* autoSetCReg = Component<QTimer>(f, TCtl::AutoSetCReg);
    ASSERT_NE(autoSetCReg, nullptr);
    EXPECT_TRUE(autoSetCReg->isActive());
    EXPECT_EQ(autoSetCReg->interval(), 3000);

    QMenuBar* menu = f.menuBar();
    EXPECT_EQ(menu->objectName(), "MainMenu1");
    // The sizes are asserted, not just expected, because the lines after them index into the
    // lists.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "&File");
    auto* file1 = Component<QMenu>(f, TCtl::File1);
    ASSERT_NE(file1, nullptr);
    EXPECT_EQ(menu->actions()[0]->menu(), file1);
    ASSERT_EQ(file1->actions().size(), 1);
    auto* exit1 = Component<QAction>(f, TCtl::Exit1);
    ASSERT_NE(exit1, nullptr);
    // The very same QAction has to be in the menu, not one with an equal text, as
    // FileExitClosesTheWindow triggers the action found by its id.
    EXPECT_EQ(file1->actions()[0], exit1);
    EXPECT_EQ(exit1->text(), "&Exit");

    auto* combo = Ctl<QComboBox>(f, TCtl::ComboBox1);
    ASSERT_EQ(combo->count(), 9);
    // The index counts from 0 and the port from 1: item 0 reads COM 1 and item 8 reads COM 9.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(combo->itemText(i), QStringLiteral("COM %1").arg(i + 1));
    EXPECT_FALSE(combo->isEditable());
    EXPECT_EQ(combo->currentIndex(), 0);

    auto* group = Ctl<QGroupBox>(f, TCtl::RdMode);
    EXPECT_FALSE(group->isEnabled());
    const auto radios = group->findChildren<QRadioButton*>();
    // findChildren gives the buttons in the order of the object tree, so the loop checks that
    // order along with the texts. The leading spaces belong to the texts.
    ASSERT_EQ(radios.size(), 3);
    const char* items[] = {" 1", " 2", " 1 i  2"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(radios[i]->text(), items[i]);
        EXPECT_FALSE(radios[i]->isChecked());
        if (i > 0) {  // three columns side by side
            // Neighbours may touch but not overlap. A button at x 10 with width 50 covers 10 to
            // 59, so the next one passes at 60 and fails at 59.
            EXPECT_GT(radios[i]->x(), radios[i - 1]->x() + radios[i - 1]->width() - 1);
            EXPECT_EQ(radios[i]->y(), radios[0]->y());
        }
        EXPECT_LE(radios[i]->geometry().bottom(), group->height());
    }
}

TEST(MainWindow, FontsAndMemoBehaviour) {
    IniBeside ini;
    TQtMainFrm f(false);
    QWidget* label5 = f.Widget(TCtl::Label5);
    auto* memo = Ctl<QPlainTextEdit>(f, TCtl::Memo1);
    // 8 pt at 96 dpi, whatever family the machine falls back to.
    EXPECT_EQ(label5->font().pixelSize(), 11);
    EXPECT_EQ(memo->font().pixelSize(), 11);
    // Measured: fontconfig's word for it does not always hold (app_fonts.cpp).
    EXPECT_TRUE(MeasuresFixedPitch(memo->font()));
    EXPECT_FALSE(MeasuresFixedPitch(label5->font()));
    EXPECT_LE(QFontMetrics(label5->font()).height(), 13);
    EXPECT_FALSE(memo->isReadOnly());
    // Wrapping goes with the two scroll bars being off: a long line stays readable without a bar
    // to move it sideways.
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(memo->document()->isEmpty());
    EXPECT_EQ(memo->document()->maximumBlockCount(), kMemoMaxLines);  // its last lines only
}

// The title from this program's real name, which has no extension: the name is used whole.
// (The rule's cases on the fake: Form.CaptionFromTheProgramsName... in app_form.cpp.)
TEST(MainWindow, CaptionFromTheProgramsNameAndTheFirstArgument) {
    IniBeside ini;
    const std::string name = std::filesystem::path(platform::ExecutablePath()).filename().string();
    // The titles expected below are written with this name, so renaming the test program means
    // changing them too.
    ASSERT_EQ(name, "app_gui_tests");
    for (const char* first : {"", "D"}) {
        // The title must come from the path of the running executable: "prog" is given as the
        // program's name here and must not show up in it. An empty first argument adds nothing,
        // while "D" adds " /D".
        CommandLine args({"prog", first});
        TQtMainFrm f(false);
        EXPECT_EQ(f.windowTitle().toStdString(),
                  "app_gui_tests v3.12s" + std::string(*first ? " /D" : ""))
            << first;
    }
}

TEST(MainWindow, ClientWidthFollowsEnabled) {
    for (const auto& c : formcases::kWidthCases) {
        SCOPED_TRACE(c.ini ? c.ini : "(no file)");
        // A null ini stands for the case without a settings file, which is not the same as the
        // case of an empty one; the second argument keeps the two apart.
        IniBeside ini(c.ini ? c.ini : "", c.ini != nullptr);
        TQtMainFrm f(false);
        f.show();
        // Lets the resize and layout events that show() leaves behind be served before any
        // geometry is read.
        QCoreApplication::processEvents();
        QWidget* client = f.Widget(TCtl::Client);
        EXPECT_EQ(client->width(), c.width);
        EXPECT_EQ(client->height(), 534);
        EXPECT_EQ(f.centralWidget(), client);
        EXPECT_GE(client->y(), f.menuBar()->height() - 1);  // the menu sits above
        // The narrow window leaves the right column outside and cuts the memo.
        EXPECT_EQ(f.Widget(TCtl::Panel1)->x() >= client->width(), c.width == 205);
        EXPECT_EQ(f.Widget(TCtl::Panel2)->geometry().right() < client->width(), true);
        EXPECT_EQ(f.Widget(TCtl::Memo1)->geometry().right() >= client->width(), c.width == 205);
    }
}

TEST(MainWindow, FileExitClosesTheWindow) {
    IniBeside ini;
    TQtMainFrm f(false);
    f.show();
    // Without this, a window that never came up would pass the check after the trigger.
    ASSERT_TRUE(f.isVisible());
    // trigger() runs directly connected slots before it returns, so the result can be read without
    // serving events.
    Component<QAction>(f, TCtl::Exit1)->trigger();
    EXPECT_FALSE(f.isVisible());
}

TEST(MainWindow, AutoSetCRegFiresOnceAndTakesOneValue) {
    IniBeside ini;
    apptest::TestBlock block;
    // Three different values in a known order let the end of the test tell which one was taken:
    // with 1, 2, 3 put in and the oldest gone, the next read gives 2.
    for (double v : {1.0, 2.0, 3.0}) ASSERT_GE(block.Mem().PutSample(0, v), 0);
    ASSERT_EQ(block.Mem().GetCount(0), 3);
    TQtMainFrm f(false);
    auto* timer = Component<QTimer>(f, TCtl::AutoSetCReg);
    // About 3 s after creation; the limit is loose.
    ASSERT_TRUE(apptest::PumpUntil([&] { return !timer->isActive(); }));
    EXPECT_EQ(block.Mem().GetCount(0), 2);
    // Another period and more: it does not come back.
    apptest::PumpFor(std::chrono::milliseconds(3500));
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(block.Mem().GetCount(0), 2);
    double v = 0;
    EXPECT_EQ(block.Mem().GetSample(0, v), 1);
    EXPECT_EQ(v, 2.0);  // the oldest was the one taken
}

TEST(MainWindow, OffscreenKeepsErrorBoxesOnStderr) {
    InstallMessageBoxHandler();
    // Should a dialog come up after all, close it so the test ends (and fails).
    QTimer::singleShot(2000, [] {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    // The capture has to start before the box is asked for, since text written earlier would not
    // be in it.
    testing::internal::CaptureStderr();
    platform::ShowErrorBox("SetCommTimeouts error nr: 5", "Pirax");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("SetCommTimeouts error nr: 5"), std::string::npos) << err;
}

// A picture of the window for people: build*/window.png.
TEST(MainWindow, SavesAPictureOfTheWindow) {
    IniBeside ini("[Ustawienia]\nEnabled=1\n");
    TQtMainFrm f(false);
    f.show();
    // The form has no acquisition thread here, so fixed values are handed to its display methods
    // to give the picture something to show.
    TMainFrmTestPeer::ShowStatus(f.Form(), TRegImage{0x00008700u, 0x4600u});
    TMainFrmTestPeer::ShowData(f.Form(), 0x7FA3C1u, 0, 1234.5678, 0.0);
    TMainFrmTestPeer::ShowInputs(f.Form(), 0);
    f.Form().AddLogLine("Inicjacja:COM9");
    f.Form().AddLogLine("Wersja:AD7712 board v1.0");
    f.Form().AddLogLine("OutOrder: w d2 86\r");
    f.Form().ExtendLastLogLine(".");
    // Serves the pending events first, so that the grab shows the texts and memo lines just set.
    QCoreApplication::processEvents();
    const QPixmap shot = f.grab();
    const char* bin = std::getenv("PIRAX_BIN");
    // The picture goes one level above the folder of the programs: PIRAX_BIN=build/bin gives
    // build/window.png. Without the variable, build/bin/app_gui_tests loses its file name and then
    // bin, which ends at the same place. A trailing slash on PIRAX_BIN would make parent_path()
    // remove only the slash.
    const std::filesystem::path dir =
        bin ? std::filesystem::path(bin).parent_path()
            : std::filesystem::path(platform::ExecutablePath()).parent_path().parent_path();
    const QString file = QString::fromStdString((dir / "window.png").string());
    ASSERT_TRUE(shot.save(file, "PNG"));
    // The file is read back, so the size checked is that of the saved picture. grab() works in
    // device pixels, so these numbers hold at a device pixel ratio of 1; the menu bar's height is
    // added because the 534 is the client area alone.
    const QImage back(file);
    EXPECT_EQ(back.width(), 397);
    EXPECT_EQ(back.height(), 534 + f.menuBar()->height());
}

}  // namespace
