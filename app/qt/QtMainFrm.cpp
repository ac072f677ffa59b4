#include "QtMainFrm.h"

#include <QApplication>
#include <QCloseEvent>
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
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "platform/MessageBox.h"

namespace {
// The window that owns the form, as the parent of error boxes.
TQtMainFrm* gWindow = nullptr;
}  // namespace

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
    return QString::fromStdU16String(LogDisplayPictures(s.toStdU16String()));
}

void InstallMessageBoxHandler() {
    const QString qpa = QGuiApplication::platformName();
    if (qpa == QLatin1String("offscreen") || qpa == QLatin1String("minimal")) return;
    const std::thread::id gui = std::this_thread::get_id();
    platform::SetMessageBoxHandler([gui](const std::string& text, const std::string& caption) {
        auto show = [text, caption] {
            QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption),
                            QString::fromStdString(text), QMessageBox::Ok, gWindow);
            box.exec();
        };
        if (std::this_thread::get_id() == gui)
            show();
        else  // never block another thread on the dialog
            QMetaObject::invokeMethod(qApp, show, Qt::QueuedConnection);
    });
}

bool MeasuresFixedPitch(const QFont& font) {
    const QFontMetrics m(font);
    const int width = m.horizontalAdvance(QLatin1Char('M'));
    if (width <= 0) return false;
    for (const QChar c : QStringLiteral("il.W0 _|m"))
        if (m.horizontalAdvance(c) != width) return false;
    return true;
}

// ---- the controls ----

namespace {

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

// Labels size themselves to their text, one line (13 px) high.
void FitLabel(QLabel* l) {
    l->resize(l->sizeHint().width(), kLabelHeight);
}

// The design's "Courier New" (or what fontconfig puts in its place) when it is fixed-pitch by
// measure; else the system's fixed font, the usual monospaced families, then any family that is.
QFont MemoFont() {
    auto sized = [](QFont f) {
        f.setPixelSize(11);
        return f;
    };
    QFont design(QString::fromLatin1(kMemoFontName));
    design.setStyleHint(QFont::Monospace);
    design = sized(design);
    if (MeasuresFixedPitch(design)) return design;
    QList<QFont> candidates = {sized(QFontDatabase::systemFont(QFontDatabase::FixedFont))};
    for (const char* family : {"Liberation Mono", "DejaVu Sans Mono", "Noto Mono", "Nimbus Mono PS",
                               "Courier", "monospace"})
        candidates.append(sized(QFont(QString::fromLatin1(family))));
    for (const QString& family : QFontDatabase::families()) candidates.append(sized(QFont(family)));
    for (const QFont& f : candidates)
        if (MeasuresFixedPitch(f)) return f;
    return design;
}

}  // namespace

TQtMainFrm::TQtMainFrm(bool startAcquisition, QWidget* parent) : QMainWindow(parent) {
    const QString qpa = QGuiApplication::platformName();
    logToStderr_ = qpa == QLatin1String("offscreen") || qpa == QLatin1String("minimal");
    BuildControls();
    NameControls();
    gWindow = this;
    form_ = std::make_unique<TMainFrm>(*this, startAcquisition);
}

TQtMainFrm::~TQtMainFrm() {
    form_.reset();
    if (gWindow == this) gWindow = nullptr;
}

