/*
 * Paints a recording as a fixed-size plot and a stream of columns as a live view that fits the
 * size it is given, both through the abstract Canvas. Each builds a Scale from its area and axis
 * ranges, then shares DrawGrid and DrawLine. Painting order matters because later calls cover
 * earlier ones: white background, held shading, grid and labels, then the signal clipped to the
 * area. When just one point is to be shown it is drawn as a dot, since a polyline needs two.
 */
#include "host/Chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace chart {
namespace {

// Both axes of a plot: values to pixels within an area.
struct Scale {
    RectF area;
    // Both spans must be non-zero, because X and Y divide by them.
    double tLo, tHi, vLo, vHi;
    double X(double t) const { return area.Left + (t - tLo) / (tHi - tLo) * area.Width; }
    // Pixels grow downwards, so vLo lands on the bottom edge: with Top 10, Height 100 and values 0
    // to 10, v = 2.5 gives 110 - 25 = 85. Values outside the range are not clamped.
    double Y(double v) const { return area.Bottom() - (v - vLo) / (vHi - vLo) * area.Height; }
};

// The ticks of an axis within [from, to].
template <class F>
void Ticks(const trace::Axis& a, double from, double to, F each) {
    // The first multiple of the step at or above `from`: 12 with step 5 gives 15. The small
    // subtraction keeps a tick whose quotient rounding pushed just over a whole number, such as
    // 3.0000000001.
    const double first = std::ceil(from / a.step - 1e-9) * a.step;
    // Multiplying by i avoids the error that repeated adding would build up. The limit ends the
    // loop even if v never passes `to`, as with a NaN.
    for (int i = 0; i <= 1000; ++i) {
        const double v = first + i * a.step;
        if (v > to + a.step * 1e-6) break;
        each(v);
    }
}

// How a plot's grid looks: its ticks' length, the labels' gap and the axis pen's width.
struct GridStyle {
    FontSpec font;
    double tick, gap, pen;
};

// The grid over the area, the ticks and their labels below and left of it, the area's frame.
void DrawGrid(Canvas& c, const Scale& s, const trace::Axis& xa, const trace::Axis& ya,
              const GridStyle& g) {
    const RectF& area = s.area;
    const double ascent = c.Ascent(g.font);
    // Time ticks follow the scale, not the axis: the live view scales to its exact window, and
    // ticks from xa.lo to xa.hi could fall outside the area.
    Ticks(xa, s.tLo, s.tHi, [&](double t) {
        const double x = s.X(t);
        c.Line({x, area.Top}, {x, area.Bottom()}, kGrid, 1);
        c.Line({x, area.Bottom()}, {x, area.Bottom() + g.tick}, kBlack, g.pen);
        const std::string label = TickLabel(t, xa.decimals);
        c.Text({x - c.TextWidth(label, g.font) / 2, area.Bottom() + g.tick + 2 + ascent}, label,
               g.font, kBlack);
    });
    Ticks(ya, ya.lo, ya.hi, [&](double v) {
        const double y = s.Y(v);
        c.Line({area.Left, y}, {area.Right(), y}, kGrid, 1);
        c.Line({area.Left - g.tick, y}, {area.Left, y}, kBlack, g.pen);
        const std::string label = TickLabel(v, ya.decimals);
        // The label ends 4 pixels before the tick, with its baseline lowered by part of the ascent
        // so that the digits sit level with the tick.
        c.Text({area.Left - g.tick - 4 - c.TextWidth(label, g.font), y + ascent / 2.5}, label,
               g.font, kBlack);
    });
    c.Frame(area, kBlack, g.pen);
}

// One polyline through the n points at(i), broken where a value is no number; how many of
// them were drawn from the time `from` on.
template <class At>
size_t DrawLine(Canvas& c, size_t n, At at, const Scale& s, double width, double from,
                std::vector<PointF>& line) {
    line.clear();
    size_t shown = 0;
    // Runs at every gap and at the end, so a Canvas must accept polylines of no points or one:
    // values 1, 2, NaN, 3 give runs of two and one.
    auto flush = [&] {
        c.Polyline(line.data(), line.size(), kLine, width);
        line.clear();
    };
    for (size_t i = 0; i < n; ++i) {
        const trace::Point p = at(i);
        if (!std::isfinite(p.Time) || !std::isfinite(p.Value)) {
            flush();
            continue;
        }
        line.push_back({s.X(p.Time), s.Y(p.Value)});
        // Earlier points still join the line, so that it enters the area from the left edge; they
        // are just not counted.
        if (p.Time >= from) ++shown;
    }
    flush();
    return shown;
}

}  // namespace

