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

#include "app_support.h"
#include "platform/MessageBox.h"

using apptest::CommandLine;
using apptest::IniBeside;

namespace {

enum class Kind { Panel, Label, Bold, Combo, Button, Edit, Group, Memo };

struct ControlRow {
    const char* name;
    const char* parent;  // "Client" for the client area
    Kind kind;
    int x, y, w, h;  // w -1: a label sized to its text
    const char* text;
};

// The design's control table.
const ControlRow kControls[] = {
    {"Panel1", "Client", Kind::Panel, 208, 5, 177, 44, nullptr},
    {"Label1", "Panel1", Kind::Bold, 8, 4, -1, 13, "COM"},
    {"ComboBox1", "Panel1", Kind::Combo, 16, 18, 81, 21, "COM 1"},
    {"Button3", "Panel1", Kind::Button, 104, 18, 65, 21, "Save INI"},
    {"Panel2", "Client", Kind::Panel, 8, 5, 193, 153, nullptr},
    {"Label2", "Panel2", Kind::Bold, 8, 5, -1, 13, "Status register"},
    {"Label5", "Panel2", Kind::Label, 8, 24, -1, 13, "Operating mode:"},
    {"Label7", "Panel2", Kind::Label, 8, 40, -1, 13, "Gain:"},
    {"Label9", "Panel2", Kind::Label, 8, 56, -1, 13, "Channel:"},
    {"Label11", "Panel2", Kind::Label, 8, 72, -1, 13, "Power down:"},
    {"Label13", "Panel2", Kind::Label, 8, 88, -1, 13, "Word length:"},
    {"Label17", "Panel2", Kind::Label, 8, 104, -1, 13, "V Ref:"},
    {"Label19", "Panel2", Kind::Label, 8, 120, -1, 13, "Bipolar/unipolar:"},
    {"Label21", "Panel2", Kind::Label, 8, 136, -1, 13, "Filter:"},
    {"Label6", "Panel2", Kind::Label, 96, 24, -1, 13, "Label6"},
    {"Label8", "Panel2", Kind::Label, 96, 40, -1, 13, "Label8"},
    {"Label10", "Panel2", Kind::Label, 96, 56, -1, 13, "Label10"},
    {"Label12", "Panel2", Kind::Label, 96, 72, -1, 13, "Label12"},
    {"Label14", "Panel2", Kind::Label, 96, 88, -1, 13, "Label14"},
    {"Label18", "Panel2", Kind::Label, 96, 104, -1, 13, "Label18"},
    {"Label20", "Panel2", Kind::Label, 96, 120, -1, 13, "Label20"},
    {"Label22", "Panel2", Kind::Label, 96, 136, -1, 13, "Label22"},
    {"RdMode", "Client", Kind::Group, 8, 158, 193, 33, " Kanal "},
    {"Panel3", "Client", Kind::Panel, 8, 194, 193, 73, nullptr},
    {"Label3", "Panel3", Kind::Bold, 8, 5, -1, 13, "Data register"},
    {"Ch0_B", "Panel3", Kind::Label, 8, 24, -1, 13, "Ch0_B"},
    {"Ch1_B", "Panel3", Kind::Label, 8, 40, -1, 13, "Ch0_B"},
    {"Ch0_mV", "Panel3", Kind::Label, 8, 56, -1, 13, "Ch0_mV"},
    {"Ch1_mV", "Panel3", Kind::Label, 80, 56, -1, 13, "Ch1_mV"},
    {"Panel4", "Client", Kind::Panel, 208, 56, 177, 273, nullptr},
    {"Label4", "Panel4", Kind::Bold, 8, 8, -1, 13, "Control register"},
    {"Button1", "Panel4", Kind::Button, 8, 24, 161, 25, "Set control register"},
    {"Button2", "Panel4", Kind::Button, 8, 50, 161, 25, "Sat Channel 0 , 1"},
    {"Label25", "Panel4", Kind::Label, 8, 84, -1, 13, "Mode (0..7):"},
    {"Label26", "Panel4", Kind::Label, 8, 108, -1, 13, "Gain (0..7):"},
    {"Label27", "Panel4", Kind::Label, 8, 132, -1, 13, "Channel (0..1):"},
    {"Label28", "Panel4", Kind::Label, 8, 156, -1, 13, "Power down (0..1):"},
    {"Label29", "Panel4", Kind::Label, 8, 180, -1, 13, "Word length (0..1):"},
    {"Label31", "Panel4", Kind::Label, 8, 204, -1, 13, "V Ref (0..1):"},
    {"Label32", "Panel4", Kind::Label, 8, 228, -1, 13, "Bipolar/unipol (0..1):"},
    {"Label33", "Panel4", Kind::Label, 8, 252, -1, 13, "Filter (0..4095):"},
    {"Edit1", "Panel4", Kind::Edit, 112, 80, 57, 21, nullptr},
    {"Edit2", "Panel4", Kind::Edit, 112, 104, 57, 21, nullptr},
    {"Edit3", "Panel4", Kind::Edit, 112, 128, 57, 21, nullptr},
    {"Edit4", "Panel4", Kind::Edit, 112, 152, 57, 21, nullptr},
    {"Edit5", "Panel4", Kind::Edit, 112, 176, 57, 21, "Edit5"},
    {"Edit7", "Panel4", Kind::Edit, 112, 200, 57, 21, nullptr},
    {"Edit8", "Panel4", Kind::Edit, 112, 224, 57, 21, nullptr},
    {"Edit9", "Panel4", Kind::Edit, 112, 248, 57, 21, nullptr},
    {"Panel5", "Client", Kind::Panel, 8, 272, 193, 57, nullptr},
    {"Label34", "Panel5", Kind::Bold, 8, 5, -1, 13, "Digital inputs"},
    {"Label35", "Panel5", Kind::Label, 8, 24, -1, 13, "Input A:"},
    {"Label37", "Panel5", Kind::Label, 8, 40, -1, 13, "Input B:"},
    {"Label36", "Panel5", Kind::Label, 64, 24, -1, 13, "Label36"},
    {"Label38", "Panel5", Kind::Label, 64, 40, -1, 13, "Label38"},
    {"Memo1", "Client", Kind::Memo, 0, 344, 209, 169, nullptr},
};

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
    TMainFrm f(false);
    f.show();
    for (const auto& row : kControls) {
        SCOPED_TRACE(row.name);
        auto* w = f.findChild<QWidget*>(row.name);
        ASSERT_NE(w, nullptr);
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), row.parent);
        EXPECT_TRUE(IsKind(w, row.kind));
        EXPECT_EQ(w->x(), row.x);
        EXPECT_EQ(w->y(), row.y);
        EXPECT_EQ(w->height(), row.h);
        if (row.w >= 0) {
            EXPECT_EQ(w->width(), row.w);
        } else {
            // A label is as wide as its text needs.
            EXPECT_GE(w->width(), QFontMetrics(w->font()).horizontalAdvance(TextOf(w)));
        }
        if (row.text) {
            EXPECT_EQ(TextOf(w), QString::fromLatin1(row.text));
        }
    }
    // The Filter row is hidden; every other control shows.
    EXPECT_FALSE(f.Label21->isVisible());
    EXPECT_FALSE(f.Label22->isVisible());
    EXPECT_TRUE(f.Label20->isVisible());
    EXPECT_TRUE(f.Panel4->isVisible());
}

