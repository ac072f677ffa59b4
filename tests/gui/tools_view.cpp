// pirax-host's view window, with its real taking loop, against blocks this test fills as the
// driver would: the same cases for each toolkit's window (ViewDriver.h; Qt on its offscreen
// platform, Win32 under Wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "gui/ViewDriver.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ToolsView : public viewtest::ViewTest {};

// Values taken one at a time (a take gives its one value the take's time) and more than half a
// column apart: no column holds more than the four points it keeps, so every value is drawn. Paced
// by the takes, not by a fixed sleep: a writer or a taker held up on a busy machine neither puts
// two values into one column nor lets the first ones scroll out of the window.
TEST_F(ToolsView, TheValuesDrawnAreTheValuesTaken) {
    // Long enough for the 400 takes and their gaps on a slow machine: under Wine on two busy
    // cores they took 11 s, and with 8 s shown the first values had scrolled out.
    constexpr double kShown = 30;
    Start(kShown);
    ASSERT_GE(view->Columns(), 500) << "columns narrower than the values";
    // More than half a column apart: two values to a column at the most, and a column keeps
    // both (its first and its last).
    const auto gap = std::chrono::ceil<std::chrono::milliseconds>(
        std::chrono::duration<double>(0.6 * kShown / view->Columns()));
    std::vector<double> put;
    const auto begin = Clock::now();
    for (int i = 0; i < 400; ++i) {
        put.push_back(std::sin(i / 20.0) * 30.0 + i * 0.01);
        Put(put.back());
        // Taken once the ring is empty again; the next take, of the next value, then comes
        // `gap` later at the earliest (a duration: the values' spacing).
        ASSERT_TRUE(AllTaken()) << "value " << i << " not taken";
        if (i % 4 == 3) PumpFor(0ms);
        std::this_thread::sleep_for(gap);
    }
    ASSERT_TRUE(PumpUntil([&] { return view->Status().Taken == put.size(); }))
        << view->StatusText();
    ASSERT_LT(Clock::now() - begin, std::chrono::duration<double>(kShown))
        << "the values took longer than the window shows";
    view->Repaint();
    EXPECT_EQ(DrawnValues(), put);
    // In time order, inside the axis the window shows.
    const std::vector<trace::Point> drawn = view->Drawn();
    for (size_t i = 1; i < drawn.size(); ++i) EXPECT_LE(drawn[i - 1].Time, drawn[i].Time);

    // The CSV got the same values, to its six decimals.
    view->CloseBox();
    const std::vector<double> rows = CsvValues();
    ASSERT_EQ(rows.size(), put.size());
    for (size_t i = 0; i < put.size(); ++i) EXPECT_NEAR(rows[i], put[i], 1e-6) << i;
}

// Many values to a column: the line keeps each column's first, lowest, highest and last, so
// the drawing follows the columns and no peak is lost.
TEST_F(ToolsView, ManyValuesAColumnKeepTheirPeaks) {
    Start(2);
    const int columns = view->Columns();
    for (int i = 0; i < 3000; ++i) Put(i == 1234 ? 500.0 : (i == 2345 ? -300.0 : i % 7));
    ASSERT_TRUE(PumpUntil([&] { return view->Status().Taken == 3000; }));
    view->Repaint();
    const std::vector<double> drawn = DrawnValues();
    EXPECT_LE(drawn.size(), size_t(4 * columns + 1));
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), 500.0), drawn.end());
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), -300.0), drawn.end());
}

TEST_F(ToolsView, ThePlotScrollsToTheLastSecondsShown) {
    Start(1.0);
    for (int i = 0; i < 20; ++i) Put(100.0 + i);
    ASSERT_TRUE(PumpUntil([&] { return view->Status().Taken == 20; }));
    PumpFor(1600ms);
    for (int i = 0; i < 5; ++i) Put(-5.0 - i);
    ASSERT_TRUE(PumpUntil([&] { return view->Status().Taken == 25; }));
    view->Repaint();
    // The last five, and at most the one before them where the line enters from the left.
    const std::vector<double> drawn = DrawnValues();
    ASSERT_GE(drawn.size(), 5u);
    ASSERT_LE(drawn.size(), 6u);
    EXPECT_EQ(std::vector<double>(drawn.end() - 5, drawn.end()),
              (std::vector<double>{-5, -6, -7, -8, -9}));
    if (drawn.size() == 6) {
        EXPECT_EQ(drawn[0], 119.0);
    }
}

