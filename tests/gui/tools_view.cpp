// pirax-host's view window on Qt's offscreen platform, with its real taking loop, against blocks
// this test fills as the driver would. The block's life is that of a child process (this program
// in a child role), since a host notices only other processes leaving.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Host.h"
#include "Plot.h"
#include "SMem.h"
#include "ViewWindow.h"
#include "support/Child.h"
#include "support/Names.h"

using testsupport::TestNames;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The child role: create the block, say so and keep it until killed.
const bool kChildRole = [] {
    const char* map = std::getenv("PIRAX_VIEW_TEST_MAP");
    const char* mutex = std::getenv("PIRAX_VIEW_TEST_MUTEX");
    if (!map || !mutex) return false;
    TSharedMem mem(TSharedNames{map, mutex, "view test 2002 v. 0.99"});
    std::printf("%s\n", mem.Block ? "ready" : "failed");
    std::fflush(stdout);
    for (;;) pause();
}();

// Pumps the event loop until cond holds or the time is up.
template <class F>
bool PumpUntil(F cond, std::chrono::milliseconds timeout = 20s) {
    const auto end = Clock::now() + timeout;
    while (!cond()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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

class ToolsView : public ::testing::Test {
  protected:
    TestNames names;
    fs::path stem;
    fs::path csv;
    std::unique_ptr<testsupport::Child> owner;  // holds the block: the driver's life
    std::unique_ptr<TSharedMem> driver;         // this test's hand in it, as the driver's
    std::unique_ptr<TSharedMem> hostMem;        // the viewer's, as a host opens it
    std::unique_ptr<Viewer> viewer;

    ToolsView() {
        stem = fs::path(::testing::TempDir()) /
               ("tools_view_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        csv = stem.string() + ".csv";
        owner = std::make_unique<testsupport::Child>(
            std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()},
            std::map<std::string, std::string>{{"PIRAX_VIEW_TEST_MAP", names.Map()},
                                               {"PIRAX_VIEW_TEST_MUTEX", names.Mutex()}},
            "", stem.string() + ".owner.txt");
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] { return owner->Output().find("ready") != std::string::npos; }, 10s))
            << owner->Output();
        driver = std::make_unique<TSharedMem>(names.Names());
        hostMem = std::make_unique<TSharedMem>(names.Names(), TSharedMem::OpenExisting{});
    }
    ~ToolsView() override {
        viewer.reset();
        owner.reset();
        fs::remove(csv);
        fs::remove(stem.string() + ".owner.txt");
    }
    // The driver ends: no other process holds the block any more.
    void DriverEnds() {
        owner->Signal(SIGKILL);
        ASSERT_TRUE(owner->WaitExit(10s));
    }

    // The viewer with the record loop of pirax-host, as `pirax-host view --csv` runs it.
    void Start(double secondsShown = 60, bool closeAtEnd = false) {
        ASSERT_TRUE(hostMem->Block);
        ViewSettings s;
        s.SecondsShown = secondsShown;
        s.Title = "tools_view";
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
        viewer->Window().show();
        ASSERT_TRUE(PumpUntil([&] { return driver->GetMode(0) == 2; }))
            << "the viewer did not ask for acquisition";
    }
    ViewWindow& Window() { return viewer->Window(); }

    // Puts values as the driver does, never more than the ring holds.
    void Put(double v) {
        while (driver->PutSample(0, v) >= kRingSize) std::this_thread::sleep_for(1ms);
    }

    // The values of the CSV: its third column, after the comment line and the header.
    std::vector<double> CsvValues() {
        std::ifstream in(csv);
        std::string line;
        std::getline(in, line);
        std::getline(in, line);
        std::vector<double> out;
        while (std::getline(in, line)) {
            const size_t second = line.find(',', line.find(',') + 1);
            out.push_back(std::stod(line.substr(second + 1)));
        }
        return out;
    }
};

