/*
 * Shows a recording live: a taking loop on its own thread feeds values to a window that looks for
 * them about 30 times a second. Viewer owns both sides and the LiveFeed between them; a timer
 * calls ViewWindow::Frame, which fetches new values, updates the status figures and passes the
 * values to ViewPlot for painting. The end can come from either side: closing the window asks the
 * loop to stop and waits for it, while a loop that ends by itself is noticed in Frame. RunViewer
 * puts this under a QApplication and gives no result when no display opens.
 */
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStaticText>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Plot.h"
#include "SMem.h"
#include "ViewWindow.h"
#include "platform/Termination.h"

namespace {

constexpr int kFrameMs = 33;          // about 30 frames per second, whatever the rate of values
constexpr double kStatusEvery = 0.2;  // s
const QColor kLineColour(20, 70, 170);

// The board's command letters, indexed by mode code minus 3.
constexpr char kLetters[] = "XxYyWwZzSsTtUuVv";

}  // namespace

ViewPlot::ViewPlot(double secondsShown, QWidget* parent) : QWidget(parent), seconds_(secondsShown) {
    setMinimumSize(400, 240);
    // Qt then does not clear the background first, so paintEvent has to fill the whole widget
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    columns_.SetLayout(Columns(), seconds_);
}

void ViewPlot::ShowUpTo(double now) {
    // The plot area depends on the font as well as on the size, so the layout is passed on here
    // too and not only after a resize.
    columns_.SetLayout(Columns(), seconds_);
    columns_.ScrollTo(now);
    update();
}

QRectF ViewPlot::Area() const {
    const QFontMetrics fm(font());
    // The left margin has room for a fixed sample text rather than the present labels, so the plot
    // does not shift sideways when the values gain or lose a digit.
    const int left = fm.horizontalAdvance("-00000.000") + 16, right = 16, top = 12;
    const int bottom = 2 * fm.height() + 12;
    return QRectF(left, top, width() - left - right, height() - top - bottom);
}

int ViewPlot::Columns() const {
    // A widget narrower than its margins would give zero or a negative width; the layout still
    // gets one column.
    return std::max(1, int(Area().width()));
}

void ViewPlot::resizeEvent(QResizeEvent*) {
    columns_.SetLayout(Columns(), seconds_);
}