TEST_F(ToolsView, TheStatusFiguresFollowAKnownRate) {
    Driver().SetInputs(255);
    Start();
    // 40 values a second for 2.5 s, one at a time.
    std::atomic<int> put{0};
    std::thread filler([&] {
        const auto start = Clock::now();
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_until(start + i * 25ms);
            Put(i * 0.5);
            ++put;
        }
    });
    PumpFor(2000ms);
    ViewStatus s = view->Status();
    const std::string text = view->StatusText();
    const int sent = put.load();
    EXPECT_GE(s.Rate, 20);  // 40 expected; loose for a busy machine
    EXPECT_LE(s.Rate, 60);
    EXPECT_GE(s.Taken, uint64_t(sent) - 10);  // the last frame may be a few values behind
    EXPECT_LE(s.Taken, uint64_t(sent));
    EXPECT_GE(s.Fill, 1);  // each take finds the one value put since the last, or a few
    EXPECT_LE(s.Fill, 3);
    EXPECT_TRUE(s.InputsKnown);
    EXPECT_EQ(s.Inputs, 255);
    EXPECT_GE(s.SinceLast, 0.0);
    EXPECT_LT(s.SinceLast, 0.5);
    EXPECT_TRUE(Has(text, std::to_string(s.Taken) + " values ")) << text;
    EXPECT_TRUE(Has(text, "inputs 255")) << text;
    filler.join();

    // Silence: the rate falls to 0 and the time since the last value grows; the window's
    // status line shows the figures.
    Driver().SetInputs(0);
    PumpFor(1500ms);
    s = view->Status();
    EXPECT_EQ(s.Taken, 100u);
    EXPECT_EQ(s.Rate, 0);
    EXPECT_GE(s.SinceLast, 1.2);
    EXPECT_LT(s.SinceLast, 10.0);
    EXPECT_EQ(s.LastValue, 49.5);
    EXPECT_EQ(s.Inputs, 0);
    const std::string shown = view->Shown();
    EXPECT_EQ(shown.rfind("0 values/s   100 values   ", 0), 0u) << shown;
    EXPECT_TRUE(Has(shown, "last 49.5000 mV")) << shown;
    EXPECT_TRUE(Has(shown, "inputs 0")) << shown;

    // A burst: the fill the take found.
    for (int i = 0; i < 600; ++i) Put(1.0);
    ASSERT_TRUE(PumpUntil([&] { return view->Status().Taken == 700; }));
    EXPECT_GE(view->Status().Fill, 1);
    EXPECT_LE(view->Status().Fill, 600);
    ASSERT_TRUE(PumpUntil([&] { return Has(view->Shown(), " 700 values "); }, 5s)) << view->Shown();
}

TEST_F(ToolsView, EachButtonWritesItsModeByte) {
    Start();
    const std::string letters = "XxYyWwZzSsTtUuVv";
    std::vector<std::pair<std::string, int>> cases{{"Stop", 1}, {"Acquire", 2}};
    for (size_t i = 0; i < letters.size(); ++i)
        cases.push_back({std::string(1, letters[i]), int(3 + i)});
    std::vector<std::string> texts;
    for (auto& c : cases) texts.push_back(c.first);
    EXPECT_EQ(view->Buttons(), texts);
    for (auto& [text, code] : cases) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(view->ButtonVisible(text));
        Driver().SetMode(0, 0);
        ASSERT_TRUE(view->Press(text)) << "no single button " << text;
        EXPECT_EQ(Driver().GetMode(0), code);
        EXPECT_EQ(Driver().GetMode(1), 1);
    }
}

// The mode byte is one mailbox: a letter the driver has not taken yet is not written over.
TEST_F(ToolsView, AButtonLeavesALetterThatStillWaitsInTheModeByte) {
    Start();
    Driver().SetMode(0, 5);  // Y, not taken yet
    ASSERT_TRUE(view->Press("Stop"));
    EXPECT_EQ(Driver().GetMode(0), 5);
    EXPECT_TRUE(PumpUntil(
        [&] { return Has(view->StatusText(), "the letter Y still waits in the mode byte"); }, 5s))
        << view->StatusText();
    EXPECT_TRUE(PumpUntil(
        [&] { return Has(view->Shown(), "the letter Y still waits in the mode byte"); }, 5s))
        << view->Shown();
    Driver().SetMode(0, 2);  // the driver took it
    ASSERT_TRUE(view->Press("Stop"));
    EXPECT_EQ(Driver().GetMode(0), 1);
}

TEST_F(ToolsView, ItEndsByItselfWhenTheBlockGoesAwayAndKeepsThePlot) {
    Start(2);
    std::vector<double> put;
    // One value a take: takes are further apart than a column is wide.
    for (int i = 0; i < 30; ++i) {
        put.push_back(i * 2.0);
        Put(put.back());
        ASSERT_TRUE(AllTaken()) << "value " << i << " not taken";
    }
    ASSERT_TRUE(PumpUntil([&] { return view->Status().Taken == 30; }));
    DriverEnds();
    ASSERT_TRUE(PumpUntil([&] { return view->Status().Ended; }, 10s))
        << "the viewer did not notice that the block went away";
    EXPECT_TRUE(view->Status().DriverGone);
    EXPECT_TRUE(Has(view->StatusText(), "went away")) << view->StatusText();
    EXPECT_TRUE(PumpUntil([&] { return Has(view->Shown(), "went away"); }, 5s)) << view->Shown();
    EXPECT_TRUE(view->Visible());
    // Drawn by the window itself, without a repaint asked for here.
    EXPECT_EQ(DrawnValues(), put);
    EXPECT_FALSE(view->ButtonEnabled("Acquire"));
    EXPECT_EQ(view->Stop(), 0);
    EXPECT_EQ(CsvValues(), put);
}