// Values 10 ms apart on columns of about 6 ms: no column holds more than the four points it
// keeps, so every value is drawn.
TEST_F(ToolsView, TheValuesDrawnAreTheValuesTaken) {
    Start(5);
    std::vector<double> put;
    const auto start = Clock::now();
    for (int i = 0; i < 400; ++i) {
        put.push_back(std::sin(i / 20.0) * 30.0 + i * 0.01);
        std::this_thread::sleep_until(start + i * 10ms);
        Put(put.back());
        if (i % 4 == 3) QCoreApplication::processEvents();
    }
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == put.size(); }))
        << Window().StatusText().toStdString();
    Window().Plot().repaint();
    EXPECT_EQ(Values(Window().Plot().Drawn()), put);
    // In time order, inside the axis the window shows.
    const auto& drawn = Window().Plot().Drawn();
    for (size_t i = 1; i < drawn.size(); ++i) EXPECT_LE(drawn[i - 1].Time, drawn[i].Time);

    // The CSV got the same values, to its six decimals.
    Window().close();
    const std::vector<double> rows = CsvValues();
    ASSERT_EQ(rows.size(), put.size());
    for (size_t i = 0; i < put.size(); ++i) EXPECT_NEAR(rows[i], put[i], 1e-6) << i;
}

TEST_F(ToolsView, ThePlotScrollsToTheLastSecondsShown) {
    Start(1.0);
    for (int i = 0; i < 20; ++i) Put(100.0 + i);
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == 20; }));
    PumpFor(1600ms);
    for (int i = 0; i < 5; ++i) Put(-5.0 - i);
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == 25; }));
    Window().Plot().repaint();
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

TEST_F(ToolsView, TheStatusFiguresFollowAKnownRate) {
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
    EXPECT_GE(s.Fill, 1);  // each take finds the one value put since the last, or a few
    EXPECT_LE(s.Fill, 3);
    EXPECT_TRUE(s.InputsKnown);
    EXPECT_EQ(s.Inputs, 255);
    EXPECT_GE(s.SinceLast, 0.0);
    EXPECT_LT(s.SinceLast, 0.5);
    const QString text = Window().StatusText();
    EXPECT_TRUE(text.contains(QString("%1 values ").arg(s.Taken))) << text.toStdString();
    EXPECT_TRUE(text.contains("inputs 255")) << text.toStdString();
    filler.join();

    // Silence: the rate falls to 0 and the time since the last value grows.
    driver->SetInputs(0);
    PumpFor(1500ms);
    s = Window().Status();
    EXPECT_EQ(s.Taken, 100u);
    EXPECT_EQ(s.Rate, 0);
    EXPECT_GE(s.SinceLast, 1.2);
    EXPECT_LT(s.SinceLast, 10.0);
    EXPECT_EQ(s.LastValue, 49.5);
    EXPECT_EQ(s.Inputs, 0);

    // A burst: the fill the take found.
    for (int i = 0; i < 600; ++i) Put(1.0);
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == 700; }));
    EXPECT_GE(Window().Status().Fill, 1);
    EXPECT_LE(Window().Status().Fill, 600);
}

TEST_F(ToolsView, EachButtonWritesItsModeByte) {
    Start();
    const std::string letters = "XxYyWwZzSsTtUuVv";
    std::vector<std::pair<QString, int>> cases{{"Stop", 1}, {"Acquire", 2}};
    for (size_t i = 0; i < letters.size(); ++i)
        cases.push_back({QString(QChar(letters[i])), int(3 + i)});
    for (auto& [text, code] : cases) {
        auto* button = Window().findChild<QPushButton*>(QString("mode%1").arg(code));
        ASSERT_NE(button, nullptr) << code;
        EXPECT_EQ(button->text(), text);
        driver->SetMode(0, 0);
        button->click();
        EXPECT_EQ(driver->GetMode(0), code) << text.toStdString();
        EXPECT_EQ(driver->GetMode(1), 1);
    }
}