void ViewPlot::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const QFontMetrics fm(p.font());
    const QRectF area = Area();
    // With so little room the margins leave nothing to draw on. The white fill is already done, as
    // the opaque attribute demands.
    if (area.width() < 10 || area.height() < 10) return;

    // The work here follows the columns: at most four points each, whatever the rate.
    columns_.Line(drawn_);
    const double lo = columns_.From(), hi = columns_.To();
    const auto range = columns_.ValueRange();
    // With no value range to go by, the axis is built around 0 to 1.
    const trace::Axis ya =
        trace::NiceAxis(range ? range->first : 0, range ? range->second : 1, true);
    const trace::Axis xa = trace::NiceAxis(lo, hi, false);
    // X spans the exact time window and not the rounded axis, so the plot scrolls smoothly while
    // xa supplies just the tick distance and decimals. For a window from 2.5 to 12.5 s, t = 7.5
    // falls in the middle. Y does use the rounded axis, which keeps the scale steady under small
    // changes.
    auto X = [&](double t) { return area.left() + (t - lo) / (hi - lo) * area.width(); };
    auto Y = [&](double v) {
        return area.bottom() - (v - ya.lo) / (ya.hi - ya.lo) * area.height();
    };

    // Held stretches under the grid.
    for (const trace::Span& s : columns_.Held()) {
        // A stretch that is partly scrolled out is cut at the area's edges. One that ended before
        // the window has x1 left of x0 and is skipped; one shorter than a pixel still gets a full
        // pixel.
        const double x0 = std::max(area.left(), X(s.From)), x1 = std::min(area.right(), X(s.To));
        if (x1 >= x0)
            p.fillRect(QRectF(x0, area.top(), std::max(1.0, x1 - x0), area.height()),
                       QColor(QRgb(kHeldShade)));
    }

    const QPen gridPen(QColor(225, 225, 225), 0);
    const QPen axisPen(Qt::black, 0);
    // Tick labels are laid out once and kept: shaping a text again each frame costs more than
    // drawing it.
    auto label = [&](const QString& text) -> const QStaticText& {
        // The reference returned is good until the next call, which may clear or grow the table,
        // so callers draw a label before they ask for another.
        auto it = labels_.find(text);
        if (it == labels_.end()) {
            // Time labels change as the plot scrolls, so the table would grow for as long as the
            // window is open. Emptying it costs one round of fresh layouts.
            if (labels_.size() > 500) labels_.clear();
            QStaticText st(text);
            st.setTextFormat(Qt::PlainText);
            st.prepare(QTransform(), p.font());
            it = labels_.insert(text, st);
        }
        return *it;
    };
    // The first tick is the first multiple of the step inside the window: from 2.5 with a step of
    // 1 it is 3. The small subtraction keeps a tick whose quotient is a hair above a whole number,
    // and the slack at the end does the same for the last one.
    for (double t = std::ceil(lo / xa.step - 1e-9) * xa.step; t <= hi + xa.step * 1e-6;
         t += xa.step) {
        const double x = X(t);
        p.setPen(gridPen);
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        p.setPen(axisPen);
        p.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() + 4));
        const QStaticText& text = label(QString::number(t, 'f', xa.decimals));
        p.drawStaticText(QPointF(x - text.size().width() / 2.0, area.bottom() + 6), text);
    }
    for (int i = 0; i <= 100; ++i) {
        const double v = ya.lo + i * ya.step;
        if (v > ya.hi + ya.step * 1e-6) break;
        const double y = Y(v);
        p.setPen(gridPen);
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(axisPen);
        p.drawLine(QPointF(area.left() - 4, y), QPointF(area.left(), y));
        const QStaticText& text = label(QString::number(v, 'f', ya.decimals));
        // Static text is placed by its top edge and not by its baseline, hence the ascent taken
        // off again.
        p.drawStaticText(
            QPointF(area.left() - 8 - text.size().width(), y + fm.ascent() / 2.5 - fm.ascent()),
            text);
    }
    p.setPen(axisPen);
    p.drawRect(area);
    const QStaticText& xTitle = label("time (s)");
    p.drawStaticText(QPointF(area.center().x() - xTitle.size().width() / 2.0,
                             height() - fm.descent() - 4 - fm.ascent()),
                     xTitle);
    p.drawStaticText(QPointF(4, area.top()), label("mV"));

    // One polyline, broken where a value is no number; no antialiasing: on a line of one pixel
    // a column it costs more than it shows.
    p.setClipRect(area);
    p.setPen(QPen(kLineColour, 0));
    size_t shown = 0;
    polyline_.clear();
    auto flush = [&] {
        // A run of one point has no line to draw and is dropped here; the dot below covers the
        // case where it is the single visible point.
        if (polyline_.size() > 1) p.drawPolyline(polyline_.data(), int(polyline_.size()));
        polyline_.clear();
    };
    for (const trace::Point& pt : drawn_) {
        if (!std::isfinite(pt.Value)) {
            flush();
            continue;
        }
        polyline_.emplace_back(X(pt.Time), Y(pt.Value));
        // Points before the window's start are clipped away, though a line may run from them into
        // view, so they do not count as shown.
        if (pt.Time >= lo) ++shown;
    }
    flush();
    if (shown == 1) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(kLineColour);
        for (const trace::Point& pt : drawn_)
            if (std::isfinite(pt.Value) && pt.Time >= lo)
                p.drawEllipse(QPointF(X(pt.Time), Y(pt.Value)), 2.5, 2.5);
    }
}

ViewWindow::ViewWindow(TSharedMem& mem, LiveFeed& feed, const ViewSettings& settings,
                       std::function<void()> onClose)
    : mem_(mem), feed_(feed), settings_(settings), onClose_(std::move(onClose)) {
    setWindowTitle(QString::fromStdString(settings_.Title));
    auto* layout = new QVBoxLayout(this);
    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName("status");
    statusLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(statusLabel_);
    plot_ = new ViewPlot(settings_.SecondsShown, this);
    layout->addWidget(plot_, 1);

    // Stop and acquire, then the sixteen board letters; each writes the mode byte of channel 0.
    auto* row = new QHBoxLayout;
    auto add = [&](const QString& text, uint8_t code, const QString& tip) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString("mode%1").arg(code));
        b->setToolTip(tip);
        // Without keyboard focus, a space bar pressed in the window cannot send a command to the
        // board.
        b->setFocusPolicy(Qt::NoFocus);
        if (code >= 3) b->setMaximumWidth(b->fontMetrics().horizontalAdvance("WW") + 16);
        // The code is captured by value because it is a parameter of add and is gone when the
        // click comes.
        connect(b, &QPushButton::clicked, this, [this, code] { Write(code); });
        row->addWidget(b);
        buttons_.push_back(b);
    };
    add("Stop", 1, "mode byte 1: the driver publishes no values");
    add("Acquire", 2, "mode byte 2: the driver publishes its values");
    row->addSpacing(12);
    // Letter i gets code 3 + i, so X is 3 and v is 18, the same range that Write tests.
    for (int i = 0; i < 16; ++i)
        add(QString(QChar(kLetters[i])), uint8_t(3 + i),
            QString("mode byte %1: the driver sends the letter %2 to the board")
                .arg(3 + i)
                .arg(QChar(kLetters[i])));
    row->addStretch(1);
    layout->addLayout(row);

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { Frame(); });
    timer_->start(kFrameMs);
    resize(900, 480);
    // The first status text is set before the window is shown. This has to come last, because
    // Frame uses the label, the plot and the timer.
    Frame();
}

