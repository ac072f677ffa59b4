/*
 * Paints the chart's primitives straight onto a QPainter the caller owns and must keep alive as
 * long as the canvas. Fills, lines, frames and horizontal texts leave their pen, brush or font set
 * on the painter, while dots and upward texts put its state back. The clip also lives on the
 * painter's save stack, so saves and restores made in between must balance. Drawing a cached text
 * and measuring one share a single set of metrics, rebuilt when the font asked for changes.
 */
#include "host/QtCanvas.h"

#include <QPen>

namespace {

QColor Colour(chart::Rgb rgb) {
    return QColor(QRgb(rgb));
}

QRectF Rect(const chart::RectF& r) {
    return QRectF(r.Left, r.Top, r.Width, r.Height);
}

}  // namespace

QtCanvas::QtCanvas(QPainter& p, QHash<QString, QStaticText>* labels)
    : p_(p), base_(p.font()), labels_(labels), metrics_(base_) {}

// The reference is to the one cached object, so a call for another font changes what an earlier
// caller still holds. metricsFor_ starts at -1 pixels, which makes a first request for 0 pixels
// miss too.
const QFontMetricsF& QtCanvas::Metrics(chart::FontSpec wanted) {
    if (wanted.Pixels != metricsFor_.Pixels || wanted.Bold != metricsFor_.Bold) {
        metrics_ = QFontMetricsF(Font(wanted));
        metricsFor_ = wanted;
    }
    return metrics_;
}

QFont QtCanvas::Font(chart::FontSpec wanted) const {
    QFont f = base_;
    if (wanted.Pixels > 0) f.setPixelSize(wanted.Pixels);
    f.setBold(wanted.Bold);
    return f;
}

void QtCanvas::Fill(const chart::RectF& r, chart::Rgb colour) {
    p_.fillRect(Rect(r), Colour(colour));
}

void QtCanvas::Line(chart::PointF a, chart::PointF b, chart::Rgb colour, double width) {
    p_.setPen(QPen(Colour(colour), width));
    p_.drawLine(QPointF(a.X, a.Y), QPointF(b.X, b.Y));
}

void QtCanvas::Frame(const chart::RectF& r, chart::Rgb colour, double width) {
    p_.setPen(QPen(Colour(colour), width));
    // drawRect fills with the current brush, so one left on the painter would cover what the frame
    // surrounds.
    p_.setBrush(Qt::NoBrush);
    p_.drawRect(Rect(r));
}

void QtCanvas::Polyline(const chart::PointF* points, size_t count, chart::Rgb colour,
                        double width) {
    if (count < 2) return;
    points_.resize(count);
    for (size_t i = 0; i < count; ++i) points_[i] = QPointF(points[i].X, points[i].Y);
    p_.setPen(QPen(Colour(colour), width));
    p_.drawPolyline(points_.data(), int(count));
}

void QtCanvas::Dot(chart::PointF centre, double radius, chart::Rgb colour) {
    p_.save();
    p_.setRenderHint(QPainter::Antialiasing);
    // Width 0 is Qt's cosmetic pen: one pixel wide whatever the painter's scale.
    p_.setPen(QPen(Colour(colour), 0));
    p_.setBrush(Colour(colour));
    p_.drawEllipse(QPointF(centre.X, centre.Y), radius, radius);
    p_.restore();
}

void QtCanvas::Clip(const chart::RectF& r) {
    // Dropping the earlier clip first keeps at most one saved state on the stack, so a single
    // Unclip is enough after several Clips. The restore also takes back pen, brush and font set
    // since the Clip.
    Unclip();
    p_.save();
    p_.setClipRect(Rect(r));
    clipped_ = true;
}

void QtCanvas::Unclip() {
    if (clipped_) p_.restore();
    clipped_ = false;
}

void QtCanvas::Text(chart::PointF at, const std::string& text, chart::FontSpec font,
                    chart::Rgb colour) {
    const QFont f = Font(font);
    const QString s = QString::fromStdString(text);
    p_.setFont(f);
    p_.setPen(Colour(colour));
    if (!labels_) {
        p_.drawText(QPointF(at.X, at.Y), s);
        return;
    }
    // A laid-out text is placed by its top left corner.
    auto it = labels_->find(s);
    if (it == labels_->end()) {
        // Emptied as a whole once it is past 500, so it never holds more than 501 texts when
        // filled from here.
        if (labels_->size() > 500) labels_->clear();
        QStaticText st(s);
        st.setTextFormat(Qt::PlainText);
        st.prepare(QTransform(), f);
        it = labels_->insert(s, st);
    }
    // With the baseline at y 100 and an ascent of 12, the layout's top goes to 88.
    p_.drawStaticText(QPointF(at.X, at.Y - Metrics(font).ascent()), *it);
}

void QtCanvas::TextUp(chart::PointF at, const std::string& text, chart::FontSpec font,
                      chart::Rgb colour) {
    p_.save();
    p_.setFont(Font(font));
    p_.setPen(Colour(colour));
    // Moving the origin before turning makes the text start at the point and run upwards; the
    // other order would swing the point itself around the old origin.
    p_.translate(at.X, at.Y);
    p_.rotate(-90);
    p_.drawText(QPointF(0, 0), QString::fromStdString(text));
    p_.restore();
}

double QtCanvas::TextWidth(const std::string& text, chart::FontSpec font) {
    return Metrics(font).horizontalAdvance(QString::fromStdString(text));
}

double QtCanvas::Ascent(chart::FontSpec font) {
    return Metrics(font).ascent();
}

double QtCanvas::Descent(chart::FontSpec font) {
    return Metrics(font).descent();
}

double QtCanvas::LineHeight(chart::FontSpec font) {
    return Metrics(font).height();
}
