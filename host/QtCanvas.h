#pragma once
// The shared primitives (Canvas.h) painted with a QPainter: the Qt plot and view. Qt only.
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPointF>
#include <QStaticText>
#include <QString>
#include <vector>

#include "host/Canvas.h"

class QtCanvas : public chart::Canvas {
  public:
    // Fonts of the painter's family; Pixels 0 is the painter's font. With `labels`, texts are
    // laid out once and kept there (a live plot draws the same tick labels every frame).
    explicit QtCanvas(QPainter& p, QHash<QString, QStaticText>* labels = nullptr);

    void Fill(const chart::RectF& r, chart::Rgb colour) override;
    void Line(chart::PointF a, chart::PointF b, chart::Rgb colour, double width) override;
    void Frame(const chart::RectF& r, chart::Rgb colour, double width) override;
    void Polyline(const chart::PointF* points, size_t count, chart::Rgb colour,
                  double width) override;
    void Dot(chart::PointF centre, double radius, chart::Rgb colour) override;
    void Clip(const chart::RectF& r) override;
    void Unclip() override;
    void Text(chart::PointF at, const std::string& text, chart::FontSpec font,
              chart::Rgb colour) override;
    void TextUp(chart::PointF at, const std::string& text, chart::FontSpec font,
                chart::Rgb colour) override;
    double TextWidth(const std::string& text, chart::FontSpec font) override;
    double Ascent(chart::FontSpec font) override;
    double Descent(chart::FontSpec font) override;
    double LineHeight(chart::FontSpec font) override;

  private:
    QFont Font(chart::FontSpec wanted) const;
    // The metrics of the font last asked for: most texts are in one font.
    const QFontMetricsF& Metrics(chart::FontSpec wanted);
    QPainter& p_;
    QFont base_;
    QHash<QString, QStaticText>* labels_;
    bool clipped_ = false;
    std::vector<QPointF> points_;
    chart::FontSpec metricsFor_{-1, false};
    QFontMetricsF metrics_;
};
