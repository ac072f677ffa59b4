#pragma once
// pirax-host's view window as its tests drive it, whatever its toolkit: a block this test fills
// as the driver would, the viewer with its real taking loop, and the window's figures, plot and
// buttons. One implementation per toolkit (view_driver_qt.cpp, win32/view_driver_win32.cpp),
// chosen by the build.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Feed.h"
#include "Host.h"
#include "SMem.h"
#include "Trace.h"
#include "View.h"
#include "ViewState.h"

namespace viewtest {

// A window's frame on the screen, in pixels.
struct Rect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class ViewDriver {
  public:
    // A block under names of this test's own, held as the driver holds it.
    ViewDriver();
    ~ViewDriver();
    ViewDriver(const ViewDriver&) = delete;
    ViewDriver& operator=(const ViewDriver&) = delete;

    // The driver's hand in the block, and the one the viewer gets, opened as a host opens it.
    TSharedMem& Driver();
    TSharedMem& HostMem();
    const std::string& Map() const;
    const std::string& Mutex() const;
    // The driver ends: nothing but the host holds the block any more.
    void DriverEnds();

    // Makes the viewer (the window and its taking loop) and shows the window; false when the
    // window could not be made.
    bool Start(const ViewSettings& settings, std::function<int(LiveFeed&)> take);
    // Stops the taking loop and returns its result; Reset() ends the viewer.
    int Stop();
    void Reset();

    // Serves the window's events until cond holds or the time is up.
    bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

    ViewStatus Status();
    // The status line from the present figures, and as the window shows it.
    std::string StatusText();
    std::string Shown();

    // The plot: paints it now, what its last paint drew, its paints, its pixel columns, the
    // view state's columns, and how many of its pixels are of the held shade.
    void Repaint();
    std::vector<trace::Point> Drawn();
    int Paints();
    int Columns();
    const trace::Columns& Data();
    int ShadedPixels();

    // The buttons' texts in their order; a button found by its text (false when not exactly one
    // has it) pressed, and whether it is shown and enabled.
    std::vector<std::string> Buttons();
    bool Press(const std::string& text);
    bool ButtonVisible(const std::string& text);
    bool ButtonEnabled(const std::string& text);

    // The window: shown; closed for good (nothing of it left to show); closed as by its close
    // box; made wider; its frame.
    bool Visible();
    bool Gone();
    void CloseBox();
    void Widen(int pixels);
    Rect Frame();

  private:
    struct Toolkit;
    std::unique_ptr<Toolkit> tk_;
};

// The view tests' fixture: the viewer started as `pirax-host view --csv` runs it.
class ViewTest : public ::testing::Test {
  protected:
    ViewDriver view;
    std::filesystem::path csv;

    ViewTest() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        csv = std::filesystem::path(::testing::TempDir()) /
              ("tools_view_" + view.Map() + "_" + info->name() + ".csv");
    }
    ~ViewTest() override {
        view.Reset();
        std::error_code ec;
        std::filesystem::remove(csv, ec);
    }
    TSharedMem& Driver() { return view.Driver(); }

    // The viewer with the record loop of pirax-host, until it asks for acquisition.
    void Start(double secondsShown = 60, bool closeAtEnd = false) {
        ASSERT_TRUE(view.HostMem().Block);
        ViewSettings s;
        s.SecondsShown = secondsShown;
        s.Title = "tools_view";
        s.CloseAtEnd = closeAtEnd;
        host::Options o;
        o.map = view.Map();
        o.mutex = view.Mutex();
        ASSERT_TRUE(view.Start(s, [this, o](LiveFeed& feed) {
            host::RecordSettings rs;
            rs.csv = csv.string();
            rs.feed = &feed;
            rs.statusLine = false;
            return host::Record(o, view.HostMem(), rs);
        })) << "no window";
        ASSERT_TRUE(PumpUntil([&] { return Driver().GetMode(0) == 2; }))
            << "the viewer did not ask for acquisition";
    }

    template <class F>
    bool PumpUntil(F cond, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return view.PumpUntil(cond, timeout);
    }
    void PumpFor(std::chrono::milliseconds span) {
        view.PumpUntil([] { return false; }, span);
    }

    // Puts values as the driver does, never more than the ring holds.
    void Put(double v) {
        while (Driver().PutSample(0, v) >= kRingSize)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<double> CsvValues() {
        host::Recording rec;
        std::string error;
        EXPECT_TRUE(host::ReadCsv(csv.string(), rec, error)) << error;
        return rec.Value;
    }
    std::vector<double> DrawnValues() {
        std::vector<double> out;
        for (const trace::Point& p : view.Drawn()) out.push_back(p.Value);
        return out;
    }
};

}  // namespace viewtest
