// The main window as built and as FormCreate leaves it (no acquisition thread here).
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

#include "FormDesign.h"
#include "app_support.h"
#include "platform/MessageBox.h"

using apptest::CommandLine;
using apptest::IniBeside;

namespace {

enum class Kind { Panel, Label, Bold, Combo, Button, Edit, Group, Memo };

Kind KindOf(const TCtlDesign& row) {
    switch (row.Kind) {
        case TCtlKind::Panel:
            return Kind::Panel;
        case TCtlKind::Label:
            return row.Bold ? Kind::Bold : Kind::Label;
        case TCtlKind::Combo:
            return Kind::Combo;
        case TCtlKind::Button:
            return Kind::Button;
        case TCtlKind::Edit:
            return Kind::Edit;
        case TCtlKind::Group:
            return Kind::Group;
        case TCtlKind::Memo:
            return Kind::Memo;
    }
    return Kind::Panel;
}

// The text a control shows once FormCreate has run: the design text, but the list shows its
// first item and the edits other than Edit5 their start values (checked elsewhere); nullptr
// where nothing is shown or it is checked elsewhere.
const char* ShownText(const TCtlDesign& row) {
    switch (row.Id) {
        case TCtl::ComboBox1:
            return "COM 1";
        case TCtl::Edit1:
        case TCtl::Edit2:
        case TCtl::Edit3:
        case TCtl::Edit4:
        case TCtl::Edit7:
        case TCtl::Edit8:
        case TCtl::Edit9:
            return nullptr;
        default:
            break;
    }
    return row.Kind == TCtlKind::Panel || row.Kind == TCtlKind::Memo ? nullptr : row.Text;
}

QString TextOf(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    return {};
}

bool IsKind(QWidget* w, Kind kind) {
    switch (kind) {
        case Kind::Panel: {
            auto* f = qobject_cast<QFrame*>(w);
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
    f.show();
    ASSERT_EQ(FormDesign().size(), 56u);
    for (const TCtlDesign& row : FormDesign()) {
        SCOPED_TRACE(row.Name);
        auto* w = f.findChild<QWidget*>(row.Name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w, f.Widget(row.Id));
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), ControlName(row.Parent));
        EXPECT_TRUE(IsKind(w, KindOf(row)));
        EXPECT_EQ(w->x(), row.Left);
        EXPECT_EQ(w->y(), row.Top);
        EXPECT_EQ(w->height(), row.Height);
        if (row.Width >= 0) {
            EXPECT_EQ(w->width(), row.Width);
        } else {
            // A label is as wide as its text needs.
            EXPECT_GE(w->width(), QFontMetrics(w->font()).horizontalAdvance(TextOf(w)));
        }
        if (const char* text = ShownText(row)) {
            EXPECT_EQ(TextOf(w), QString::fromLatin1(text));
        }
        // The Filter row is hidden; every other control shows.
        EXPECT_EQ(w->isVisible(), !row.Hidden);
    }
    EXPECT_FALSE(f.Label21->isVisible());
    EXPECT_FALSE(f.Label22->isVisible());
    EXPECT_TRUE(f.Label20->isVisible());
    EXPECT_TRUE(f.Panel4->isVisible());
}

TEST(MainWindow, TimersMenuComboAndRadioGroupAsDesigned) {
    IniBeside ini;
    TQtMainFrm f(false);
    EXPECT_EQ(f.Timer1->objectName(), "Timer1");
    EXPECT_TRUE(f.Timer1->isActive());
    EXPECT_EQ(f.Timer1->interval(), 500);
    EXPECT_EQ(f.AutoSetCReg->objectName(), "AutoSetCReg");
    EXPECT_TRUE(f.AutoSetCReg->isActive());
    EXPECT_EQ(f.AutoSetCReg->interval(), 3000);

    EXPECT_EQ(f.MainMenu1->objectName(), "MainMenu1");
    ASSERT_EQ(f.MainMenu1->actions().size(), 1);
    EXPECT_EQ(f.MainMenu1->actions()[0]->text(), "&File");
    ASSERT_EQ(f.File1->actions().size(), 1);
    EXPECT_EQ(f.File1->actions()[0], f.Exit1);
    EXPECT_EQ(f.Exit1->objectName(), "Exit1");
    EXPECT_EQ(f.Exit1->text(), "&Exit");

    ASSERT_EQ(f.ComboBox1->count(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(f.ComboBox1->itemText(i), QStringLiteral("COM %1").arg(i + 1));
    EXPECT_FALSE(f.ComboBox1->isEditable());

    EXPECT_FALSE(f.RdMode->isEnabled());
    const auto radios = f.RdMode->findChildren<QRadioButton*>();
    ASSERT_EQ(radios.size(), 3);
    const char* items[] = {" 1", " 2", " 1 i  2"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(radios[i]->text(), items[i]);
        EXPECT_FALSE(radios[i]->isChecked());
        if (i > 0) {  // three columns side by side
            EXPECT_GT(radios[i]->x(), radios[i - 1]->x() + radios[i - 1]->width() - 1);
            EXPECT_EQ(radios[i]->y(), radios[0]->y());
        }
        EXPECT_LE(radios[i]->geometry().bottom(), f.RdMode->height());
    }
}

TEST(MainWindow, FontsAndMemoBehaviour) {
    IniBeside ini;
    TQtMainFrm f(false);
    // 8 pt at 96 dpi, whatever family the machine falls back to.
    EXPECT_EQ(f.Label5->font().pixelSize(), 11);
    EXPECT_EQ(f.Memo1->font().pixelSize(), 11);
    // Measured: fontconfig's word for it does not always hold (app_fonts.cpp).
    EXPECT_TRUE(MeasuresFixedPitch(f.Memo1->font()));
    EXPECT_FALSE(MeasuresFixedPitch(f.Label5->font()));
    EXPECT_LE(QFontMetrics(f.Label5->font()).height(), 13);
    EXPECT_FALSE(f.Memo1->isReadOnly());
    EXPECT_EQ(f.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(f.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(f.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(f.Memo1->document()->isEmpty());
    EXPECT_EQ(f.Memo1->document()->maximumBlockCount(), 0);  // never trimmed
}

struct CaptionArgs {
    std::vector<std::string> argv;
    bool slashD;
};

TEST(MainWindow, CaptionFromTheProgramsNameAndTheFirstArgument) {
    IniBeside ini;
    const std::string name = std::filesystem::path(platform::ExecutablePath()).filename().string();
    ASSERT_EQ(name, "app_gui_tests");  // no extension: the name is used whole
    const CaptionArgs cases[] = {
        {{"prog"}, false},      {{"prog", "D"}, true},   {{"prog", "D", "x"}, true},
        {{"prog", "d"}, false}, {{"prog", "/D"}, false}, {{"prog", "x", "D"}, false},
        {{"prog", ""}, false},
    };
    for (const auto& c : cases) {
        CommandLine args(c.argv);
        TQtMainFrm f(false);
        EXPECT_EQ(f.windowTitle().toStdString(),
                  "app_gui_tests v3.12s" + std::string(c.slashD ? " /D" : ""))
            << testing::PrintToString(c.argv);
    }
}

struct WidthCase {
    const char* ini;
    int width;
};

TEST(MainWindow, ClientWidthFollowsEnabled) {
    const WidthCase cases[] = {
        {nullptr, 205},  // no file
        {"[Ustawienia]\nEnabled=1\n", 397},
        {"[Ustawienia]\nEnabled=2\n", 397},
        {"[Ustawienia]\nEnabled=0\n", 205},
        {"[Ustawienia]\nEnabled=yes\n", 205},  // not a number: the default
        {"[Pirax]\nEnabled=1\n", 205},         // wrong section
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "(no file)");
        IniBeside ini(c.ini ? c.ini : "", c.ini != nullptr);
        TQtMainFrm f(false);
        f.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(f.Client->width(), c.width);
        EXPECT_EQ(f.Client->height(), 534);
        EXPECT_EQ(f.centralWidget(), f.Client);
        EXPECT_GE(f.Client->y(), f.MainMenu1->height() - 1);  // the menu sits above
        // The narrow window leaves the right column outside and cuts the memo.
        EXPECT_EQ(f.Panel1->x() >= f.Client->width(), c.width == 205);
        EXPECT_EQ(f.Panel2->geometry().right() < f.Client->width(), true);
        EXPECT_EQ(f.Memo1->geometry().right() >= f.Client->width(), c.width == 205);
    }
}

struct EditCase {
    const char* ini;
    const char* edits[8];  // Edit1, 2, 3, 4, 5, 7, 8, 9
    uint8_t gain, vref;
};

TEST(MainWindow, ControlEditsShowTheStartValues) {
    const EditCase cases[] = {
        {nullptr, {"1", "1", "0", "0", "Edit5", "1 (EXT)", "0", "0"}, 1, 1},
        {"[Pirax]\nVRef=INT\n", {"1", "1", "0", "0", "Edit5", "0 (INT)", "0", "0"}, 1, 0},
        {"[Pirax]\nVRef=ext\nZakres=3\n", {"1", "3", "0", "0", "Edit5", "0 (INT)", "0", "0"}, 3, 0},
        {"[Pirax]\nZakres=9\n", {"1", "7", "0", "0", "Edit5", "1 (EXT)", "0", "0"}, 7, 1},
        {"[Pirax]\nZakres=0\nCOM=3\n", {"1", "0", "0", "0", "Edit5", "1 (EXT)", "0", "0"}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "(no file)");
        IniBeside ini(c.ini ? c.ini : "", c.ini != nullptr);
        TQtMainFrm f(false);
        QLineEdit* edits[] = {f.Edit1, f.Edit2, f.Edit3, f.Edit4,
                              f.Edit5, f.Edit7, f.Edit8, f.Edit9};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(edits[i]->text(), c.edits[i]) << edits[i]->objectName().toStdString();
        EXPECT_EQ(TMainFrmTestPeer::CtrlMode(f), 1);
        EXPECT_EQ(TMainFrmTestPeer::CtrlGain(f), c.gain);
        EXPECT_EQ(TMainFrmTestPeer::CtrlVRef(f), c.vref);
        // The port box is not matched to the configured port.
        EXPECT_EQ(f.ComboBox1->currentText(), "COM 1");
        EXPECT_EQ(f.ComboBox1->currentIndex(), 0);
        // No thread: the first refresh did nothing.
        EXPECT_EQ(f.Label6->text(), "Label6");
        EXPECT_EQ(f.Ch0_B->text(), "Ch0_B");
        EXPECT_EQ(TMainFrmTestPeer::Thread(f), nullptr);
    }
}

TEST(MainWindow, EditsAreNotWrittenAgainByTheRefresh) {
    IniBeside ini;
    TQtMainFrm f(false);
    f.Edit2->setText("typed");
    TMainFrmTestPeer::ShowStatus(f, TRegImage{0x8700u, 0x4600u});
    EXPECT_EQ(TMainFrmTestPeer::CtrlGain(f), 7);
    EXPECT_EQ(f.Edit2->text(), "typed");
    EXPECT_EQ(f.Edit7->text(), "1 (EXT)");
}

TEST(MainWindow, SettingsToInitStateGivesTheDefaultStartParameters) {
    IniBeside ini;
    TQtMainFrm f(false);
    TIniSettings s;
    LoadSettings(s);
    const TIniSettings before = s;
    TInitState st;
    TMainFrmTestPeer::SettingsToInitState(f, s, st);
    EXPECT_TRUE(st.StartExe);
    EXPECT_EQ(st.ExeName, "Vantrix");
    EXPECT_EQ(st.Range, 1);
    EXPECT_TRUE(st.ExtRef);
    const std::array<std::string, 8> cmds = {"",        "w d1 60", "",        "w d4 89",
                                             "w d1 64", "w d1 65", "w d1 60", "ma"};
    EXPECT_EQ(st.InitCmd, cmds);
    EXPECT_EQ(s.ExeName, before.ExeName);
}

TEST(MainWindow, FileExitClosesTheWindow) {
    IniBeside ini;
    TQtMainFrm f(false);
    f.show();
    ASSERT_TRUE(f.isVisible());
    f.Exit1->trigger();
    EXPECT_FALSE(f.isVisible());
}

TEST(MainWindow, AutoSetCRegFiresOnceAndTakesOneValue) {
    IniBeside ini;
    apptest::TestBlock block;
    for (double v : {1.0, 2.0, 3.0}) ASSERT_GE(block.Mem().PutSample(0, v), 0);
    ASSERT_EQ(block.Mem().GetCount(0), 3);
    TQtMainFrm f(false);
    // About 3 s after creation; the limit is loose.
    ASSERT_TRUE(apptest::PumpUntil([&] { return !f.AutoSetCReg->isActive(); }));
    EXPECT_EQ(block.Mem().GetCount(0), 2);
    // Another period and more: it does not come back.
    apptest::PumpFor(std::chrono::milliseconds(3500));
    EXPECT_FALSE(f.AutoSetCReg->isActive());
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
    TMainFrmTestPeer::ShowStatus(f, TRegImage{0x00008700u, 0x4600u});
    TMainFrmTestPeer::ShowData(f, 0x7FA3C1u, 0, 1234.5678, 0.0);
    TMainFrmTestPeer::ShowInputs(f, 0);
    f.Form().AddLogLine("Inicjacja:COM9");
    f.Form().AddLogLine("Wersja:AD7712 board v1.0");
    f.Form().AddLogLine("OutOrder: w d2 86\r");
    f.Form().ExtendLastLogLine(".");
    QCoreApplication::processEvents();
    const QPixmap shot = f.grab();
    const char* bin = std::getenv("PIRAX_BIN");
    const std::filesystem::path dir =
        bin ? std::filesystem::path(bin).parent_path()
            : std::filesystem::path(platform::ExecutablePath()).parent_path().parent_path();
    const QString file = QString::fromStdString((dir / "window.png").string());
    ASSERT_TRUE(shot.save(file, "PNG"));
    const QImage back(file);
    EXPECT_EQ(back.width(), 397);
    EXPECT_EQ(back.height(), 534 + f.MainMenu1->height());
}

}  // namespace