void ViewWindow::Write(uint8_t code) {
    // A letter not yet taken would be lost under the next code.
    const uint8_t waiting = mem_.GetMode(0) & 0x7F;
    // Only the sixteen letter codes hold back a new write; a stop or acquire in the byte may be
    // overwritten. Code 5, for example, is reported as the letter Y, the entry at index 2.
    if (waiting >= 3 && waiting <= 18) {
        note_ =
            QString("the letter %1 still waits in the mode byte").arg(QChar(kLetters[waiting - 3]));
        noteUntil_ = feed_.Now() + 3;
        return;
    }
    mem_.SetMode(0, code);
}

void ViewWindow::Frame() {
    // The window's frame has its real size only once the window is on screen, so the placing waits
    // for the first visible frame.
    if (!placed_ && isVisible()) Place();
    feed_.Fetch(batch_);
    const bool fresh = !batch_.Values.empty();
    for (const FeedValue& v : batch_.Values) {
        plot_->Add(v);
        lastSecond_.push_back(v.Time);
        // A value without a flag starts a new run. If one came at 2.0 s and the newest, at 5.5 s,
        // is flagged as held, the status says held for 3.5 s.
        if (v.Flag == trace::Flag::None) runStart_ = v.Time;
        last_ = v;
        any_ = true;
    }
    batch_.Values.clear();
    // After the end the clock stands still at the end time, so the rate and the age of the last
    // value stop changing.
    const double now = batch_.Ended ? batch_.EndTime : feed_.Now();
    while (!lastSecond_.empty() && lastSecond_.front() <= now - 1.0) lastSecond_.pop_front();

    ViewStatus s;
    s.Taken = batch_.Taken;
    s.Fill = batch_.Fill;
    s.Inputs = batch_.Inputs;
    s.InputsKnown = batch_.InputsKnown;
    s.Repeats = batch_.Repeats;
    s.OthersTook = batch_.OthersTook;
    s.Ended = batch_.Ended;
    s.DriverGone = batch_.DriverGone;
    s.Why = batch_.Why;
    s.Rate = double(lastSecond_.size());
    if (any_ && s.Taken > 0) {
        // Kept at zero or above because StatusText takes a negative number to mean that no value
        // has come yet.
        s.SinceLast = std::max(0.0, now - last_.Time);
        s.LastValue = last_.Value;
        if (last_.Flag == trace::Flag::Held) s.HeldFor = last_.Time - runStart_;
    }
    // Compared before status_ is overwritten, so the steps for the end run once. This also matters
    // when close() below leads back into Frame through closeEvent: by then status_ has the end in
    // it.
    const bool justEnded = s.Ended && !status_.Ended;
    status_ = s;
    if (!note_.isEmpty() && now > noteUntil_) note_.clear();
    // The line's figures are per second and tenths of seconds: a few times a second will do,
    // and laying out the label's text each frame would cost more than the plot.
    if (now >= nextStatus_ || s.Ended || !note_.isEmpty()) {
        nextStatus_ = now + kStatusEvery;
        const QString text = StatusText();
        if (text != statusLabel_->text()) statusLabel_->setText(text);
    }

    // A repaint only when something new came; the window's own changes repaint by themselves.
    if (fresh || justEnded) plot_->ShowUpTo(now);

    if (justEnded) {
        timer_->stop();
        for (QPushButton* b : buttons_) b->setEnabled(!s.DriverGone);
        // When the driver's block went away, a window without CloseAtEnd stays open with its
        // buttons disabled. Any other end closes it, unless closing is what ended the loop.
        if (!closing_ && (settings_.CloseAtEnd || !s.DriverGone)) close();
    }
}

