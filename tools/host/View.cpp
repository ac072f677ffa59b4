#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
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

constexpr int kFrameMs = 33;  // about 30 frames per second, whatever the rate of values
const QColor kLineColour(20, 70, 170);

// The board's command letters, indexed by mode code minus 3.
constexpr char kLetters[] = "XxYyWwZzSsTtUuVv";

}  // namespace

std::vector<FeedValue> ThinForColumns(ValueIt begin, ValueIt end, double lo, double hi,
                                      int columns) {
    const size_t n = size_t(end - begin);
    if (columns <= 0 || !(hi > lo) || n <= size_t(4) * size_t(columns))
        return std::vector<FeedValue>(begin, end);
    std::vector<FeedValue> out;
    out.reserve(size_t(4) * size_t(columns) + 2);
    const double width = (hi - lo) / columns;
    for (ValueIt i = begin; i != end;) {
        // One slice: the run of values in the same column (values outside [lo, hi] alone).
        const double c = std::floor((i->Time - lo) / width);
        ValueIt stop = i + 1;
        while (stop != end && std::floor((stop->Time - lo) / width) == c) ++stop;
        if (stop - i <= 4) {
            out.insert(out.end(), i, stop);
        } else {
            ValueIt low = i, high = i;
            for (ValueIt k = i; k != stop; ++k) {
                if (k->Value < low->Value) low = k;
                if (k->Value > high->Value) high = k;
            }
            std::vector<ValueIt> keep{i, low, high, stop - 1};
            std::sort(keep.begin(), keep.end());
            keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
            for (ValueIt k : keep) out.push_back(*k);
        }
        i = stop;
    }
    return out;
}

ViewPlot::ViewPlot(QWidget* parent) : QWidget(parent) {
    setMinimumSize(400, 240);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ViewPlot::SetData(std::vector<FeedValue> values, double lo, double hi) {
    values_ = std::move(values);
    lo_ = lo;
    hi_ = hi;
    update();
}

QRectF ViewPlot::Area() const {
    const QFontMetrics fm(font());
    const int left = fm.horizontalAdvance("-00000.000") + 16, right = 16, top = 12;
    const int bottom = 2 * fm.height() + 12;
    return QRectF(left, top, width() - left - right, height() - top - bottom);
}

int ViewPlot::Columns() const {
    return std::max(1, int(Area().width()));
}

void ViewPlot::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm(p.font());
    const QRectF area = Area();
    if (area.width() < 10 || area.height() < 10) return;

    drawn_ = values_;
    double vLo = 0, vHi = 0;
    size_t finite = 0;
    for (const FeedValue& v : drawn_) {
        if (!std::isfinite(v.Value) || v.Time < lo_) continue;
        vLo = finite ? std::min(vLo, v.Value) : v.Value;
        vHi = finite ? std::max(vHi, v.Value) : v.Value;
        ++finite;
    }
    if (!finite) vHi = 1;
    const PlotAxis ya = NicePlotAxis(vLo, vHi, true);
    const double xStep = NicePlotAxis(lo_, hi_, false).step;
    const int xDecimals = NicePlotAxis(lo_, hi_, false).decimals;
    auto X = [&](double t) { return area.left() + (t - lo_) / (hi_ - lo_) * area.width(); };
    auto Y = [&](double v) {
        return area.bottom() - (v - ya.lo) / (ya.hi - ya.lo) * area.height();
    };

    const QPen gridPen(QColor(225, 225, 225), 1);
    const QPen axisPen(Qt::black, 1);
    for (double t = std::ceil(lo_ / xStep - 1e-9) * xStep; t <= hi_ + xStep * 1e-6; t += xStep) {
        const double x = X(t);
        p.setPen(gridPen);
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        p.setPen(axisPen);
        p.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() + 4));
        const QString label = QString::number(t, 'f', xDecimals);
        p.drawText(QPointF(x - fm.horizontalAdvance(label) / 2.0, area.bottom() + 6 + fm.ascent()),
                   label);
    }
    for (int i = 0; i <= 100; ++i) {
        const double v = ya.lo + i * ya.step;
        if (v > ya.hi + ya.step * 1e-6) break;
        const double y = Y(v);
        p.setPen(gridPen);
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(axisPen);
        p.drawLine(QPointF(area.left() - 4, y), QPointF(area.left(), y));
        const QString label = QString::number(v, 'f', ya.decimals);
        p.drawText(QPointF(area.left() - 8 - fm.horizontalAdvance(label), y + fm.ascent() / 2.5),
                   label);
    }
    p.setPen(axisPen);
    p.drawRect(area);
    const QString xTitle = "time (s)";
    p.drawText(QPointF(area.center().x() - fm.horizontalAdvance(xTitle) / 2.0,
                       height() - fm.descent() - 4),
               xTitle);
    p.drawText(QPointF(4, area.top() + fm.ascent()), "mV");

    p.setClipRect(area);
    p.setPen(QPen(kLineColour, 1.5));
    QPainterPath line;
    bool gap = true;
    for (const FeedValue& v : drawn_) {
        if (!std::isfinite(v.Value)) {
            gap = true;
            continue;
        }
        const QPointF pt(X(v.Time), Y(v.Value));
        if (gap)
            line.moveTo(pt);
        else
            line.lineTo(pt);
        gap = false;
    }
    p.drawPath(line);
    if (finite == 1) {
        p.setBrush(kLineColour);
        for (const FeedValue& v : drawn_)
            if (std::isfinite(v.Value)) p.drawEllipse(QPointF(X(v.Time), Y(v.Value)), 2.5, 2.5);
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
    plot_ = new ViewPlot(this);
    layout->addWidget(plot_, 1);

    // Stop and acquire, then the sixteen board letters; each writes the mode byte of channel 0.
    auto* row = new QHBoxLayout;
    auto add = [&](const QString& text, uint8_t code, const QString& tip) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString("mode%1").arg(code));
        b->setToolTip(tip);
        b->setFocusPolicy(Qt::NoFocus);
        if (code >= 3) b->setMaximumWidth(b->fontMetrics().horizontalAdvance("WW") + 16);
        connect(b, &QPushButton::clicked, this, [this, code] { mem_.SetMode(0, code); });
        row->addWidget(b);
        buttons_.push_back(b);
    };
    add("Stop", 1, "mode byte 1: the driver publishes no values");
    add("Acquire", 2, "mode byte 2: the driver publishes its values");
    row->addSpacing(12);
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
    Frame();
}