void TQtMainFrm::BuildControls() {
    setObjectName(ControlName(TCtl::MainFrm));
    setWindowTitle(QString::fromLatin1(kDesignCaption));
    move(kFormLeft, kFormTop);

    MainMenu1 = menuBar();
    MainMenu1->setObjectName(ControlName(TCtl::MainMenu1));
    File1 = MainMenu1->addMenu(QString::fromLatin1(kFileMenuText));
    File1->setObjectName(ControlName(TCtl::File1));
    Exit1 = File1->addAction(QString::fromLatin1(kExitItemText));
    Exit1->setObjectName(ControlName(TCtl::Exit1));
    connect(Exit1, &QAction::triggered, this, [this] { Fire(TCtl::Exit1); });

    Client = new QWidget(this);
    Client->setObjectName(ControlName(TCtl::Client));
    Client->setFont(FormFont());
    QPalette pal = Client->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    Client->setPalette(pal);
    Client->setAutoFillBackground(true);
    setCentralWidget(Client);
    widgets_[size_t(TCtl::Client)] = Client;

    for (const TCtlDesign& row : FormDesign()) {
        QWidget* parentWidget = widgets_[size_t(row.Parent)];
        const QString text = QString::fromLatin1(row.Text);
        const TCtl id = row.Id;
        QWidget* w = nullptr;
        switch (row.Kind) {
            case TCtlKind::Panel: {
                auto* p = new QFrame(parentWidget);
                p->setFrameStyle(QFrame::Panel | QFrame::Sunken);
                p->setLineWidth(1);
                w = p;
                break;
            }
            case TCtlKind::Label: {
                auto* l = new QLabel(text, parentWidget);
                l->setTextFormat(Qt::PlainText);
                if (row.Bold) {
                    QFont f = l->font();
                    f.setBold(true);
                    l->setFont(f);
                }
                w = l;
                break;
            }
            case TCtlKind::Combo: {
                auto* c = new QComboBox(parentWidget);
                c->setEditable(false);
                for (const char* item : kComboItems) c->addItem(QString::fromLatin1(item));
                connect(c, &QComboBox::activated, this, [this, id] { Fire(id); });
                w = c;
                break;
            }
            case TCtlKind::Button: {
                auto* b = new QPushButton(text, parentWidget);
                connect(b, &QPushButton::clicked, this, [this, id] { Fire(id); });
                w = b;
                break;
            }
            case TCtlKind::Edit:
                w = new QLineEdit(text, parentWidget);
                break;
            case TCtlKind::Group: {
                auto* g = new QGroupBox(text, parentWidget);
                // The caption sits on the frame's top line, so one row of items fits in 33 px.
                g->setStyleSheet(QStringLiteral(
                    "QGroupBox#RdMode { border: 1px solid palette(mid); border-radius: 0px; "
                    "margin-top: 6px; }"
                    "QGroupBox#RdMode::title { subcontrol-origin: margin; subcontrol-position: "
                    "top left; left: 7px; padding: 0px; }"));
                const int columnWidth = (row.Width - 16) / kRadioColumns;
                for (int i = 0; i < kRadioColumns; ++i) {
                    auto* r = new QRadioButton(QString::fromLatin1(kRadioItems[i]), g);
                    r->setObjectName(QStringLiteral("%1_%2").arg(row.Name).arg(i));
                    r->setGeometry(8 + i * columnWidth, 13, columnWidth, 15);
                    connect(r, &QRadioButton::clicked, this, [this, id] { Fire(id); });
                }
                w = g;
                break;
            }
            case TCtlKind::Memo: {
                auto* m = new QPlainTextEdit(parentWidget);
                m->setFont(MemoFont());
                m->setLineWrapMode(QPlainTextEdit::WidgetWidth);
                m->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
                m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                m->setReadOnly(false);
                w = m;
                break;
            }
        }
        w->setObjectName(row.Name);
        if (auto* l = qobject_cast<QLabel*>(w)) {
            l->move(row.Left, row.Top);
            FitLabel(l);
        } else {
            w->setGeometry(row.Left, row.Top, row.Width, row.Height);
        }
        if (row.Hidden) w->hide();
        widgets_[size_t(id)] = w;
    }

    Timer1 = new QTimer(this);
    Timer1->setObjectName(ControlName(TCtl::Timer1));
    connect(Timer1, &QTimer::timeout, this, [this] { Fire(TCtl::Timer1); });
    Timer1->start(kTimer1DesignMs);
    AutoSetCReg = new QTimer(this);
    AutoSetCReg->setObjectName(ControlName(TCtl::AutoSetCReg));
    connect(AutoSetCReg, &QTimer::timeout, this, [this] { Fire(TCtl::AutoSetCReg); });
    AutoSetCReg->start(kAutoSetCRegMs);

    SetClientWidth(kClientWidth);
}

void TQtMainFrm::NameControls() {
    auto As = [this](TCtl id, auto*& member) {
        member = qobject_cast<std::remove_reference_t<decltype(member)>>(widgets_[size_t(id)]);
    };
    As(TCtl::Panel1, Panel1);
    As(TCtl::Label1, Label1);
    As(TCtl::ComboBox1, ComboBox1);
    As(TCtl::Button3, Button3);
    As(TCtl::Panel2, Panel2);
    As(TCtl::Label2, Label2);
    As(TCtl::Label5, Label5);
    As(TCtl::Label6, Label6);
    As(TCtl::Label7, Label7);
    As(TCtl::Label8, Label8);
    As(TCtl::Label9, Label9);
    As(TCtl::Label10, Label10);
    As(TCtl::Label11, Label11);
    As(TCtl::Label12, Label12);
    As(TCtl::Label13, Label13);
    As(TCtl::Label14, Label14);
    As(TCtl::Label17, Label17);
    As(TCtl::Label18, Label18);
    As(TCtl::Label19, Label19);
    As(TCtl::Label20, Label20);
    As(TCtl::Label21, Label21);
    As(TCtl::Label22, Label22);
    As(TCtl::RdMode, RdMode);
    As(TCtl::Panel3, Panel3);
    As(TCtl::Label3, Label3);
    As(TCtl::Ch0_B, Ch0_B);
    As(TCtl::Ch1_B, Ch1_B);
    As(TCtl::Ch0_mV, Ch0_mV);
    As(TCtl::Ch1_mV, Ch1_mV);
    As(TCtl::Panel4, Panel4);
    As(TCtl::Label4, Label4);
    As(TCtl::Button1, Button1);
    As(TCtl::Button2, Button2);
    As(TCtl::Label25, Label25);
    As(TCtl::Label26, Label26);
    As(TCtl::Label27, Label27);
    As(TCtl::Label28, Label28);
    As(TCtl::Label29, Label29);
    As(TCtl::Label31, Label31);
    As(TCtl::Label32, Label32);
    As(TCtl::Label33, Label33);
    As(TCtl::Edit1, Edit1);
    As(TCtl::Edit2, Edit2);
    As(TCtl::Edit3, Edit3);
    As(TCtl::Edit4, Edit4);
    As(TCtl::Edit5, Edit5);
    As(TCtl::Edit7, Edit7);
    As(TCtl::Edit8, Edit8);
    As(TCtl::Edit9, Edit9);
    As(TCtl::Panel5, Panel5);
    As(TCtl::Label34, Label34);
    As(TCtl::Label35, Label35);
    As(TCtl::Label36, Label36);
    As(TCtl::Label37, Label37);
    As(TCtl::Label38, Label38);
    As(TCtl::Memo1, Memo1);
}