// The mode byte is one mailbox: a letter the driver has not taken yet is not written over.
TEST_F(ToolsView, AButtonLeavesALetterThatStillWaitsInTheModeByte) {
    Start();
    driver->SetMode(0, 5);  // Y, not taken yet
    auto* stop = Window().findChild<QPushButton*>("mode1");
    ASSERT_NE(stop, nullptr);
    stop->click();
    EXPECT_EQ(driver->GetMode(0), 5);
    PumpFor(100ms);
    EXPECT_TRUE(Window().StatusText().contains("the letter Y still waits in the mode byte"))
        << Window().StatusText().toStdString();
    driver->SetMode(0, 2);  // the driver took it
    stop->click();
    EXPECT_EQ(driver->GetMode(0), 1);
}

TEST_F(ToolsView, ItEndsByItselfWhenTheBlockGoesAwayAndKeepsThePlot) {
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
    EXPECT_TRUE(Window().StatusText().contains("went away")) << Window().StatusText().toStdString();
    PumpFor(300ms);
    EXPECT_TRUE(Window().isVisible());
    EXPECT_EQ(Values(Window().Plot().Drawn()), put);
    auto* acquire = Window().findChild<QPushButton*>("mode2");
    ASSERT_NE(acquire, nullptr);
    EXPECT_FALSE(acquire->isEnabled());
    EXPECT_EQ(viewer->Stop(), 0);
    EXPECT_EQ(CsvValues(), put);
}

TEST_F(ToolsView, AsTheDriversRecorderItClosesWhenTheBlockGoesAway) {
    Start(10, true);
    Put(3.5);
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == 1; }));
    DriverEnds();
    ASSERT_TRUE(PumpUntil([&] { return !Window().isVisible(); }, 10s));
    EXPECT_EQ(viewer->Stop(), 0);
    EXPECT_EQ(CsvValues(), std::vector<double>{3.5});
}

TEST_F(ToolsView, ClosingTheWindowSetsModeStop) {
    Start();
    Put(1.25);
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == 1; }));
    ASSERT_EQ(driver->GetMode(0), 2);
    Window().close();
    EXPECT_EQ(driver->GetMode(0), 1);  // by the time close returns
    EXPECT_TRUE(Window().Status().Ended);
    EXPECT_FALSE(Window().Status().DriverGone);
    // Nothing is taken any more.
    Put(2.5);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(driver->GetCount(0), 1);
    EXPECT_EQ(viewer->Stop(), 0);
}

TEST_F(ToolsView, TheTakingLoopNeverWaitsForTheWindow) {
    Start(2);
    // The window's thread is busy (no events served) while the values come.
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
    // Still without serving the window: the loop takes them all.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return driver->GetCount(0) == 0; }, 5s));
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == put.size(); }));
    Window().Plot().repaint();
    EXPECT_EQ(Values(Window().Plot().Drawn()), put);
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
    const int before = Window().Plot().Paints();
    PumpFor(2000ms);
    const int frames = Window().Plot().Paints() - before;
    stop = true;
    filler.join();
    EXPECT_LE(frames, 2 * 30 + 15);
    EXPECT_GE(frames, 5);
}

// Nothing new, nothing drawn: the plot is repainted when values came (or the window changed).
TEST_F(ToolsView, ItRepaintsOnlyWhenSomethingNewCame) {
    Start();
    for (int i = 0; i < 10; ++i) Put(i);
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == 10; }));
    PumpFor(300ms);
    const int paints = Window().Plot().Paints();
    PumpFor(1000ms);
    EXPECT_EQ(Window().Plot().Paints(), paints);
    Put(42);
    EXPECT_TRUE(PumpUntil([&] { return Window().Plot().Paints() > paints; }, 5s));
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
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(PumpUntil([&] { return Window().Status().Taken == 41; }));
    PumpFor(100ms);
    const std::vector<trace::Span> held = Window().Plot().Data().Held();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_GT(held[0].To - held[0].From, 1.5);
    EXPECT_GT(Window().Status().HeldFor, 1.5);
    EXPECT_EQ(Window().Status().Repeats, 39u);
    EXPECT_TRUE(Window().StatusText().contains("held for")) << Window().StatusText().toStdString();
    const QImage image = Window().Plot().grab().toImage();
    int shaded = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == kHeldShade) ++shaded;
    EXPECT_GT(shaded, 1000);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
