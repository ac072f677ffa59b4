// pirax-host's view window on Windows (under Wine), with its real taking loop, against blocks
// this test fills as the driver would. The block's life is that of another process
// (pirax-named-peer), since a host notices only other processes leaving.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Chart.h"
#include "Host.h"
#include "SMem.h"
#include "support/Child.h"
#include "support/DriverWindow.h"
#include "support/Names.h"
#include "win32/WinView.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TestNames;
using Clock = std::chrono::steady_clock;
using winhost::Viewer;
using winhost::ViewWindow;

// Serves this thread's window messages until cond holds or the time is up.
template <class F>
bool PumpUntil(F cond, std::chrono::milliseconds timeout = 20s) {
    const auto end = Clock::now() + timeout;
    while (!cond()) {
        if (Clock::now() > end) return false;
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void PumpFor(std::chrono::milliseconds span) {
    PumpUntil([] { return false; }, span);
}

template <class P>
std::vector<double> Values(const std::vector<P>& v) {
    std::vector<double> out;
    for (const P& f : v) out.push_back(f.Value);
    return out;
}

std::string TextOf(HWND w) {
    wchar_t text[512] = {};
    const int n = GetWindowTextW(w, text, 512);
    return std::string(text, text + n);  // the texts here are ASCII
}

class ToolsViewWin32 : public ::testing::Test {
  protected:
    TestNames names;
    fs::path csv;
    // Holds the block: the driver's life (a host notices only other processes leaving).
    std::unique_ptr<testsupport::Child> owner;
    std::unique_ptr<TSharedMem> driver;   // this test's hand in the block, as the driver's
    std::unique_ptr<TSharedMem> hostMem;  // the viewer's, as a host opens it
    std::unique_ptr<Viewer> viewer;

    ToolsViewWin32() {
        csv = fs::path(::testing::TempDir()) /
              ("tools_view_" + std::to_string(GetCurrentProcessId()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv");
        driver = std::make_unique<TSharedMem>(names.Names());
        owner = std::make_unique<testsupport::Child>(std::vector<std::string>{
            testsupport::ProgramPath("pirax-named-peer"), "make", names.Map(), "600000"});
        EXPECT_EQ(owner->ReadLine(10s), "made");
        hostMem = std::make_unique<TSharedMem>(names.Names(), TSharedMem::OpenExisting{});
    }
    ~ToolsViewWin32() override {
        viewer.reset();
        owner.reset();
        std::error_code ec;
        fs::remove(csv, ec);
    }
    // The driver ends: no other process holds the block any more.
    void DriverEnds() {
        owner->Kill();
        ASSERT_TRUE(owner->WaitExit(10s));
        driver.reset();
    }

    // The viewer with the record loop of pirax-host, as `pirax-host view --csv` runs it.
    void Start(double secondsShown = 60, bool closeAtEnd = false) {
        ASSERT_TRUE(hostMem->Block);
        ViewSettings s;
        s.SecondsShown = secondsShown;
        s.Title = "tools_view_win32";
        s.CloseAtEnd = closeAtEnd;
        host::Options o;
        o.map = names.Map();
        o.mutex = names.Mutex();
        viewer = std::make_unique<Viewer>(*hostMem, s, [this, o](LiveFeed& feed) {
            host::RecordSettings rs;
            rs.csv = csv.string();
            rs.feed = &feed;
            rs.statusLine = false;
            return host::Record(o, *hostMem, rs);
        });
        ASSERT_NE(Window().Hwnd(), nullptr);
        Window().Show();
        ASSERT_TRUE(PumpUntil([&] { return driver->GetMode(0) == 2; }))
            << "the viewer did not ask for acquisition";
    }
    ViewWindow& Window() { return viewer->Window(); }
    // Paints the plot now, whether or not it was asked for.
    void Repaint() {
        RedrawWindow(Window().Plot().Hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    }
    // The status line as the window shows it.
    std::string Shown() { return TextOf(Window().StatusLine()); }

    // Puts values as the driver does, never more than the ring holds.
    void Put(double v) {
        while (driver->PutSample(0, v) >= kRingSize) std::this_thread::sleep_for(1ms);
    }
    std::vector<double> CsvValues() {
        host::Recording rec;
        std::string error;
        EXPECT_TRUE(host::ReadCsv(csv.string(), rec, error)) << error;
        return rec.Value;
    }
};

// Values 10 ms apart on columns of a few ms: no column holds more than the four points it
// keeps, so every value is drawn.
TEST_F(ToolsViewWin32, TheValuesDrawnAreTheValuesTaken) {
    Start(3);
    ASSERT_GE(Window().Plot().Columns(), 300) << "columns narrower than the values";
    std::vector<double> put;
    const auto start = Clock::now();
    for (int i = 0; i < 250; ++i) {
        put.push_back(std::sin(i / 20.0) * 30.0 + i * 0.01);
        std::this_thread::sleep_until(start + i * 10ms);
        Put(put.back());
        if (i % 4 == 3) PumpFor(0ms);
    }
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == put.size(); }))
        << Window().StatusText();
    Repaint();
    EXPECT_EQ(Values(Window().Plot().Drawn()), put);
    const auto& drawn = Window().Plot().Drawn();
    for (size_t i = 1; i < drawn.size(); ++i) EXPECT_LE(drawn[i - 1].Time, drawn[i].Time);

    // The CSV got the same values, to its six decimals.
    Window().Close();
    const std::vector<double> rows = CsvValues();
    ASSERT_EQ(rows.size(), put.size());
    for (size_t i = 0; i < put.size(); ++i) EXPECT_NEAR(rows[i], put[i], 1e-6) << i;
}

// Many values to a column: the line keeps each column's first, lowest, highest and last, so
// the drawing follows the columns and no peak is lost.
TEST_F(ToolsViewWin32, ManyValuesAColumnKeepTheirPeaks) {
    Start(2);
    const int columns = Window().Plot().Columns();
    for (int i = 0; i < 3000; ++i) Put(i == 1234 ? 500.0 : (i == 2345 ? -300.0 : i % 7));
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == 3000; }));
    Repaint();
    const std::vector<double> drawn = Values(Window().Plot().Drawn());
    EXPECT_LE(drawn.size(), size_t(4 * columns + 1));
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), 500.0), drawn.end());
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), -300.0), drawn.end());
}

