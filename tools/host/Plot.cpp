/*
 * Draws a whole recording into an image in memory and saves it as a PNG, with no window involved.
 * WritePlot makes sure a Qt application object exists, finds the ranges of the finite points,
 * turns them into two axes and maps data to pixels through X and Y. The layers go down in order,
 * held shading, grid and labels, titles, then the signal, because later ones cover earlier ones.
 * Nothing reaches the disk before the last step, so saving is the one place that reports an error.
 */
#include "Plot.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// Qt's notes about the session (runtime folder, fonts) mean nothing for an image file; only
// its errors reach the user.
void QtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Qt ends the program by itself after a fatal message, so printing is enough here.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "pirax-host: Qt: %s\n", text.toLocal8Bit().constData());
}

// The image is drawn without a window; the offscreen platform needs no display.
void EnsureGuiApplication() {
    // While the viewer is open, its QApplication is found here and the plot is drawn under it, on
    // the taking loop's thread.
    if (QGuiApplication::instance()) return;
    qInstallMessageHandler(QtMessages);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt keeps using argc and argv for as long as the application object lives, so they are static
    // rather than local.
    static int argc = 1;
    static char name[] = "pirax-host";
    static char* argv[] = {name, nullptr};
    static auto* app = new QGuiApplication(argc, argv);  // lives until the program ends
    (void)app;
}

}  // namespace

const host::PlotWriter kPlotWriter = WritePlot;
const char* const kNoPlotReason = "";