void ViewWindow::Frame() {
    if (!placed_ && isVisible()) Place();
    feed_.Fetch(batch_);
    for (const FeedValue& v : batch_.Values) history_.push_back(v);
    batch_.Values.clear();
    const double now = batch_.Ended ? batch_.EndTime : feed_.Now();
    const double shown = settings_.SecondsShown;
    // What the window and the rate over the last second need, and one value before for the line.
    const double keep = now - std::max(shown, 1.0);
    while (history_.size() > 1 && history_[1].Time < keep) history_.pop_front();

    ViewStatus s;
    s.Taken = batch_.Taken;
    s.Fill = batch_.Fill;
    s.Inputs = batch_.Inputs;
    s.InputsKnown = batch_.InputsKnown;
    s.Ended = batch_.Ended;
    s.DriverGone = batch_.DriverGone;
    s.Why = batch_.Why;
    for (auto it = history_.rbegin(); it != history_.rend() && it->Time > now - 1.0; ++it) ++s.Rate;
    if (!history_.empty() && s.Taken > 0) {
        s.SinceLast = std::max(0.0, now - history_.back().Time);
        s.LastValue = history_.back().Value;
    }
    const bool justEnded = s.Ended && !status_.Ended;
    status_ = s;
    statusLabel_->setText(StatusText());

    const double hi = std::max(now, shown);
    const double lo = hi - shown;
    ValueIt first = std::lower_bound(history_.cbegin(), history_.cend(), lo,
                                     [](const FeedValue& v, double t) { return v.Time < t; });
    if (first != history_.cbegin()) --first;  // the line enters from the left edge
    plot_->SetData(ThinForColumns(first, history_.cend(), lo, hi, plot_->Columns()), lo, hi);

    if (justEnded) {
        timer_->stop();
        for (QPushButton* b : buttons_) b->setEnabled(!s.DriverGone);
        if (!closing_ && (settings_.CloseAtEnd || !s.DriverGone)) close();
    }
}

QString ViewWindow::StatusText() const {
    const ViewStatus& s = status_;
    QString text = QString("%1 values/s   %2 values   ring %3/%4   ")
                       .arg(s.Rate, 0, 'f', 0)
                       .arg(s.Taken)
                       .arg(s.Fill)
                       .arg(kRingSize);
    if (s.SinceLast < 0)
        text += "no value yet";
    else
        text +=
            QString("last %1 mV, %2 s ago").arg(s.LastValue, 0, 'f', 4).arg(s.SinceLast, 0, 'f', 1);
    text += s.InputsKnown ? QString("   inputs %1").arg(s.Inputs) : QString("   inputs ?");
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
    move(std::max(avail.left(), avail.right() - frame.width() - 8), avail.top() + 8);
}

void ViewWindow::closeEvent(QCloseEvent* event) {
    closing_ = true;
    timer_->stop();
    if (onClose_) onClose_();
    Frame();  // the last values and the end, as the loop left them
    event->accept();
}

Viewer::Viewer(TSharedMem& mem, const ViewSettings& settings, std::function<int(LiveFeed&)> take) {
    window_ = std::make_unique<ViewWindow>(mem, feed_, settings, [this] { Stop(); });
    thread_ = std::thread([this, take = std::move(take)] {
        result_ = take(feed_);
        // The loop's own handler is done with; a request to end now closes the window.
        ViewWindow* window = window_.get();
        platform::SetTerminationHandler([window] {
            QMetaObject::invokeMethod(
                window, [window] { window->close(); }, Qt::QueuedConnection);
        });
    });
}

Viewer::~Viewer() {
    Stop();
    platform::SetTerminationHandler({});
}

int Viewer::Stop() {
    feed_.RequestStop();
    if (thread_.joinable()) thread_.join();
    return result_;
}

bool ViewerHasScreen() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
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
    if (!chosen)
        qputenv("QT_QPA_PLATFORM",
                qEnvironmentVariableIsEmpty("DISPLAY") ? "wayland;offscreen" : "xcb;offscreen");
    static int argc = 1;
    static char name[] = "pirax-host";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    if (!chosen) {
        qunsetenv("QT_QPA_PLATFORM");
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) return std::nullopt;
    }
    Viewer viewer(mem, settings, std::move(take));
    viewer.Window().show();
    app.exec();
    return viewer.Stop();
}

}  // namespace

const ViewRunner kViewRunner = RunViewer;
const char* const kNoViewReason = "";