TEST_F(ToolsViewWin32, ThePlotScrollsToTheLastSecondsShown) {
    Start(1.0);
    for (int i = 0; i < 20; ++i) Put(100.0 + i);
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == 20; }));
    PumpFor(1600ms);
    for (int i = 0; i < 5; ++i) Put(-5.0 - i);
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == 25; }));
    Repaint();
    // The last five, and at most the one before them where the line enters from the left.
    std::vector<double> drawn = Values(Window().Plot().Drawn());
    ASSERT_GE(drawn.size(), 5u);
    ASSERT_LE(drawn.size(), 6u);
    EXPECT_EQ(std::vector<double>(drawn.end() - 5, drawn.end()),
              (std::vector<double>{-5, -6, -7, -8, -9}));
    if (drawn.size() == 6) {
        EXPECT_EQ(drawn[0], 119.0);
    }
}

TEST_F(ToolsViewWin32, TheStatusFiguresFollowAKnownRate) {
    driver->SetInputs(255);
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
    ViewStatus s = Window().Status();
    const int sent = put.load();
    EXPECT_GE(s.Rate, 20);  // 40 expected; loose for a busy machine
    EXPECT_LE(s.Rate, 60);
    EXPECT_GE(s.Taken, uint64_t(sent) - 10);  // the last frame may be a few values behind
    EXPECT_LE(s.Taken, uint64_t(sent));
    EXPECT_GE(s.Fill, 1);
    EXPECT_LE(s.Fill, 3);
    EXPECT_TRUE(s.InputsKnown);
    EXPECT_EQ(s.Inputs, 255);
    EXPECT_GE(s.SinceLast, 0.0);
    EXPECT_LT(s.SinceLast, 0.5);
    filler.join();

    // Silence: the rate falls to 0 and the time since the last value grows; the window's
    // status line shows the figures.
    driver->SetInputs(0);
    PumpFor(1500ms);
    s = Window().Status();
    EXPECT_EQ(s.Taken, 100u);
    EXPECT_EQ(s.Rate, 0);
    EXPECT_GE(s.SinceLast, 1.2);
    EXPECT_LT(s.SinceLast, 10.0);
    EXPECT_EQ(s.LastValue, 49.5);
    EXPECT_EQ(s.Inputs, 0);
    const std::string shown = Shown();
    EXPECT_EQ(shown.rfind("0 values/s   100 values   ", 0), 0u) << shown;
    EXPECT_NE(shown.find("last 49.5000 mV"), std::string::npos) << shown;
    EXPECT_NE(shown.find("inputs 0"), std::string::npos) << shown;

    // A burst: the fill the take found.
    for (int i = 0; i < 600; ++i) Put(1.0);
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == 700; }));
    EXPECT_GE(Window().Status().Fill, 1);
    EXPECT_LE(Window().Status().Fill, 600);
    ASSERT_TRUE(PumpUntil([&] { return Shown().find(" 700 values ") != std::string::npos; }, 5s))
        << Shown();
}

