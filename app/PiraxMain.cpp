#include "PiraxMain.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "SMem.h"
#include "StdErr.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Thread.h"

TMainFrm* MainFrm = nullptr;

// ---- display texts ----

std::string MainCaption(const std::string& exeFileName, const std::string& firstArgument) {
    std::string name = exeFileName;
    // Executables here carry no extension; a copy named like "Test.exe" still loses it.
    if (name.size() >= 4 && name[name.size() - 4] == '.') name.resize(name.size() - 4);
    char version[32];
    std::snprintf(version, sizeof version, " v%d.%02ds", kVersionMajor, kVersionMinor);
    name += version;
    if (firstArgument == "D") name += " /D";
    return name;
}

TStatusTexts StatusTexts(const TRegImage& image) {
    const uint8_t byte1 = static_cast<uint8_t>(image.Lo >> 8);
    const uint8_t byte5 = static_cast<uint8_t>(image.Hi >> 8);
    const uint8_t gainCode = byte1 & 0x07;
    const uint8_t extRef = byte5 == 0x46 ? 1 : 0;
    const uint8_t unipolar = (byte1 >> 3) & 1;
    char gain[32];
    std::snprintf(gain, sizeof gain, "%umV  (Zakres %u)", unsigned(DisplayFullScaleMv[gainCode]),
                  unsigned(gainCode));
    // Built in one piece: assigning literals to the members trips a false -Wrestrict of g++ 12 at
    // -O3.
    return TStatusTexts{"normal mode",
                        gain,
                        "0",
                        "normal",
                        "24-bit",
                        extRef ? "1  (EXT)" : "0  (INT)",
                        unipolar ? "1  (unipolar)" : "0  (bipolar)",
                        gainCode,
                        extRef,
                        unipolar};
}

std::string BinaryDigits24(uint32_t code) {
    std::string digits(24, '0');
    for (int bit = 0; bit < 24; ++bit)
        if (code & (1u << bit)) digits[23 - bit] = '1';
    return digits;
}

std::string MilliVoltText(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    std::string text = buf;
    // -0.004 rounds to zero: show "0.00", not "-0.00".
    if (text == "-0.00") text = "0.00";
    return text + " mV";
}

std::string InputText(int32_t inputs, int32_t mask) {
    return (inputs & mask) ? "off" : "on";
}

std::string Button1TraceText(double value, int32_t result) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "Data:%5.1f Cnt:%d", value, static_cast<int>(result));
    return buf;
}

QString LogDisplayText(const std::string& text) {
    static const bool haveCp1250 = QStringDecoder("windows-1250").isValid();
    const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    QString s;
    if (haveCp1250) {
        QStringDecoder decoder("windows-1250");
        s = decoder(bytes);
    } else {
        s = QString::fromLatin1(bytes);
    }
    for (QChar& c : s) {
        const char16_t u = c.unicode();
        if (u == u'\r')
            c = QChar(0x21B5);  // the return mark
        else if (u < 0x20 && u != u'\t')
            c = QChar(0x2400 + u);  // control pictures: a LF must not start a new line
        else if (u == 0x7F)
            c = QChar(0x2421);
    }
    return s;
}

void InstallMessageBoxHandler() {
    const QString qpa = QGuiApplication::platformName();
    if (qpa == QLatin1String("offscreen") || qpa == QLatin1String("minimal")) return;
    const std::thread::id gui = std::this_thread::get_id();
    platform::SetMessageBoxHandler([gui](const std::string& text, const std::string& caption) {
        auto show = [text, caption] {
            QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption),
                            QString::fromStdString(text), QMessageBox::Ok, MainFrm);
            box.exec();
        };
        if (std::this_thread::get_id() == gui)
            show();
        else  // never block another thread on the dialog
            QMetaObject::invokeMethod(qApp, show, Qt::QueuedConnection);
    });
}

// ---- the window ----