QString ViewWindow::StatusText() const {
    const ViewStatus& s = status_;
    QString text = QString("%1 values/s   %2 values   %3 repeats   ring %4/%5   ")
                       .arg(s.Rate, 0, 'f', 0)
                       .arg(s.Taken)
                       .arg(s.Repeats)
                       .arg(s.Fill)
                       .arg(kRingSize);
    if (s.SinceLast < 0)
        text += "no value yet";
    else
        text +=
            QString("last %1 mV, %2 s ago").arg(s.LastValue, 0, 'f', 4).arg(s.SinceLast, 0, 'f', 1);
    if (s.HeldFor > 0) text += QString(", held for %1 s").arg(s.HeldFor, 0, 'f', 1);
    text += s.InputsKnown ? QString("   inputs %1").arg(s.Inputs) : QString("   inputs ?");
    if (s.OthersTook)
        text += QString("   another host took %1 values from the ring").arg(s.OthersTook);
    if (!note_.isEmpty()) text += "   -- " + note_;
    if (s.Ended)
        text += s.DriverGone ? QString("   -- the driver's block went away; the plot stays")
                             : QString("   -- ended: %1").arg(QString::fromStdString(s.Why));
    return text;
}

// Beside the driver's window rather than over it: the top right corner of the screen.
void ViewWindow::Place() {
    placed_ = true;
    if (!screen()) return;
    const QRect avail = screen()->availableGeometry();
    const QRect frame = frameGeometry();
    // The left edge wins when the window is wider than the screen. On a screen ending at 1919, a
    // frame 910 wide goes to x = 1001.
    move(std::max(avail.left(), avail.right() - frame.width() - 8), avail.top() + 8);
}

void ViewWindow::closeEvent(QCloseEvent* event) {
    // Set before the last Frame, which would otherwise see the end and call close() again from
    // inside this event.
    closing_ = true;
    timer_->stop();
    // This returns only when the loop's thread has finished, so the Frame below fetches a complete
    // last batch.
    if (onClose_) onClose_();
    Frame();  // the last values and the end, as the loop left them
    event->accept();
}

Viewer::Viewer(TSharedMem& mem, const ViewSettings& settings, std::function<int(LiveFeed&)> take) {
    // The window has to exist before the thread starts, since the thread reads window_ once the
    // loop is over.
    window_ = std::make_unique<ViewWindow>(mem, feed_, settings, [this] { Stop(); });
    thread_ = std::thread([this, take = std::move(take)] {
        result_ = take(feed_);
        // The loop's own handler is done with; a request to end now closes the window.
        ViewWindow* window = window_.get();
        // The request may arrive on another thread, while widgets may be touched only on their
        // own; the queued call moves the close there.
        platform::SetTerminationHandler([window] {
            QMetaObject::invokeMethod(
                window, [window] { window->close(); }, Qt::QueuedConnection);
        });
    });
}

Viewer::~Viewer() {
    // The thread is joined first, because it installs the handler that the next statement removes.
    // In the other order a handler could stay behind with a pointer to a destroyed window.
    Stop();
    platform::SetTerminationHandler({});
}

int Viewer::Stop() {
    feed_.RequestStop();
    // Joined on the first call only. The join also makes result_ readable here without a lock.
    if (thread_.joinable()) thread_.join();
    return result_;
}

bool ViewerHasScreen() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    // These two platforms draw nothing anyone can see, so they count as no screen even when
    // DISPLAY is set.
    if (qpa && (std::strcmp(qpa, "offscreen") == 0 || std::strcmp(qpa, "minimal") == 0))
        return false;
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

namespace {

// Qt's notes about the session (runtime folder, fonts) are not the user's concern.
void QtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "pirax-host: Qt: %s\n", text.toLocal8Bit().constData());
}

std::optional<int> RunViewer(TSharedMem& mem, const ViewSettings& settings,
                             std::function<int(LiveFeed&)> take) {
    qInstallMessageHandler(QtMessages);
    // Unless the caller chose a platform, a display that cannot be opened ends up offscreen
    // instead of aborting the program, and the caller goes on without the window.
    const bool chosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    // Qt tries the platforms in the order of the list, so offscreen is taken only when the display
    // fails.
    if (!chosen)
        qputenv("QT_QPA_PLATFORM",
                qEnvironmentVariableIsEmpty("DISPLAY") ? "wayland;offscreen" : "xcb;offscreen");
    static int argc = 1;
    static char name[] = "pirax-host";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    if (!chosen) {
        // The variable has done its work once the application exists. Taken back, it is not
        // mistaken for the user's choice by later checks. The result is empty before take has been
        // called, so the caller can start a recording from the beginning.
        qunsetenv("QT_QPA_PLATFORM");
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) return std::nullopt;
    }
    Viewer viewer(mem, settings, std::move(take));
    viewer.Window().show();
    app.exec();
    // The closing window has already stopped the loop, so this usually just fetches the result
    // again; it also covers an event loop that ended in another way.
    return viewer.Stop();
}

}  // namespace

const ViewRunner kViewRunner = RunViewer;
const char* const kNoViewReason = "";