TEST_F(ToolsViewWin32, EachButtonWritesItsModeByte) {
    Start();
    const std::string letters = "XxYyWwZzSsTtUuVv";
    std::vector<std::pair<std::string, int>> cases{{"Stop", 1}, {"Acquire", 2}};
    for (size_t i = 0; i < letters.size(); ++i)
        cases.push_back({std::string(1, letters[i]), int(3 + i)});
    for (auto& [text, code] : cases) {
        HWND button = Window().Button(uint8_t(code));
        ASSERT_NE(button, nullptr) << code;
        EXPECT_EQ(TextOf(button), text);
        EXPECT_TRUE(IsWindowVisible(button));
        driver->SetMode(0, 0);
        SendMessageW(button, BM_CLICK, 0, 0);
        EXPECT_EQ(driver->GetMode(0), code) << text;
        EXPECT_EQ(driver->GetMode(1), 1);
    }
    // A letter the driver has not taken yet stays: the mode byte is one mailbox.
    driver->SetMode(0, 5);
    SendMessageW(Window().Button(1), BM_CLICK, 0, 0);
    EXPECT_EQ(driver->GetMode(0), 5);
    EXPECT_TRUE(PumpUntil(
        [&] { return Shown().find("the letter Y still waits") != std::string::npos; }, 5s))
        << Shown();
}

TEST_F(ToolsViewWin32, ItEndsByItselfWhenTheBlockGoesAwayAndKeepsThePlot) {
    Start(2);
    std::vector<double> put;
    for (int i = 0; i < 30; ++i) {
        put.push_back(i * 2.0);
        Put(put.back());
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == 30; }));
    DriverEnds();
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Ended; }, 10s))
        << "the viewer did not notice that the block went away";
    EXPECT_TRUE(Window().Status().DriverGone);
    PumpFor(300ms);
    EXPECT_NE(Shown().find("went away"), std::string::npos) << Shown();
    EXPECT_TRUE(Window().Visible());
    Repaint();
    EXPECT_EQ(Values(Window().Plot().Drawn()), put);
    EXPECT_FALSE(IsWindowEnabled(Window().Button(2)));
    EXPECT_EQ(viewer->Stop(), 0);
    EXPECT_EQ(CsvValues(), put);
}

TEST_F(ToolsViewWin32, AsTheDriversRecorderItClosesWhenTheBlockGoesAway) {
    Start(10, true);
    Put(3.5);
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == 1; }));
    DriverEnds();
    ASSERT_TRUE(PumpUntil([&] { return !Window().Visible(); }, 10s));
    EXPECT_EQ(Window().Hwnd(), nullptr) << "the window is gone";
    EXPECT_EQ(viewer->Stop(), 0);
    EXPECT_EQ(CsvValues(), std::vector<double>{3.5});
}

TEST_F(ToolsViewWin32, ClosingTheWindowSetsModeStop) {
    Start();
    Put(1.25);
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == 1; }));
    ASSERT_EQ(driver->GetMode(0), 2);
    SendMessageW(Window().Hwnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ(driver->GetMode(0), 1);  // by the time the close box's message is served
    EXPECT_TRUE(Window().Status().Ended);
    EXPECT_FALSE(Window().Status().DriverGone);
    EXPECT_FALSE(Window().Visible());
    // Nothing is taken any more.
    Put(2.5);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(driver->GetCount(0), 1);
    EXPECT_EQ(viewer->Stop(), 0);
}