namespace {

QFrame* NewPanel(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* p = new QFrame(parent);
    p->setObjectName(name);
    p->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    p->setLineWidth(1);
    p->setGeometry(x, y, w, h);
    return p;
}

// Labels size themselves to their text, one line (13 px) high.
void FitLabel(QLabel* l) {
    l->resize(l->sizeHint().width(), 13);
}

void SetLabelText(QLabel* l, const std::string& text) {
    l->setText(QString::fromStdString(text));
    FitLabel(l);
}

QLabel* NewLabel(QWidget* parent, const char* name, const char* text, int x, int y,
                 bool bold = false) {
    auto* l = new QLabel(QString::fromLatin1(text), parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    l->move(x, y);
    FitLabel(l);
    return l;
}

QPushButton* NewButton(QWidget* parent, const char* name, const char* text, int x, int y, int w,
                       int h) {
    auto* b = new QPushButton(QString::fromLatin1(text), parent);
    b->setObjectName(name);
    b->setGeometry(x, y, w, h);
    return b;
}

QLineEdit* NewEdit(QWidget* parent, const char* name, int y) {
    auto* e = new QLineEdit(QString::fromLatin1(name), parent);
    e->setObjectName(name);
    e->setGeometry(112, y, 57, 21);
    return e;
}

// "MS Sans Serif" 8 pt is 11 px at 96 dpi. Without it the machine's sans font at that size keeps
// the 13 px rows, but runs wider: it is narrowed until a row name takes about the width it has
// in the design's font, so names and values keep their columns.
QFont FormFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    const QString family = QFontInfo(font).family();
    if (family.contains(QLatin1String("Sans Serif"))) return font;
    constexpr int kDesignWidth = 78;  // "Operating mode:" in MS Sans Serif 8 pt
    const int width = QFontMetrics(font).horizontalAdvance(QStringLiteral("Operating mode:"));
    if (width > kDesignWidth) font.setStretch(std::max(75, 100 * kDesignWidth / width));
    return font;
}

constexpr int kClientWidth = 397;
constexpr int kNarrowClientWidth = 205;
constexpr int kClientHeight = 534;

}  // namespace

TMainFrm::TMainFrm(bool startAcquisition, QWidget* parent)
    : QMainWindow(parent),
      startAcquisition_(startAcquisition),
      guiThread_(std::this_thread::get_id()) {
    MainFrm = this;
    BuildControls();
    SetLogSink(this);
    // Calls that the acquisition thread hands over (Synchronize) run from the event loop.
    platform::MainQueue::SetWakeup([] {
        QMetaObject::invokeMethod(
            qApp, [] { platform::MainQueue::Drain(); }, Qt::QueuedConnection);
    });
    FormCreate(this);
}

TMainFrm::~TMainFrm() {
    // The controls are children and still exist here, so the stop can still write to the memo.
    FormDestroy(this);
    platform::MainQueue::SetWakeup(nullptr);
    if (LogSink() == this) SetLogSink(nullptr);
    if (MainFrm == this) MainFrm = nullptr;
}

