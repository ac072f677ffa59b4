#include <QApplication>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/QtCanvas.h"
#include "host/ViewWindow.h"

namespace {

constexpr int kFrameMs = 33;  // about 30 frames per second, whatever the rate of values

}  // namespace

ViewPlot::ViewPlot(ViewState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setMinimumSize(400, 240);
    setAttribute(Qt::WA_OpaquePaintEvent);
    state_.SetColumns(Columns());
}

int ViewPlot::Columns() const {
    const QFontMetricsF fm(font());
    return std::max(1, int(chart::LiveArea(width(), height(),
                                           fm.horizontalAdvance(chart::kWidestLabel), fm.height())
                               .Width));
}

void ViewPlot::resizeEvent(QResizeEvent*) {
    state_.SetColumns(Columns());
}

void ViewPlot::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter p(this);
    // No antialiasing on the line: on a line of one pixel a column it costs more than it shows.
    QtCanvas canvas(p, &labels_);
    chart::DrawLive(canvas, width(), height(), state_.Columns(), buffers_);
}

ViewWindow::ViewWindow(TSharedMem& mem, LiveFeed& feed, const ViewSettings& settings,
                       std::function<void()> onClose)
    : mem_(mem),
      settings_(settings),
      onClose_(std::move(onClose)),
      state_(feed, settings.SecondsShown) {
    setWindowTitle(QString::fromStdString(settings_.Title));
    auto* layout = new QVBoxLayout(this);
    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName("status");
    statusLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(statusLabel_);
    plot_ = new ViewPlot(state_, this);
    layout->addWidget(plot_, 1);

    // Stop and acquire, then the sixteen board letters; each writes the mode byte of channel 0.
    auto* row = new QHBoxLayout;
    for (const ModeButton& m : ModeButtons()) {
        auto* b = new QPushButton(QString::fromStdString(m.Text), this);
        const uint8_t code = m.Code;
        b->setObjectName(QString("mode%1").arg(code));
        b->setToolTip(QString::fromStdString(m.Tip));
        b->setFocusPolicy(Qt::NoFocus);
        if (code >= 3) b->setMaximumWidth(b->fontMetrics().horizontalAdvance("WW") + 16);
        connect(b, &QPushButton::clicked, this, [this, code] { state_.Press(mem_, code); });
        row->addWidget(b);
        if (code == 2) row->addSpacing(12);
        buttons_.push_back(b);
    }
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
    const ViewState::Step step = state_.Frame();
    if (step.StatusDue) {
        const QString text = StatusText();
        if (text != statusLabel_->text()) statusLabel_->setText(text);
    }
    // A repaint only when something new came; the window's own changes repaint by themselves.
    if (step.Fresh || step.JustEnded) plot_->update();
    if (step.JustEnded) {
        timer_->stop();
        const bool gone = state_.Status().DriverGone;
        for (QPushButton* b : buttons_) b->setEnabled(!gone);
        if (!closing_ && (settings_.CloseAtEnd || !gone)) close();
    }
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

void ViewWindow::RequestClose() {
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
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
