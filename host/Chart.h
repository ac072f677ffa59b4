#pragma once
// The pictures of a recording, with no toolkit in it: the PNG plot of a whole recording and the
// live view's scrolling plot, laid out here and painted on a Canvas, so that every build draws
// the same axes, grid, line and shading.
#include <cstddef>
#include <string>
#include <vector>

#include "host/Canvas.h"
#include "host/Host.h"
#include "host/Trace.h"

namespace chart {

constexpr Rgb kWhite = 0xFFFFFF, kBlack = 0x000000, kGrid = 0xE1E1E1, kGrey = 0xA0A0A4;
constexpr Rgb kLine = 0x1446AA;
// The shade of a held stretch, in the plot and the view.
constexpr Rgb kHeldShade = 0xFFF1D6;

// A tick's label: `decimals` after the point, and no "-0".
std::string TickLabel(double v, int decimals);

// The plot of a recording: kPlotWidth x kPlotHeight pixels, value against time in PlotArea.
constexpr int kPlotWidth = 1200, kPlotHeight = 700;
constexpr RectF PlotArea() {
    return {100, 60, kPlotWidth - 100 - 40, kPlotHeight - 60 - 80};
}
// The axes over the recording's finite values, and how many there are.
struct PlotAxes {
    trace::Axis Time, Value;
    size_t Drawable;
};
PlotAxes AxesOf(const host::Recording& rec);
// The whole picture, from a white background: title, axes with their grid and labels, held
// stretches shaded and named, the line (a dot for a single value, "no values" for none).
void DrawPlot(Canvas& c, const host::Recording& rec, const std::string& title);

// The live view's plot of width x height: the area inside its axes, for labels as wide as
// kWidestLabel and lines lineHeight apart.
constexpr const char* kWidestLabel = "-00000.000";
RectF LiveArea(double width, double height, double labelWidth, double lineHeight);

// What a live plot keeps between frames: the points drawn last (the columns' line) and room
// for the line on the screen.
struct LiveBuffers {
    std::vector<trace::Point> Drawn;
    std::vector<PointF> Line;
};
// The columns' window, from a white background: held stretches, grid, labels, one polyline of
// at most four points a column (a dot for a single value). The work follows the columns, not
// the values taken.
void DrawLive(Canvas& c, double width, double height, const trace::Columns& columns,
              LiveBuffers& buffers);

}  // namespace chart