void TMainFrm::BuildControls() {
    setObjectName("MainFrm");
    setWindowTitle("AD7712");
    move(124, 134);

    MainMenu1 = menuBar();
    MainMenu1->setObjectName("MainMenu1");
    File1 = MainMenu1->addMenu("&File");
    File1->setObjectName("File1");
    Exit1 = File1->addAction("&Exit");
    Exit1->setObjectName("Exit1");
    connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(Exit1); });

    Client = new QWidget(this);
    Client->setObjectName("Client");
    Client->setFont(FormFont());
    QPalette pal = Client->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    Client->setPalette(pal);
    Client->setAutoFillBackground(true);
    setCentralWidget(Client);

    Panel1 = NewPanel(Client, "Panel1", 208, 5, 177, 44);
    Label1 = NewLabel(Panel1, "Label1", "COM", 8, 4, true);
    ComboBox1 = new QComboBox(Panel1);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->setEditable(false);
    for (int i = 1; i <= 9; ++i) ComboBox1->addItem(QStringLiteral("COM %1").arg(i));
    ComboBox1->setGeometry(16, 18, 81, 21);
    connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(ComboBox1); });
    Button3 = NewButton(Panel1, "Button3", "Save INI", 104, 18, 65, 21);

    Panel2 = NewPanel(Client, "Panel2", 8, 5, 193, 153);
    Label2 = NewLabel(Panel2, "Label2", "Status register", 8, 5, true);
    Label5 = NewLabel(Panel2, "Label5", "Operating mode:", 8, 24);
    Label7 = NewLabel(Panel2, "Label7", "Gain:", 8, 40);
    Label9 = NewLabel(Panel2, "Label9", "Channel:", 8, 56);
    Label11 = NewLabel(Panel2, "Label11", "Power down:", 8, 72);
    Label13 = NewLabel(Panel2, "Label13", "Word length:", 8, 88);
    Label17 = NewLabel(Panel2, "Label17", "V Ref:", 8, 104);
    Label19 = NewLabel(Panel2, "Label19", "Bipolar/unipolar:", 8, 120);
    Label21 = NewLabel(Panel2, "Label21", "Filter:", 8, 136);
    Label6 = NewLabel(Panel2, "Label6", "Label6", 96, 24);
    Label8 = NewLabel(Panel2, "Label8", "Label8", 96, 40);
    Label10 = NewLabel(Panel2, "Label10", "Label10", 96, 56);
    Label12 = NewLabel(Panel2, "Label12", "Label12", 96, 72);
    Label14 = NewLabel(Panel2, "Label14", "Label14", 96, 88);
    Label18 = NewLabel(Panel2, "Label18", "Label18", 96, 104);
    Label20 = NewLabel(Panel2, "Label20", "Label20", 96, 120);
    Label22 = NewLabel(Panel2, "Label22", "Label22", 96, 136);
    Label21->hide();
    Label22->hide();

    RdMode = new QGroupBox(QStringLiteral(" Kanal "), Client);
    RdMode->setObjectName("RdMode");
    RdMode->setGeometry(8, 158, 193, 33);
    // The caption sits on the frame's top line, so one row of items fits in 33 px.
    RdMode->setStyleSheet(QStringLiteral(
        "QGroupBox#RdMode { border: 1px solid palette(mid); border-radius: 0px; margin-top: 6px; }"
        "QGroupBox#RdMode::title { subcontrol-origin: margin; subcontrol-position: top left;"
        " left: 7px; padding: 0px; }"));
    {
        const char* items[] = {" 1", " 2", " 1 i  2"};
        const int columnWidth = (193 - 16) / 3;
        for (int i = 0; i < 3; ++i) {
            auto* r = new QRadioButton(QString::fromLatin1(items[i]), RdMode);
            r->setObjectName(QStringLiteral("RdMode_%1").arg(i));
            r->setGeometry(8 + i * columnWidth, 13, columnWidth, 15);
            connect(r, &QRadioButton::clicked, this, [this] { RdModeClick(RdMode); });
        }
    }

    Panel3 = NewPanel(Client, "Panel3", 8, 194, 193, 73);
    Label3 = NewLabel(Panel3, "Label3", "Data register", 8, 5, true);
    Ch0_B = NewLabel(Panel3, "Ch0_B", "Ch0_B", 8, 24);
    Ch1_B = NewLabel(Panel3, "Ch1_B", "Ch0_B", 8, 40);
    Ch0_mV = NewLabel(Panel3, "Ch0_mV", "Ch0_mV", 8, 56);
    Ch1_mV = NewLabel(Panel3, "Ch1_mV", "Ch1_mV", 80, 56);

    Panel4 = NewPanel(Client, "Panel4", 208, 56, 177, 273);
    Label4 = NewLabel(Panel4, "Label4", "Control register", 8, 8, true);
    Button1 = NewButton(Panel4, "Button1", "Set control register", 8, 24, 161, 25);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    Button2 = NewButton(Panel4, "Button2", "Sat Channel 0 , 1", 8, 50, 161, 25);
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(Button2); });
    Label25 = NewLabel(Panel4, "Label25", "Mode (0..7):", 8, 84);
    Label26 = NewLabel(Panel4, "Label26", "Gain (0..7):", 8, 108);
    Label27 = NewLabel(Panel4, "Label27", "Channel (0..1):", 8, 132);
    Label28 = NewLabel(Panel4, "Label28", "Power down (0..1):", 8, 156);
    Label29 = NewLabel(Panel4, "Label29", "Word length (0..1):", 8, 180);
    Label31 = NewLabel(Panel4, "Label31", "V Ref (0..1):", 8, 204);
    Label32 = NewLabel(Panel4, "Label32", "Bipolar/unipol (0..1):", 8, 228);
    Label33 = NewLabel(Panel4, "Label33", "Filter (0..4095):", 8, 252);
    Edit1 = NewEdit(Panel4, "Edit1", 80);
    Edit2 = NewEdit(Panel4, "Edit2", 104);
    Edit3 = NewEdit(Panel4, "Edit3", 128);
    Edit4 = NewEdit(Panel4, "Edit4", 152);
    Edit5 = NewEdit(Panel4, "Edit5", 176);
    Edit7 = NewEdit(Panel4, "Edit7", 200);
    Edit8 = NewEdit(Panel4, "Edit8", 224);
    Edit9 = NewEdit(Panel4, "Edit9", 248);

    Panel5 = NewPanel(Client, "Panel5", 8, 272, 193, 57);
    Label34 = NewLabel(Panel5, "Label34", "Digital inputs", 8, 5, true);
    Label35 = NewLabel(Panel5, "Label35", "Input A:", 8, 24);
    Label37 = NewLabel(Panel5, "Label37", "Input B:", 8, 40);
    Label36 = NewLabel(Panel5, "Label36", "Label36", 64, 24);
    Label38 = NewLabel(Panel5, "Label38", "Label38", 64, 40);

    Memo1 = new QPlainTextEdit(Client);
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(0, 344, 209, 169);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(11);
    if (!QFontInfo(mono).fixedPitch()) {
        mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(11);
    }
    Memo1->setFont(mono);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setReadOnly(false);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(Timer1); });
    Timer1->start(1000);  // the design's interval; FormCreate sets 500 ms
    AutoSetCReg = new QTimer(this);
    AutoSetCReg->setObjectName("AutoSetCReg");
    connect(AutoSetCReg, &QTimer::timeout, this, [this] { AutoSetCRegTimer(AutoSetCReg); });
    AutoSetCReg->start(3000);

    SetClientWidth(kClientWidth);
}