// The sign is judged on the rounded text: with two decimals -0.004 becomes 0.00, while -0.05 keeps
// its minus.
std::string TickLabel(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    std::string s = text;
    // -0.00 is a rounding of a tick at zero.
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

PlotAxes AxesOf(const host::Recording& rec) {
    const size_t n = std::min(rec.Time.size(), rec.Value.size());
    double tLo = 0, tHi = 1, vLo = 0, vHi = 1;
    size_t drawable = 0;
    for (size_t i = 0; i < n; ++i) {
        // A NaN from a peer is not drawn and sets no range.
        if (!std::isfinite(rec.Time[i]) || !std::isfinite(rec.Value[i])) continue;
        // The first drawable point replaces the default 0 to 1, which would otherwise widen the
        // range: values 5 and 7 give 5 to 7, not 0 to 7.
        if (drawable++ == 0) {
            tLo = tHi = rec.Time[i];
            vLo = vHi = rec.Value[i];
        }
        tLo = std::min(tLo, rec.Time[i]);
        tHi = std::max(tHi, rec.Time[i]);
        vLo = std::min(vLo, rec.Value[i]);
        vHi = std::max(vHi, rec.Value[i]);
    }
    // A single point, or equal values, passes lo equal to hi; Scale then relies on NiceAxis for a
    // range that is not empty.
    return {trace::NiceAxis(tLo, tHi, false), trace::NiceAxis(vLo, vHi, true), drawable};
}

void DrawPlot(Canvas& c, const host::Recording& rec, const std::string& title) {
    const RectF area = PlotArea();
    const PlotAxes axes = AxesOf(rec);
    const trace::Axis& xa = axes.Time;
    const trace::Axis& ya = axes.Value;
    const Scale s{area, xa.lo, xa.hi, ya.lo, ya.hi};
    const size_t n = std::min(rec.Time.size(), rec.Value.size());
    c.Fill({0, 0, kPlotWidth, kPlotHeight}, kWhite);

    // Held stretches under the grid: the driver was holding its reading there.
    trace::HeldStretches held;
    // Flags may be fewer than the samples; those without one add nothing to the held stretches.
    for (size_t i = 0; i < n && i < rec.Flag.size(); ++i) held.Add(rec.Time[i], rec.Flag[i]);
    c.Clip(area);
    for (const trace::Span& h : held.Spans()) {
        const double x0 = s.X(h.From), x1 = s.X(h.To);
        // At least one pixel wide, so that a short stretch in a long recording stays visible.
        c.Fill({x0, area.Top, std::max(1.0, x1 - x0), area.Height}, kHeldShade);
    }
    c.Unclip();

    const FontSpec font{14, false};
    DrawGrid(c, s, xa, ya, {font, 6, 2, 1.5});

    // Axis titles and the plot's title.
    const std::string xTitle = "time (s)", yTitle = "value (mV)";
    c.Text({area.Centre().X - c.TextWidth(xTitle, font) / 2, kPlotHeight - 20}, xTitle, font,
           kBlack);
    c.TextUp({24, area.Centre().Y + c.TextWidth(yTitle, font) / 2}, yTitle, font, kBlack);
    const FontSpec titleFont{18, true};
    c.Text({(kPlotWidth - c.TextWidth(title, titleFont)) / 2, 36}, title, titleFont, kBlack);
    if (!held.Spans().empty()) {
        char note[160];
        std::snprintf(note, sizeof note,
                      "shaded: held reading, the same value for more than %.0f s (%.1f s)",
                      trace::kHeldAfter, held.Seconds());
        // The 22 pixels are the 14 of the swatch, the 6 before the note and 2 left at the area's
        // right edge.
        const RectF key{area.Right() - c.TextWidth(note, font) - 22, 44, 14, 10};
        c.Fill(key, kHeldShade);
        c.Text({key.Right() + 6, key.Bottom()}, note, font, kBlack);
    }

    // The signal.
    c.Clip(area);
    if (axes.Drawable == 1) {
        for (size_t i = 0; i < n; ++i)
            if (std::isfinite(rec.Time[i]) && std::isfinite(rec.Value[i]))
                c.Dot({s.X(rec.Time[i]), s.Y(rec.Value[i])}, 3, kLine);
    } else if (axes.Drawable > 1) {
        std::vector<PointF> line;
        line.reserve(n);
        DrawLine(
            c, n,
            [&](size_t i) {
                return trace::Point{rec.Time[i], rec.Value[i]};
            },
            s, 1.5, axes.Time.lo, line);
    } else {
        const std::string none = "no values";
        c.Text({area.Centre().X - c.TextWidth(none, font) / 2, area.Centre().Y}, none, font, kGrey);
    }
    c.Unclip();
}

// The bottom margin holds two text lines, tick labels and axis title. A 400 by 200 view with label
// width 40 and line height 15 gives left 56, width 328 and height 146. Small views can give
// negative sizes, which DrawLive rejects.
RectF LiveArea(double width, double height, double labelWidth, double lineHeight) {
    const double left = labelWidth + 16, right = 16, top = 12, bottom = 2 * lineHeight + 12;
    return {left, top, width - left - right, height - top - bottom};
}

void DrawLive(Canvas& c, double width, double height, const trace::Columns& columns,
              LiveBuffers& buffers) {
    c.Fill({0, 0, width, height}, kWhite);
    const FontSpec font{};
    const double ascent = c.Ascent(font), descent = c.Descent(font);
    // Measuring a fixed label instead of the current ticks keeps the area from shifting sideways
    // as the value range changes.
    const RectF area = LiveArea(width, height, c.TextWidth(kWidestLabel, font), c.LineHeight(font));
    if (area.Width < 10 || area.Height < 10) return;

    std::vector<trace::Point>& drawn = buffers.Drawn;
    columns.Line(drawn);
    const double lo = columns.From(), hi = columns.To();
    const auto range = columns.ValueRange();
    const trace::Axis ya =
        trace::NiceAxis(range ? range->first : 0, range ? range->second : 1, true);
    const trace::Axis xa = trace::NiceAxis(lo, hi, false);
    const Scale s{area, lo, hi, ya.lo, ya.hi};

    // Held stretches under the grid.
    for (const trace::Span& h : columns.Held()) {
        // No clip is set here, so the stretch is cut to the area by hand; one wholly outside ends
        // with x1 below x0 and is skipped.
        const double x0 = std::max(area.Left, s.X(h.From)), x1 = std::min(area.Right(), s.X(h.To));
        if (x1 >= x0) c.Fill({x0, area.Top, std::max(1.0, x1 - x0), area.Height}, kHeldShade);
    }
    DrawGrid(c, s, xa, ya, {font, 4, 2, 1});
    const std::string xTitle = "time (s)";
    c.Text({area.Centre().X - c.TextWidth(xTitle, font) / 2, height - descent - 4}, xTitle, font,
           kBlack);
    c.Text({4, area.Top + ascent}, "mV", font, kBlack);

    // One polyline, broken where a value is no number.
    c.Clip(area);
    const size_t shown = DrawLine(
        c, drawn.size(), [&](size_t i) { return drawn[i]; }, s, 1, lo, buffers.Line);
    // Uses the same time limit as the count, so that an earlier point outside the window gets no
    // dot.
    if (shown == 1)
        for (const trace::Point& p : drawn)
            if (std::isfinite(p.Value) && p.Time >= lo)
                c.Dot({s.X(p.Time), s.Y(p.Value)}, 2.5, kLine);
    c.Unclip();
}

}  // namespace chart