bool WritePlot(const host::Recording& rec, const std::string& title, const std::string& path,
               std::string& error) {
    EnsureGuiApplication();
    const int width = 1200, height = 700;
    const int left = 100, right = 40, top = 60, bottom = 80;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area(left, top, width - left - right, height - top - bottom);

    // Ranges over the finite points only; a NaN from a peer is not drawn.
    auto finite = [&](size_t i) {
        return std::isfinite(rec.Time[i]) && std::isfinite(rec.Value[i]);
    };
    const size_t n = std::min(rec.Time.size(), rec.Value.size());
    // These ranges stand when no point is finite, so the axes can still be drawn around the "no
    // values" text.
    double tLo = 0, tHi = 1, vLo = 0, vHi = 1;
    size_t drawable = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!finite(i)) continue;
        // The first finite point replaces the defaults; otherwise values from 500 to 520 would get
        // an axis stretched down to 0.
        if (drawable++ == 0) {
            tLo = tHi = rec.Time[i];
            vLo = vHi = rec.Value[i];
        }
        tLo = std::min(tLo, rec.Time[i]);
        tHi = std::max(tHi, rec.Time[i]);
        vLo = std::min(vLo, rec.Value[i]);
        vHi = std::max(vHi, rec.Value[i]);
    }
    const trace::Axis xa = trace::NiceAxis(tLo, tHi, false);
    const trace::Axis ya = trace::NiceAxis(vLo, vHi, true);
    // Both maps divide by the axis span, so NiceAxis must give hi above lo. With an axis of 0 to
    // 10 s, t = 2.5 lands at 100 + 0.25 * 1060 = 365. Y subtracts from the bottom because pixel
    // rows count downwards.
    auto X = [&](double t) { return area.left() + (t - xa.lo) / (xa.hi - xa.lo) * area.width(); };
    auto Y = [&](double v) {
        return area.bottom() - (v - ya.lo) / (ya.hi - ya.lo) * area.height();
    };

    // Held stretches under the grid: the driver was holding its reading there.
    trace::HeldStretches held;
    for (size_t i = 0; i < n && i < rec.Flag.size(); ++i) held.Add(rec.Time[i], rec.Flag[i]);
    // The clip must not outlive the shading, since the labels and titles below lie outside the
    // area.
    p.save();
    p.setClipRect(area);
    for (const trace::Span& s : held.Spans()) {
        const double x0 = X(s.From), x1 = X(s.To);
        p.fillRect(QRectF(x0, area.top(), std::max(1.0, x1 - x0), area.height()),
                   QColor(QRgb(kHeldShade)));
    }
    p.restore();

    QFont font = p.font();
    font.setPixelSize(14);
    p.setFont(font);
    const QFontMetrics fm(font);
    const QPen gridPen(QColor(225, 225, 225), 1);
    const QPen axisPen(Qt::black, 1.5);

    // Ticks, grid and labels on both axes.
    for (int i = 0; i <= 100; ++i) {
        double t = xa.lo + i * xa.step;
        // The slack keeps the last tick: 3 * 0.1 comes out slightly above 0.3 in doubles and would
        // otherwise end the loop one tick early.
        if (t > xa.hi + xa.step * 1e-6) break;
        double x = X(t);
        p.setPen(gridPen);
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        p.setPen(axisPen);
        p.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() + 6));
        QString label = QString::number(t, 'f', xa.decimals);
        p.drawText(QPointF(x - fm.horizontalAdvance(label) / 2.0, area.bottom() + 8 + fm.ascent()),
                   label);
    }
    for (int i = 0; i <= 100; ++i) {
        double v = ya.lo + i * ya.step;
        if (v > ya.hi + ya.step * 1e-6) break;
        double y = Y(v);
        p.setPen(gridPen);
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(axisPen);
        p.drawLine(QPointF(area.left() - 6, y), QPointF(area.left(), y));
        QString label = QString::number(v, 'f', ya.decimals);
        p.drawText(QPointF(area.left() - 10 - fm.horizontalAdvance(label), y + fm.ascent() / 2.5),
                   label);
    }
    p.setPen(axisPen);
    p.drawRect(area);

    // Axis titles and the plot's title.
    const QString xTitle = "time (s)";
    p.drawText(QPointF(area.center().x() - fm.horizontalAdvance(xTitle) / 2.0, height - 20),
               xTitle);
    p.save();
    // After the turn, x runs up the page from the middle of the area, so half the text width to
    // the left centres the title along the axis.
    p.translate(24, area.center().y());
    p.rotate(-90);
    const QString yTitle = "value (mV)";
    p.drawText(QPointF(-fm.horizontalAdvance(yTitle) / 2.0, 0), yTitle);
    p.restore();
    QFont titleFont = font;
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    p.setFont(titleFont);
    const QString qtitle = QString::fromStdString(title);
    p.drawText(QPointF((width - QFontMetrics(titleFont).horizontalAdvance(qtitle)) / 2.0, 36),
               qtitle);
    p.setFont(font);
    if (!held.Spans().empty()) {
        const QString note =
            QString("shaded: held reading, the same value for more than %1 s (%2 s)")
                .arg(trace::kHeldAfter, 0, 'f', 0)
                .arg(held.Seconds(), 0, 'f', 1);
        // The 14 pixel swatch, a gap of 6 and the text end 2 pixels short of the area's right
        // edge.
        const QRectF key(area.right() - fm.horizontalAdvance(note) - 22, 44, 14, 10);
        p.fillRect(key, QColor(QRgb(kHeldShade)));
        p.setPen(Qt::black);
        p.drawText(QPointF(key.right() + 6, key.bottom()), note);
    }

    // The signal.
    p.setClipRect(area);
    p.setPen(QPen(QColor(20, 70, 170), 1.5));
    if (drawable == 1) {
        p.setBrush(QColor(20, 70, 170));
        for (size_t i = 0; i < n; ++i)
            if (finite(i)) p.drawEllipse(QPointF(X(rec.Time[i]), Y(rec.Value[i])), 3, 3);
    } else if (drawable > 1) {
        QPainterPath line;
        // A finite point after a gap starts a new stroke, so the line does not bridge a missing
        // value: points at 1, 2, NaN, 4 and 5 s give the strokes 1-2 and 4-5.
        bool gap = true;
        for (size_t i = 0; i < n; ++i) {
            if (!finite(i)) {
                gap = true;
                continue;
            }
            QPointF pt(X(rec.Time[i]), Y(rec.Value[i]));
            if (gap)
                line.moveTo(pt);
            else
                line.lineTo(pt);
            gap = false;
        }
        p.drawPath(line);
    } else {
        const QString none = "no values";
        p.setPen(Qt::gray);
        p.drawText(QPointF(area.center().x() - fm.horizontalAdvance(none) / 2.0, area.center().y()),
                   none);
    }
    // Painting must be finished before the image is read for saving.
    p.end();
    if (!image.save(QString::fromStdString(path), "PNG")) {
        error = "cannot write the plot " + path;
        return false;
    }
    return true;
}