TEST(MainWindow, TimersMenuComboAndRadioGroupAsDesigned) {
    IniBeside ini;
    TMainFrm f(false);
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
    TMainFrm f(false);
    // 8 pt at 96 dpi, whatever family the machine falls back to.
    EXPECT_EQ(f.Label5->font().pixelSize(), 11);
    EXPECT_EQ(f.Memo1->font().pixelSize(), 11);
    EXPECT_TRUE(QFontInfo(f.Memo1->font()).fixedPitch());
    EXPECT_FALSE(QFontInfo(f.Label5->font()).fixedPitch());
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
        TMainFrm f(false);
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
        TMainFrm f(false);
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
        TMainFrm f(false);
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
    TMainFrm f(false);
    f.Edit2->setText("typed");
    TMainFrmTestPeer::ShowStatus(f, TRegImage{0x8700u, 0x4600u});
    EXPECT_EQ(TMainFrmTestPeer::CtrlGain(f), 7);
    EXPECT_EQ(f.Edit2->text(), "typed");
    EXPECT_EQ(f.Edit7->text(), "1 (EXT)");
}

TEST(MainWindow, SettingsToInitStateGivesTheDefaultStartParameters) {
    IniBeside ini;
    TMainFrm f(false);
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
    TMainFrm f(false);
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
    TMainFrm f(false);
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
    TMainFrm f(false);
    f.show();
    TMainFrmTestPeer::ShowStatus(f, TRegImage{0x00008700u, 0x4600u});
    TMainFrmTestPeer::ShowData(f, 0x7FA3C1u, 0, 1234.5678, 0.0);
    TMainFrmTestPeer::ShowInputs(f, 0);
    f.AddLogLine("Inicjacja:COM9");
    f.AddLogLine("Wersja:AD7712 board v1.0");
    f.AddLogLine("OutOrder: w d2 86\r");
    f.ExtendLastLogLine(".");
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