TEST_F(ToolsView, AsTheDriversRecorderItClosesWhenTheBlockGoesAway) {
    Start(10, true);
    Put(3.5);
    ASSERT_TRUE(PumpUntil([&] { return view->Status().Taken == 1; }));
    DriverEnds();
    ASSERT_TRUE(PumpUntil([&] { return !view->Visible(); }, 10s));
    EXPECT_TRUE(view->Gone()) << "the window is gone";
    EXPECT_EQ(view->Stop(), 0);
    EXPECT_EQ(CsvValues(), std::vector<double>{3.5});
}

TEST_F(ToolsView, ClosingTheWindowSetsModeStop) {
    Start();
    Put(1.25);
    ASSERT_TRUE(PumpUntil([&] { return view->Status().Taken == 1; }));
    ASSERT_EQ(Driver().GetMode(0), 2);
    view->CloseBox();
    EXPECT_EQ(Driver().GetMode(0), 1);  // by the time the close is served
    EXPECT_TRUE(view->Status().Ended);
    EXPECT_FALSE(view->Status().DriverGone);
    EXPECT_FALSE(view->Visible());
    // Nothing is taken any more: a duration of many takes' periods (one each 5 ms).
    Put(2.5);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Driver().GetCount(0), 1);
    EXPECT_EQ(view->Stop(), 0);
}

TEST_F(ToolsView, TheTakingLoopNeverWaitsForTheWindow) {
    Start(2);
    // The window's thread serves no events while the values come.
    std::vector<double> put;
    const auto start = Clock::now();
    int maxWaiting = 0;
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_until(start + i * 5ms);
        put.push_back(i);
        Put(i);
        maxWaiting = std::max(maxWaiting, int(Driver().GetCount(0)));
    }
    EXPECT_LT(maxWaiting, 150) << "the ring filled while the window was not served";
    // Still without serving the window: the loop takes them all.
    EXPECT_TRUE(AllTaken()) << Driver().GetCount(0) << " values not taken";
    ASSERT_TRUE(PumpUntil([&] { return view->Status().Taken == put.size(); }));
    view->Repaint();
    EXPECT_EQ(DrawnValues(), put);
}

TEST_F(ToolsView, ItDrawsAtMostAboutThirtyFramesASecond) {
    Start();
    std::atomic<bool> stop{false};
    std::thread filler([&] {
        for (int i = 0; !stop; ++i) {
            Put(i % 50);
            std::this_thread::sleep_for(2ms);
        }
    });
    const int before = view->Paints();
    PumpFor(2000ms);
    const int frames = view->Paints() - before;
    stop = true;
    filler.join();
    EXPECT_LE(frames, 2 * 30 + 15);
    EXPECT_GE(frames, 5);
}

// Nothing new, nothing drawn: the plot is repainted when values came or the window changed.
TEST_F(ToolsView, ItRepaintsOnlyWhenSomethingNewCameOrTheWindowChanged) {
    Start();
    for (int i = 0; i < 10; ++i) Put(i);
    ASSERT_TRUE(PumpUntil([&] { return view->Status().Taken == 10; }));
    PumpFor(300ms);
    int paints = view->Paints();
    PumpFor(1000ms);
    EXPECT_EQ(view->Paints(), paints);
    Put(42);
    EXPECT_TRUE(PumpUntil([&] { return view->Paints() > paints; }, 5s));

    PumpFor(300ms);
    paints = view->Paints();
    const int columns = view->Columns();
    view->Widen(120);
    EXPECT_TRUE(PumpUntil([&] { return view->Paints() > paints; }, 5s));
    EXPECT_EQ(view->Columns(), columns + 120);
    EXPECT_EQ(view->Data().ColumnCount(), columns + 120);
}

// A value that stays the same for more than a second is the driver holding its reading: the
// plot shades the stretch and the status line says so.
TEST_F(ToolsView, AHeldReadingIsShaded) {
    Start(5);
    Put(1.0);
    const auto start = Clock::now();
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_until(start + i * 50ms);
        Put(5.0);
        PumpFor(0ms);
    }
    ASSERT_TRUE(PumpUntil([&] { return view->Status().Taken == 41; }));
    PumpFor(300ms);
    const std::vector<trace::Span> held = view->Data().Held();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_GT(held[0].To - held[0].From, 1.5);
    EXPECT_GT(view->Status().HeldFor, 1.5);
    EXPECT_EQ(view->Status().Repeats, 39u);
    EXPECT_TRUE(Has(view->StatusText(), "held for")) << view->StatusText();
    EXPECT_TRUE(Has(view->Shown(), "held for")) << view->Shown();
    EXPECT_GT(view->ShadedPixels(), 1000);
}

}  // namespace