void TQtMainFrm::Fire(TCtl sender) {
    if (events_) events_->ControlEvent(sender);
}

QTimer* TQtMainFrm::TimerOf(TCtl id) const {
    return id == TCtl::Timer1 ? Timer1 : id == TCtl::AutoSetCReg ? AutoSetCReg : nullptr;
}

void TQtMainFrm::SetCaption(const std::string& text) {
    setWindowTitle(QString::fromStdString(text));
}

void TQtMainFrm::SetClientWidth(int width) {
    // The menu bar lies above the client area.
    resize(width, kClientHeight + MainMenu1->sizeHint().height());
}

void TQtMainFrm::SetText(TCtl id, const std::string& text) {
    QWidget* w = Widget(id);
    const QString s = QString::fromStdString(text);
    if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(s);
        FitLabel(l);
    } else if (auto* b = qobject_cast<QPushButton*>(w)) {
        b->setText(s);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(s);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        g->setTitle(s);
    }
}

void TQtMainFrm::SetVisible(TCtl id, bool visible) {
    if (QWidget* w = Widget(id)) w->setVisible(visible);
}

void TQtMainFrm::SetEnabled(TCtl id, bool enabled) {
    if (QWidget* w = Widget(id)) w->setEnabled(enabled);
}

void TQtMainFrm::SetTextColour(TCtl id, uint32_t rgb) {
    QWidget* w = Widget(id);
    if (!w) return;
    QPalette pal = w->palette();
    pal.setColor(QPalette::Text, QColor::fromRgb(rgb));
    w->setPalette(pal);
}

void TQtMainFrm::SelectItem(TCtl id, int index) {
    if (auto* c = qobject_cast<QComboBox*>(Widget(id))) c->setCurrentIndex(index);
}

void TQtMainFrm::AddMemoLine(TCtl id, const std::string& text) {
    auto* m = qobject_cast<QPlainTextEdit*>(Widget(id));
    if (!m) return;
    if (memoHasLine_ && m->document()->isEmpty()) {
        // The memo holds one empty line, which looks like no line at all: the new one goes
        // below it.
        QTextCursor cursor(m->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock();
        cursor.insertText(LogDisplayText(text));
        m->verticalScrollBar()->setValue(m->verticalScrollBar()->maximum());
    } else {
        m->appendPlainText(LogDisplayText(text));
    }
    memoHasLine_ = true;
    EchoLastMemoLine(m);
}

void TQtMainFrm::EchoLastMemoLine(const QPlainTextEdit* memo) const {
    if (!logToStderr_) return;
    const QByteArray line = memo->document()->lastBlock().text().toUtf8();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

void TQtMainFrm::ExtendMemoLine(TCtl id, const std::string& text) {
    auto* m = qobject_cast<QPlainTextEdit*>(Widget(id));
    if (!m) return;
    if (!memoHasLine_) {
        AddMemoLine(id, text);
        return;
    }
    QScrollBar* bar = m->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    QTextCursor cursor(m->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(LogDisplayText(text));
    if (atEnd) bar->setValue(bar->maximum());
    EchoLastMemoLine(m);
}

void TQtMainFrm::StartTimer(TCtl id, unsigned intervalMs) {
    if (QTimer* t = TimerOf(id)) t->start(static_cast<int>(intervalMs));
}

void TQtMainFrm::StopTimer(TCtl id) {
    if (QTimer* t = TimerOf(id)) t->stop();
}

void TQtMainFrm::PostToGui(std::function<void()> fn) {
    QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}

void TQtMainFrm::ServeUntil(const std::function<bool()>& done) {
    waiting_ = true;
    // Wakes the wait now and then, whatever else comes.
    QTimer tick;
    tick.start(10);
    // Events of user input stay queued: the window goes before they would be delivered.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::WaitForMoreEvents);
    waiting_ = false;
}

void TQtMainFrm::closeEvent(QCloseEvent* event) {
    if (waiting_) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}