TEST_F(ToolsViewWin32, TheTakingLoopNeverWaitsForTheWindow) {
    Start(2);
    // The window's thread serves no messages while the values come.
    std::vector<double> put;
    const auto start = Clock::now();
    int maxWaiting = 0;
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_until(start + i * 5ms);
        put.push_back(i);
        Put(i);
        maxWaiting = std::max(maxWaiting, int(driver->GetCount(0)));
    }
    EXPECT_LT(maxWaiting, 150) << "the ring filled while the window was not served";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return driver->GetCount(0) == 0; }, 5s));
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == put.size(); }));
    Repaint();
    EXPECT_EQ(Values(Window().Plot().Drawn()), put);
}

TEST_F(ToolsViewWin32, ItDrawsAtMostAboutThirtyFramesASecond) {
    Start();
    std::atomic<bool> stop{false};
    std::thread filler([&] {
        for (int i = 0; !stop; ++i) {
            Put(i % 50);
            std::this_thread::sleep_for(2ms);
        }
    });
    const int before = Window().Plot().Paints();
    PumpFor(2000ms);
    const int frames = Window().Plot().Paints() - before;
    stop = true;
    filler.join();
    EXPECT_LE(frames, 2 * 30 + 15);
    EXPECT_GE(frames, 5);
}

// Nothing new, nothing drawn: the plot is repainted when values came or the window changed.
TEST_F(ToolsViewWin32, ItRepaintsOnlyWhenSomethingNewCameOrTheWindowChanged) {
    Start();
    for (int i = 0; i < 10; ++i) Put(i);
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == 10; }));
    PumpFor(300ms);
    int paints = Window().Plot().Paints();
    PumpFor(1000ms);
    EXPECT_EQ(Window().Plot().Paints(), paints);
    Put(42);
    EXPECT_TRUE(PumpUntil([&] { return Window().Plot().Paints() > paints; }, 5s));

    PumpFor(300ms);
    paints = Window().Plot().Paints();
    RECT r{};
    GetWindowRect(Window().Hwnd(), &r);
    const int columns = Window().Plot().Columns();
    SetWindowPos(Window().Hwnd(), nullptr, 0, 0, r.right - r.left + 120, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_TRUE(PumpUntil([&] { return Window().Plot().Paints() > paints; }, 5s));
    EXPECT_EQ(Window().Plot().Columns(), columns + 120);
    EXPECT_EQ(Window().Plot().Data().ColumnCount(), columns + 120);
}

// A value that stays the same for more than a second is the driver holding its reading: the
// plot shades the stretch and the status line says so.
TEST_F(ToolsViewWin32, AHeldReadingIsShaded) {
    Start(5);
    Put(1.0);
    const auto start = Clock::now();
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_until(start + i * 50ms);
        Put(5.0);
        PumpFor(0ms);
    }
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == 41; }));
    PumpFor(300ms);
    const std::vector<trace::Span> held = Window().Plot().Data().Held();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_GT(held[0].To - held[0].From, 1.5);
    EXPECT_GT(Window().Status().HeldFor, 1.5);
    EXPECT_EQ(Window().Status().Repeats, 39u);
    EXPECT_NE(Shown().find("held for"), std::string::npos) << Shown();
    Repaint();
    GdiFlush();
    const winhost::Dib& picture = Window().Plot().Picture();
    int shaded = 0;
    for (int i = 0; i < picture.Width() * picture.Height(); ++i)
        if ((picture.Pixels()[i] & 0xFFFFFF) == chart::kHeldShade) ++shaded;
    EXPECT_GT(shaded, 1000);
}

// Beside the driver's window, found by its class, not over it.
TEST_F(ToolsViewWin32, ItIsPlacedBesideTheDriversWindow) {
    for (int left : {124, 700}) {
        SCOPED_TRACE(left);
        testsupport::DriverWindow pirax(left);
        Start();
        RECT view{}, overlap{};
        GetWindowRect(Window().Hwnd(), &view);
        const RECT drv = pirax.Rect();
        EXPECT_FALSE(IntersectRect(&overlap, &view, &drv))
            << view.left << "," << view.top << " - " << view.right << "," << view.bottom;
        if (left == 124) {
            EXPECT_GE(view.left, drv.right);
        } else {
            EXPECT_LE(view.right, drv.left);
        }
        EXPECT_EQ(view.top, drv.top);
        viewer.reset();
    }
}

}  // namespace
