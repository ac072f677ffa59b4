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

#include "exchange/SMem.h"
#include "host/Feed.h"
#include "host/Host.h"
#include "host/Trace.h"
#include "host/View.h"
#include "host/ViewState.h"
#include "support/Names.h"

namespace viewtest {

using testsupport::TestNames;

// A window's frame on the screen, in pixels.
struct Rect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// A toolkit's view window, with its taking loop, as the tests drive it.
class ViewDriver {
  public:
    virtual ~ViewDriver() = default;

    // The driver ends: nothing but the host holds the block any more (the driver's `hand` in it
    // goes too, where a handle is what tells).
    virtual void DriverEnds(std::unique_ptr<TSharedMem>& hand) = 0;

    // Makes the viewer on `mem` (the window and its taking loop) and shows the window; false
    // when the window could not be made.
    virtual bool Start(TSharedMem& mem, const ViewSettings& settings,
                       std::function<int(LiveFeed&)> take) = 0;
    // Stops the taking loop and returns its result; Reset() ends the viewer.
    virtual int Stop() = 0;
    virtual void Reset() = 0;

    // Serves the window's events until cond holds or the time is up.
    bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            Serve();
            if (cond()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    virtual ViewStatus Status() = 0;
    // The status line from the present figures, and as the window shows it.
    virtual std::string StatusText() = 0;
    virtual std::string Shown() = 0;

    // The plot: paints it now, what its last paint drew, its paints, its pixel columns, the
    // view state's columns, and how many of its pixels are of the held shade.
    virtual void Repaint() = 0;
    virtual std::vector<trace::Point> Drawn() = 0;
    virtual int Paints() = 0;
    virtual int Columns() = 0;
    virtual const trace::Columns& Data() = 0;
    virtual int ShadedPixels() = 0;

    // The buttons' texts in their order; a button found by its text (false when not exactly one
    // has it) pressed, and whether it is shown and enabled.
    std::vector<std::string> Buttons() {
        std::vector<std::string> out;
        for (int i = 0; i < ButtonCount(); ++i) out.push_back(ButtonText(i));
        return out;
    }
    bool Press(const std::string& text) {
        const int i = Find(text);
        if (i >= 0) Click(i);
        return i >= 0;
    }
    bool ButtonVisible(const std::string& text) {
        const int i = Find(text);
        return i >= 0 && ButtonShown(i);
    }
    bool ButtonEnabled(const std::string& text) {
        const int i = Find(text);
        return i >= 0 && ButtonOn(i);
    }

    // The window: shown; closed for good (nothing of it left to show); closed as by its close
    // box; made wider; its frame.
    virtual bool Visible() = 0;
    virtual bool Gone() = 0;
    virtual void CloseBox() = 0;
    virtual void Widen(int pixels) = 0;
    virtual Rect Frame() = 0;

  protected:
    // Serves the events waiting.
    virtual void Serve() = 0;
    // The window's push buttons by their place in it.
    virtual int ButtonCount() = 0;
    virtual std::string ButtonText(int i) = 0;
    virtual void Click(int i) = 0;
    virtual bool ButtonShown(int i) = 0;
    virtual bool ButtonOn(int i) = 0;

  private:
    // The one button with this text; -1 when none or more have it.
    int Find(const std::string& text) {
        int found = -1;
        for (int i = 0; i < ButtonCount(); ++i) {
            if (ButtonText(i) != text) continue;
            if (found >= 0) return -1;
            found = i;
        }
        return found;
    }
};

// What both toolkits' viewers (BasicViewer<W>) answer alike.
template <class V>
class BasicViewDriver : public ViewDriver {
  public:
    bool Start(TSharedMem& mem, const ViewSettings& settings,
               std::function<int(LiveFeed&)> take) override {
        viewer_ = std::make_unique<V>(mem, settings, std::move(take));
        return Show();
    }
    int Stop() override { return viewer_->Stop(); }
    void Reset() override { viewer_.reset(); }
    ViewStatus Status() override { return Window().Status(); }
    std::vector<trace::Point> Drawn() override { return Window().Plot().Drawn(); }
    int Paints() override { return Window().Plot().Paints(); }
    int Columns() override { return Window().Plot().Columns(); }
    const trace::Columns& Data() override { return Window().Plot().Data(); }

  protected:
    // Shows the window just made; false when it could not be made.
    virtual bool Show() = 0;
    auto& Window() { return viewer_->Window(); }

  private:
    std::unique_ptr<V> viewer_;
};

// The driver of this build's toolkit, for the block under `names`, which the test's hand has made;
// a process of its own holds it as the driver's life (a host notices only other processes leave).
std::unique_ptr<ViewDriver> MakeViewDriver(const TestNames& names);

// The view tests' fixture: the viewer started as `pirax-host view --csv` runs it.
class ViewTest : public ::testing::Test {
  protected:
    TestNames names;
    // The test's hand first, as the driver's: the block is made before any other process joins.
    std::unique_ptr<TSharedMem> driver = std::make_unique<TSharedMem>(names.Names());
    std::unique_ptr<ViewDriver> view = MakeViewDriver(names);
    std::unique_ptr<TSharedMem> hostMem =
        std::make_unique<TSharedMem>(names.Names(), TSharedMem::OpenExisting{});
    std::filesystem::path csv;

    ViewTest() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        csv = std::filesystem::path(::testing::TempDir()) /
              ("tools_view_" + names.Map() + "_" + info->name() + ".csv");
    }
    ~ViewTest() override {
        view->Reset();
        std::error_code ec;
        std::filesystem::remove(csv, ec);
    }
    TSharedMem& Driver() { return *driver; }
    void DriverEnds() { view->DriverEnds(driver); }

    // The viewer with the record loop of pirax-host, until it asks for acquisition.
    void Start(double secondsShown = 60, bool closeAtEnd = false) {
        ASSERT_TRUE(hostMem->Block);
        ViewSettings s;
        s.SecondsShown = secondsShown;
        s.Title = "tools_view";
        s.CloseAtEnd = closeAtEnd;
        host::Options o;
        o.map = names.Map();
        o.mutex = names.Mutex();
        ASSERT_TRUE(view->Start(*hostMem, s, [this, o](LiveFeed& feed) {
            host::RecordSettings rs;
            rs.csv = csv.string();
            rs.feed = &feed;
            rs.statusLine = false;
            return host::Record(o, *hostMem, rs);
        })) << "no window";
        ASSERT_TRUE(PumpUntil([&] { return Driver().GetMode(0) == 2; }))
            << "the viewer did not ask for acquisition";
    }

    template <class F>
    bool PumpUntil(F cond, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return view->PumpUntil(cond, timeout);
    }
    void PumpFor(std::chrono::milliseconds span) {
        view->PumpUntil([] { return false; }, span);
    }

    // Puts values as the driver does, never more than the ring holds.
    void Put(double v) {
        while (Driver().PutSample(0, v) >= kRingSize)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Waits, without serving the window, until the taking loop has taken every value put.
    bool AllTaken(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (Driver().GetCount(0) != 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::vector<double> CsvValues() {
        host::Recording rec;
        std::string error;
        EXPECT_TRUE(host::ReadCsv(csv.string(), rec, error)) << error;
        return rec.Value;
    }
    std::vector<double> DrawnValues() {
        std::vector<double> out;
        for (const trace::Point& p : view->Drawn()) out.push_back(p.Value);
        return out;
    }
};

}  // namespace viewtest
