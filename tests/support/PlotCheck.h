#pragma once
// Checks a recording's PNG against the recording itself, through the plot's own layout
// (Chart.h): the line passes through every value, nothing is drawn beyond the recorded range,
// held stretches are shaded and the rest is not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "host/Chart.h"
#include "host/Host.h"
#include "support/PngRead.h"

namespace testsupport {

struct PlotPlaces {
    chart::RectF area;
    chart::PlotAxes axes;
    double X(double t) const {
        return area.Left + (t - axes.Time.lo) / (axes.Time.hi - axes.Time.lo) * area.Width;
    }
    double Y(double v) const {
        return area.Bottom() - (v - axes.Value.lo) / (axes.Value.hi - axes.Value.lo) * area.Height;
    }
};

inline bool NearColour(const Picture& p, double x, double y, uint32_t colour, int reach) {
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const int px = int(std::lround(x)) + dx, py = int(std::lround(y)) + dy;
            if (px >= 0 && py >= 0 && px < p.Width && py < p.Height && p.At(px, py) == colour)
                return true;
        }
    return false;
}

// The PNG shows `rec`: its size, its line through every value within two pixels, no line
// left of the first value's time nor right of the last one's, the shading of `held` stretches
// (and none elsewhere in the plot area).
inline void ExpectPlotOf(const std::string& png, const host::Recording& rec) {
    const Picture p = ReadPng(png);
    ASSERT_EQ(p.Width, chart::kPlotWidth) << png << " does not decode";
    ASSERT_EQ(p.Height, chart::kPlotHeight);
    const PlotPlaces at{chart::PlotArea(), chart::AxesOf(rec)};
    ASSERT_GT(at.axes.Drawable, 1u);
    double tLo = 1e300, tHi = -1e300;
    size_t missed = 0;
    for (size_t i = 0; i < rec.Time.size(); ++i) {
        tLo = std::min(tLo, rec.Time[i]);
        tHi = std::max(tHi, rec.Time[i]);
        if (!NearColour(p, at.X(rec.Time[i]), at.Y(rec.Value[i]), chart::kLine, 2)) ++missed;
    }
    EXPECT_EQ(missed, 0u) << "values the line does not pass through, of " << rec.Time.size();
    // Inside the area's frame, the line's colour only where there were values.
    const int top = int(at.area.Top) + 3, bottom = int(at.area.Bottom()) - 3;
    int before = 0, after = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = int(at.area.Left) + 3; x < int(at.area.Right()) - 3; ++x) {
            if (p.At(x, y) != chart::kLine) continue;
            if (x < at.X(tLo) - 3) ++before;
            if (x > at.X(tHi) + 3) ++after;
        }
    EXPECT_EQ(before, 0) << "line before the first value";
    EXPECT_EQ(after, 0) << "line after the last value";

    trace::HeldStretches held;
    for (size_t i = 0; i < rec.Time.size() && i < rec.Flag.size(); ++i)
        held.Add(rec.Time[i], rec.Flag[i]);
    // A row of the area away from the line: below it or above it, whichever has room.
    int shaded = 0, stray = 0;
    for (int x = int(at.area.Left) + 3; x < int(at.area.Right()) - 3; ++x) {
        bool inHeld = false, nearEdge = false;
        for (const trace::Span& s : held.Spans()) {
            if (x > at.X(s.From) + 2 && x < at.X(s.To) - 2) inHeld = true;
            if (std::fabs(x - at.X(s.From)) <= 2 || std::fabs(x - at.X(s.To)) <= 2) nearEdge = true;
        }
        if (nearEdge) continue;
        for (int y : {top + 2, bottom - 2}) {
            const bool shade = p.At(x, y) == chart::kHeldShade;
            if (inHeld && shade) ++shaded;
            if (!inHeld && shade) ++stray;
        }
    }
    if (held.Spans().empty()) {
        EXPECT_EQ(shaded, 0);
    } else {
        EXPECT_GT(shaded, 10) << "held stretches not shaded";
    }
    EXPECT_EQ(stray, 0) << "shading outside the held stretches";
    // The area's frame is drawn.
    EXPECT_EQ(p.At(int(at.area.Left), int(at.area.Centre().Y)), chart::kBlack);
    EXPECT_EQ(p.At(int(at.area.Right()), int(at.area.Centre().Y)), chart::kBlack);
}

}  // namespace testsupport