void TMainFrm::SetClientWidth(int width) {
    // The menu bar lies above the client area.
    resize(width, kClientHeight + MainMenu1->sizeHint().height());
}

void TMainFrm::FormCreate(QObject*) {
    RdMode->setEnabled(false);
    setWindowTitle(QString::fromStdString(
        MainCaption(std::filesystem::path(platform::ExecutablePath()).filename().string(),
                    platform::FirstArgument())));
    ComboBox1->setCurrentIndex(0);
    ComboBox1Change(this);
    Timer1Timer(this);
    TIniSettings settings;
    LoadSettings(settings);
    if (!settings.Enabled) SetClientWidth(kNarrowClientWidth);
    SetDspReg(settings);
    CtrlMode = 1;
    SetControlEdits();
    Timer1->setInterval(500);
    if (startAcquisition_) StartAcquisition(settings);
}

void TMainFrm::FormDestroy(QObject*) {
    if (destroyed_) return;
    destroyed_ = true;
    StopAcquisition();
    // What the thread logged while it was ending.
    DrainLog();
}

void TMainFrm::Exit1Click(QObject*) {
    close();
}

void TMainFrm::SetDspReg(TIniSettings settings) {
    CtrlGain = settings.Range;
    CtrlVRef = settings.ExtRef ? 1 : 0;
}

void TMainFrm::SetControlEdits() {
    Edit1->setText(QString::number(CtrlMode));
    Edit2->setText(QString::number(CtrlGain));
    Edit3->setText(QString::number(CtrlChannel));
    Edit4->setText(QString::number(CtrlPowerDown));
    Edit7->setText(QString::number(CtrlVRef) +
                   (CtrlVRef == 1 ? QStringLiteral(" (EXT)") : QStringLiteral(" (INT)")));
    Edit8->setText(QString::number(CtrlUnipolar));
    Edit9->setText(QString::number(CtrlFilter));
}

void TMainFrm::SettingsToInitState(TIniSettings settings, TInitState& state) {
    ::SettingsToInitState(settings, state);
}

// ---- acquisition ----

void TMainFrm::StartAcquisition(const TIniSettings& settings) {
    AcqThread = std::make_unique<TPiraxTh>(settings.ComPort, settings.PeriodMs, true);
    AcqThread->MedianSize = static_cast<int32_t>(static_cast<uint32_t>(settings.FilterM));
    AcqThread->MeanSize = static_cast<int32_t>(static_cast<uint32_t>(settings.FilterS));
    TInitState state;
    SettingsToInitState(settings, state);
    AcqThread->SetInitState(state);
    AcqThread->SetTimeCriticalPriority();
    AcqThread->Resume();
}

void TMainFrm::StopAcquisition() {
    if (!AcqThread) return;
    AcqThread->Terminate();
    // The destructor waits for the loop to end, serving Synchronize meanwhile.
    AcqThread.reset();
}

// ---- display ----

