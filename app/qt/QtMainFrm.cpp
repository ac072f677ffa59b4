#include "app/qt/QtMainFrm.h"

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

// Log texts are bytes in the memo's Central European set, not UTF-8. Where Qt lacks that codec,
// Latin-1 still gives one character per byte: 0xB9 then shows as a superscript one instead of an a
// with ogonek.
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

// Call it on the GUI thread once QApplication exists: the calling thread is remembered as the one
// that may show dialogs. On the two platforms without a screen nobody could press OK, so no
// handler is set there.
void InstallMessageBoxHandler() {
    const QString qpa = QGuiApplication::platformName();
    if (qpa == QLatin1String("offscreen") || qpa == QLatin1String("minimal")) return;
    const std::thread::id gui = std::this_thread::get_id();
    platform::SetMessageBoxHandler([gui](const std::string& text, const std::string& caption) {
        // The strings are captured by copy because a queued show runs after the handler has
        // returned. gWindow is read only when the box opens, and is null while no window exists.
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

// Compares real advances of narrow, wide and blank characters with that of M. A font whose M has
// no width is refused first, since zero widths throughout would otherwise pass as equal.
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
    // QFontInfo tells the family really found, not the one asked for; both requested names contain
    // this text.
    const QString family = QFontInfo(font).family();
    if (family.contains(QLatin1String("Sans Serif"))) return font;
    constexpr int kDesignWidth = 78;  // "Operating mode:" in MS Sans Serif 8 pt
    const int width = QFontMetrics(font).horizontalAdvance(QStringLiteral("Operating mode:"));
    // Stretch is a percentage: a row name 90 px wide gives 7800 / 90 = 86. At 120 px the result 65
    // is raised to 75, so beyond 104 px the name stays wider than the design rather than becoming
    // unreadably narrow.
    if (width > kDesignWidth) font.setStretch(std::max(75, 100 * kDesignWidth / width));
    return font;
}

// Labels size themselves to their text, one line (13 px) high.
void FitLabel(QLabel* l) {
    // The hint depends on text and font, so this must run again after either changes.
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
    // Every installed family comes last, so the preferred ones win whenever one of them measures
    // fixed.
    for (const QString& family : QFontDatabase::families()) candidates.append(sized(QFont(family)));
    for (const QFont& f : candidates)
        if (MeasuresFixedPitch(f)) return f;
    // With no fixed-pitch font at all the memo still gets a font, but its columns may not line up.
    return design;
}

}  // namespace

TQtMainFrm::TQtMainFrm(bool startAcquisition, QWidget* parent) : QMainWindow(parent) {
    const QString qpa = QGuiApplication::platformName();
    logToStderr_ = qpa == QLatin1String("offscreen") || qpa == QLatin1String("minimal");
    // The widgets must stand before TMainFrm is made: its constructor runs FormCreate, which at
    // once sets texts and may log. logToStderr_ is set earlier still, so that those first lines
    // are echoed too.
    BuildControls();
    gWindow = this;
    form_ = std::make_unique<TMainFrm>(*this, startAcquisition);
}

TQtMainFrm::~TQtMainFrm() {
    // The form ends while the widgets are whole: its destructor waits in ServeUntil and writes the
    // last log lines to the memo. gWindow is cleared afterwards, so a box shown during the stop
    // still has its parent.
    form_.reset();
    if (gWindow == this) gWindow = nullptr;
}

void TQtMainFrm::BuildControls() {
    setObjectName(ControlName(TCtl::MainFrm));
    setWindowTitle(QString::fromLatin1(kDesignCaption));
    move(kFormLeft, kFormTop);

    QMenuBar* menu = menuBar();
    menu->setObjectName(ControlName(TCtl::MainMenu1));
    QMenu* file = menu->addMenu(QString::fromLatin1(kFileMenuText));
    file->setObjectName(ControlName(TCtl::File1));
    QAction* exit = file->addAction(QString::fromLatin1(kExitItemText));
    exit->setObjectName(ControlName(TCtl::Exit1));
    connect(exit, &QAction::triggered, this, [this] { Fire(TCtl::Exit1); });

    auto* client = new QWidget(this);
    client->setObjectName(ControlName(TCtl::Client));
    client->setFont(FormFont());
    QPalette pal = client->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    client->setPalette(pal);
    client->setAutoFillBackground(true);
    setCentralWidget(client);
    widgets_[size_t(TCtl::Client)] = client;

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
                m->setMaximumBlockCount(kMemoMaxLines);  // the oldest lines go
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

    timer1_ = new QTimer(this);
    timer1_->setObjectName(ControlName(TCtl::Timer1));
    connect(timer1_, &QTimer::timeout, this, [this] { Fire(TCtl::Timer1); });
    timer1_->start(kTimer1DesignMs);
    autoSetCReg_ = new QTimer(this);
    autoSetCReg_->setObjectName(ControlName(TCtl::AutoSetCReg));
    connect(autoSetCReg_, &QTimer::timeout, this, [this] { Fire(TCtl::AutoSetCReg); });
    autoSetCReg_->start(kAutoSetCRegMs);

    SetClientWidth(kClientWidth);
}

void TQtMainFrm::Fire(TCtl sender) {
    // There is no receiver before TMainFrm registers or after it signs off; events are then
    // dropped.
    if (events_) events_->ControlEvent(sender);
}

QTimer* TQtMainFrm::TimerOf(TCtl id) const {
    // Ids that are no timer give null, which StartTimer and StopTimer ignore.
    return id == TCtl::Timer1 ? timer1_ : id == TCtl::AutoSetCReg ? autoSetCReg_ : nullptr;
}

void TQtMainFrm::SetCaption(const std::string& text) {
    setWindowTitle(QString::fromStdString(text));
}

// No layout manages the controls, so a narrower client area cuts off the right part and moves
// nothing.
void TQtMainFrm::SetClientWidth(int width) {
    // The menu bar lies above the client area.
    resize(width, kClientHeight + menuBar()->sizeHint().height());
}

void TQtMainFrm::SetText(TCtl id, const std::string& text) {
    QWidget* w = Widget(id);
    // These texts are taken as UTF-8, unlike those for the memo.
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
    // The palette colours the whole memo, lines already there included.
    pal.setColor(QPalette::Text, QColor::fromRgb(rgb));
    w->setPalette(pal);
}

void TQtMainFrm::SelectItem(TCtl id, int index) {
    if (auto* c = qobject_cast<QComboBox*>(Widget(id))) c->setCurrentIndex(index);
}

void TQtMainFrm::AddMemoLine(TCtl id, const std::string& text) {
    auto* m = qobject_cast<QPlainTextEdit*>(Widget(id));
    if (!m) return;
    // In an empty document appendPlainText fills the existing block instead of starting another.
    // After adding "" and then "x" the blank line would be lost; the inserted block keeps both.
    if (memoHasLine_ && m->document()->isEmpty()) {
        // The memo holds one empty line, which looks like no line at all: the new one goes
        // below it.
        QTextCursor cursor(m->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock();
        cursor.insertText(LogDisplayText(text));
        // Text inserted through a separate cursor does not scroll the view.
        m->verticalScrollBar()->setValue(m->verticalScrollBar()->maximum());
    } else {
        m->appendPlainText(LogDisplayText(text));
    }
    // Set for an empty text too, which is how the next call knows that a blank line exists.
    memoHasLine_ = true;
    EchoLastMemoLine(m);
}

void TQtMainFrm::EchoLastMemoLine(const QPlainTextEdit* memo) const {
    if (!logToStderr_) return;
    // Takes the line as displayed, so an extended one is printed again whole: adding "a" and
    // extending by "b" prints "a", then "ab".
    const QByteArray line = memo->document()->lastBlock().text().toUtf8();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

void TQtMainFrm::ExtendMemoLine(TCtl id, const std::string& text) {
    auto* m = qobject_cast<QPlainTextEdit*>(Widget(id));
    if (!m) return;
    // With no line to extend, the text becomes the first one, and AddMemoLine does the echo.
    if (!memoHasLine_) {
        AddMemoLine(id, text);
        return;
    }
    QScrollBar* bar = m->verticalScrollBar();
    // Read before the insertion, which may wrap and raise the maximum. A user who has scrolled up
    // keeps the view.
    const bool atEnd = bar->value() == bar->maximum();
    QTextCursor cursor(m->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(LogDisplayText(text));
    if (atEnd) bar->setValue(bar->maximum());
    EchoLastMemoLine(m);
}

void TQtMainFrm::StartTimer(TCtl id, unsigned intervalMs) {
    // Starting a running timer restarts it with the new interval, as FormCreate does when it takes
    // Timer1 from 1000 to 500 ms.
    if (QTimer* t = TimerOf(id)) t->start(static_cast<int>(intervalMs));
}

void TQtMainFrm::StopTimer(TCtl id) {
    if (QTimer* t = TimerOf(id)) t->stop();
}

void TQtMainFrm::PostToGui(std::function<void()> fn) {
    // Queued even when called on the GUI thread, so fn never runs inside the caller.
    QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}

void TQtMainFrm::ServeUntil(const std::function<bool()>& done) {
    waiting_ = true;
    // Wakes the wait now and then, whatever else comes.
    QTimer tick;
    // WaitForMoreEvents sleeps until an event arrives, and the awaited condition may bring none;
    // the tick has done() tested again about every 10 ms.
    tick.start(10);
    // Events of user input stay queued: the window goes before they would be delivered.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::WaitForMoreEvents);
    waiting_ = false;
}

void TQtMainFrm::closeEvent(QCloseEvent* event) {
    // A close requested by the program is not user input and can arrive during ServeUntil; it is
    // refused because the stop is already under way.
    if (waiting_) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}
