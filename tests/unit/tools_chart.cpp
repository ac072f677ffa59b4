// The pictures' layout (Chart.h) on a canvas that records what it is told, and the live view's
// state (ViewState.h) fed as the taking loop feeds it: what every build's plot and view draw.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "exchange/SMem.h"
#include "host/Chart.h"
#include "host/ViewState.h"
#include "support/Names.h"

namespace {

using testsupport::TestNames;

// Keeps every primitive; text is 7 pixels a character, 10 above and 3 below its baseline.
class RecordingCanvas : public chart::Canvas {
  public:
    struct Fill {
        chart::RectF r;
        chart::Rgb colour;
    };
    std::vector<Fill> fills;
    std::vector<std::vector<chart::PointF>> lines;  // polylines of the line's colour
    std::vector<chart::PointF> dots;
    std::vector<std::string> texts;

    void Fill(const chart::RectF& r, chart::Rgb colour) override { fills.push_back({r, colour}); }
    void Line(chart::PointF, chart::PointF, chart::Rgb, double) override {}
    void Frame(const chart::RectF&, chart::Rgb, double) override {}
    void Polyline(const chart::PointF* p, size_t n, chart::Rgb colour, double) override {
        if (colour == chart::kLine && n > 0) lines.emplace_back(p, p + n);
    }
    void Dot(chart::PointF c, double, chart::Rgb) override { dots.push_back(c); }
    void Clip(const chart::RectF&) override {}
    void Unclip() override {}
    void Text(chart::PointF, const std::string& t, chart::FontSpec, chart::Rgb) override {
        texts.push_back(t);
    }
    void TextUp(chart::PointF, const std::string& t, chart::FontSpec, chart::Rgb) override {
        texts.push_back(t);
    }
    double TextWidth(const std::string& t, chart::FontSpec) override { return 7.0 * t.size(); }
    double Ascent(chart::FontSpec) override { return 10; }
    double Descent(chart::FontSpec) override { return 3; }
    double LineHeight(chart::FontSpec) override { return 14; }

    size_t Shaded() const {
        size_t n = 0;
        for (const auto& f : fills) n += f.colour == chart::kHeldShade;
        return n;
    }
    bool Says(const std::string& part) const {
        for (const std::string& t : texts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
};

TEST(ToolsChart, TickLabelsHaveTheirDecimalsAndNoMinusZero) {
    EXPECT_EQ(chart::TickLabel(2.5, 1), "2.5");
    EXPECT_EQ(chart::TickLabel(-2.5, 2), "-2.50");
    EXPECT_EQ(chart::TickLabel(-1e-17, 1), "0.0");  // a tick at zero after adding steps
    EXPECT_EQ(chart::TickLabel(-0.0, 0), "0");
    EXPECT_EQ(chart::TickLabel(-0.04, 1), "0.0");
    EXPECT_EQ(chart::TickLabel(-0.06, 1), "-0.1");
}

// A recording with a gap (no number), a held stretch and a second copy: the line is broken at
// the gap, every finite value is on it, inside the area, and the held stretch is shaded.
TEST(ToolsChart, APlotDrawsEveryValueAndShadesTheHeldStretch) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    host::Recording rec;
    trace::Marker marker;
    for (int i = 0; i < 300; ++i) {
        const double t = 0.01 * i;
        double v = i < 100 ? std::sin(i / 9.0) : (i < 250 ? 7.0 : -i * 0.1);
        if (i == 40) v = nan;
        rec.Time.push_back(t);
        rec.Value.push_back(v);
        rec.Flag.push_back(marker.Mark(t, v));
    }
    RecordingCanvas c;
    chart::DrawPlot(c, rec, "Channel 0: 300 values");
    ASSERT_EQ(c.lines.size(), 2u) << "one line before the gap, one after";
    EXPECT_EQ(c.lines[0].size() + c.lines[1].size(), 299u);
    const chart::RectF area = chart::PlotArea();
    for (const auto& line : c.lines)
        for (const chart::PointF& p : line) {
            EXPECT_GE(p.X, area.Left);
            EXPECT_LE(p.X, area.Right());
            EXPECT_GE(p.Y, area.Top);
            EXPECT_LE(p.Y, area.Bottom());
        }
    EXPECT_EQ(c.Shaded(), 2u) << "the stretch and its key";
    EXPECT_TRUE(c.Says("shaded: held reading"));
    EXPECT_TRUE(c.Says("Channel 0: 300 values"));
    EXPECT_TRUE(c.Says("time (s)"));
    EXPECT_TRUE(c.Says("value (mV)"));
    EXPECT_TRUE(c.dots.empty());
}

TEST(ToolsChart, OneValueIsADotAndNoneSaysSo) {
    host::Recording one{{1.5}, {2.0}, {trace::Flag::None}};
    RecordingCanvas c1;
    chart::DrawPlot(c1, one, "one");
    EXPECT_EQ(c1.dots.size(), 1u);
    EXPECT_TRUE(c1.lines.empty());
    RecordingCanvas c0;
    chart::DrawPlot(c0, host::Recording{}, "none");
    EXPECT_TRUE(c0.Says("no values"));
    EXPECT_TRUE(c0.lines.empty() && c0.dots.empty());
}

// The live view's state as the taking loop feeds it: the figures, the columns, the text, and a
// button's mode byte.
TEST(ToolsChart, TheViewStateFollowsTheFeed) {
    LiveFeed feed;
    feed.Begin(LiveFeed::Clock::now());
    ViewState state(feed, 10);
    state.SetColumns(500);
    EXPECT_FALSE(state.Frame().Fresh);
    EXPECT_NE(state.StatusText().find("no value yet"), std::string::npos) << state.StatusText();
    std::vector<FeedValue> values;
    for (int i = 0; i < 20; ++i) values.push_back({0.01 * i, double(i % 3), trace::Flag::None});
    feed.Took(values, 4);
    feed.SetInputs(9);
    const ViewState::Step step = state.Frame();
    EXPECT_TRUE(step.Fresh);
    EXPECT_FALSE(step.JustEnded);
    EXPECT_EQ(state.Status().Taken, 20u);
    EXPECT_EQ(state.Status().Fill, 4);
    EXPECT_EQ(state.Status().LastValue, 1.0);
    std::vector<trace::Point> line;
    state.Columns().Line(line);
    EXPECT_EQ(line.size(), 20u);
    const std::string text = state.StatusText();
    EXPECT_NE(text.find(" 20 values "), std::string::npos) << text;
    EXPECT_NE(text.find("ring 4/1024"), std::string::npos) << text;
    EXPECT_NE(text.find("inputs 9"), std::string::npos) << text;
    EXPECT_FALSE(state.Frame().Fresh) << "nothing new";

    feed.End(true, 1.0, "the driver's block went away");
    EXPECT_TRUE(state.Frame().JustEnded);
    EXPECT_NE(state.StatusText().find("went away"), std::string::npos);
    EXPECT_FALSE(state.Frame().JustEnded) << "once";

    TestNames names;
    TSharedMem mem(names.Names());
    ASSERT_NE(mem.Block, nullptr);
    for (const ModeButton& b : ModeButtons()) {
        mem.SetMode(0, 0);
        state.Press(mem, b.Code);
        EXPECT_EQ(mem.GetMode(0), b.Code) << b.Text;
    }
    EXPECT_EQ(ModeButtons().size(), 18u);
    mem.SetMode(0, 3);  // the letter X, not taken yet
    state.Press(mem, 2);
    EXPECT_EQ(mem.GetMode(0), 3);
    EXPECT_NE(state.StatusText().find("the letter X still waits"), std::string::npos);
}

}  // namespace