void TMainFrm::Timer1Timer(QObject*) {
    if (!AcqThread) return;
    // Until the link exists there is no register image: the panel keeps its design texts.
    if (AcqThread->HasLink()) {
        TRegImage image{};
        AcqThread->GetRegisters(image);
        ShowStatus(image);
    }
    ShowData(static_cast<uint32_t>(AcqThread->LastCodeOf(0)), 0, AcqThread->LastValueOf(0), 0.0);
    ShowInputs(SharedMem ? SharedMem->GetInputs() : 0);
}

void TMainFrm::ShowStatus(const TRegImage& image) {
    const TStatusTexts t = StatusTexts(image);
    SetLabelText(Label6, t.Mode);
    CtrlGain = t.GainCode;
    SetLabelText(Label8, t.Gain);
    SetLabelText(Label10, t.Channel);
    SetLabelText(Label12, t.PowerDown);
    SetLabelText(Label14, t.WordLength);
    CtrlVRef = t.ExtRef;
    SetLabelText(Label18, t.VRef);
    CtrlUnipolar = t.Unipolar;
    SetLabelText(Label20, t.Polarity);
}

void TMainFrm::ShowData(uint32_t code0, uint32_t code1, double value0, double value1) {
    SetLabelText(Ch0_B, BinaryDigits24(code0));
    SetLabelText(Ch1_B, BinaryDigits24(code1));
    SetLabelText(Ch0_mV, MilliVoltText(value0));
    SetLabelText(Ch1_mV, MilliVoltText(value1));
}

void TMainFrm::ShowInputs(int32_t inputs) {
    SetLabelText(Label36, InputText(inputs, kInputAMask));
    SetLabelText(Label38, InputText(inputs, kInputBMask));
}

void TMainFrm::Button1Click(QObject* Sender) {
    double value = 0.0;
    // Takes the value away from the host; only the trace sees it.
    const int32_t result = SharedMem ? SharedMem->GetSample(0, value) : -1;
    StdErrWrite(Button1TraceText(value, result));
    Timer1Timer(Sender);
}

void TMainFrm::AutoSetCRegTimer(QObject* Sender) {
    AutoSetCReg->stop();
    StdErrWrite("Autoinit");
    Button1Click(Sender);
}

void TMainFrm::ComboBox1Change(QObject*) {}
void TMainFrm::Button2Click(QObject*) {}
void TMainFrm::RdModeClick(QObject*) {}

// ---- log sink ----

void TMainFrm::AddLogLine(const std::string& text) {
    QueueLogOp({TLogOp::Add, text});
}
void TMainFrm::ExtendLastLogLine(const std::string& text) {
    QueueLogOp({TLogOp::Extend, text});
}
void TMainFrm::SetLogAlert() {
    QueueLogOp({TLogOp::Alert, {}});
}

void TMainFrm::QueueLogOp(TLogOp op) {
    const bool onGui = std::this_thread::get_id() == guiThread_;
    bool post = false;
    {
        std::lock_guard guard(logMutex_);
        logOps_.push_back(std::move(op));
        if (!onGui && !drainPosted_) post = drainPosted_ = true;
    }
    if (onGui)
        DrainLog();  // what other threads queued first, then this call
    else if (post)
        QMetaObject::invokeMethod(
            this, [this] { DrainLog(); }, Qt::QueuedConnection);
}

void TMainFrm::DrainLog() {
    std::deque<TLogOp> ops;
    {
        std::lock_guard guard(logMutex_);
        ops.swap(logOps_);
        drainPosted_ = false;
    }
    for (const TLogOp& op : ops) ApplyLogOp(op);
}

void TMainFrm::ApplyLogOp(const TLogOp& op) {
    QScrollBar* bar = Memo1->verticalScrollBar();
    switch (op.Op) {
        case TLogOp::Add:
            Memo1->appendPlainText(LogDisplayText(op.Text));
            break;
        case TLogOp::Extend:
            if (Memo1->document()->isEmpty()) {
                Memo1->appendPlainText(LogDisplayText(op.Text));
            } else {
                const bool atEnd = bar->value() == bar->maximum();
                QTextCursor cursor(Memo1->document());
                cursor.movePosition(QTextCursor::End);
                cursor.insertText(LogDisplayText(op.Text));
                if (atEnd) bar->setValue(bar->maximum());
            }
            break;
        case TLogOp::Alert: {
            QPalette pal = Memo1->palette();
            pal.setColor(QPalette::Text, Qt::red);
            Memo1->setPalette(pal);
            break;
        }
    }
}
