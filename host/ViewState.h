#pragma once
// The live view without a toolkit: each frame moves what the taking loop took into the plot's
// columns and works out the status line; the buttons and the mode bytes they write; the taking
// loop's thread. The Qt window and the Win32 window show what it holds and draw its columns
// with Chart.h.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/Feed.h"
#include "host/Trace.h"
#include "host/View.h"

class TSharedMem;

// The figures of the status line.
struct ViewStatus {
    double Rate = 0;        // values taken within the last second
    uint64_t Taken = 0;     // values in all
    int32_t Fill = 0;       // ring fill seen when the last take began
    double SinceLast = -1;  // seconds since the last value; negative before the first
    double LastValue = 0;
    double HeldFor = 0;    // seconds the last value has been held; 0 when it is not held
    uint64_t Repeats = 0;  // values equal to the one before
    uint64_t OthersTook = 0;
    int32_t Inputs = 0;
    bool InputsKnown = false;
    bool Ended = false;
    bool DriverGone = false;
    std::string Why;
};

// A button of the view: stop, acquire, then the sixteen board letters, each writing its mode
// byte into channel 0.
struct ModeButton {
    std::string Text;
    uint8_t Code;
    std::string Tip;
};
const std::vector<ModeButton>& ModeButtons();

class ViewState {
  public:
    ViewState(LiveFeed& feed, double secondsShown);

    // What one frame brought.
    struct Step {
        bool Fresh = false;      // values came: the plot has scrolled to the present
        bool JustEnded = false;  // the taking loop ended since the last frame
        bool StatusDue = false;  // time to show the status line again (a few times a second)
    };
    // Fetches what the loop took into the columns and the figures.
    Step Frame();

    // The plot's width in pixel columns (its area's width); what is there is kept.
    void SetColumns(int columns) { columns_.SetLayout(columns, seconds_); }
    const trace::Columns& Columns() const { return columns_; }
    const ViewStatus& Status() const { return status_; }
    std::string StatusText() const;

    // A button's mode byte, unless a board command still waits there (the byte is one
    // mailbox: a letter not yet taken would be lost under the next code); then the status line
    // says so for a few seconds.
    void Press(TSharedMem& mem, uint8_t code);

  private:
    LiveFeed& feed_;
    const double seconds_;
    trace::Columns columns_;
    FeedBatch batch_;
    std::deque<double> lastSecond_;  // times of the values of the last second
    bool any_ = false;
    FeedValue last_{};
    double runStart_ = 0;  // time of the first value equal to the last
    std::string note_;     // a word about a button, for a few seconds
    double noteUntil_ = 0;
    double nextStatus_ = 0;
    ViewStatus status_;
};

// The taking loop on a thread of its own, with the feed a window reads. Start it once the
// window exists; `closeWindow` (called from any thread) asks the window to close once the loop
// has ended and the program is asked to end (Ctrl-C, console close, logoff).
class TakingLoop {
  public:
    TakingLoop() = default;
    ~TakingLoop();
    TakingLoop(const TakingLoop&) = delete;
    TakingLoop& operator=(const TakingLoop&) = delete;

    LiveFeed& Feed() { return feed_; }
    void Start(std::function<int(LiveFeed&)> take, std::function<void()> closeWindow);
    // Asks the loop to stop, waits for it and returns its result (again on later calls).
    int Stop();

  private:
    LiveFeed feed_;
    std::thread thread_;
    int result_ = 0;
};

// A toolkit's view window and its taking loop: `take` runs on a thread of its own with the feed
// the window reads, and gets the request to stop when the window is closed. The window W is made
// from (mem, feed, settings, onClose), tells whether it could be made (Made()), and asks itself
// to close from any thread (RequestClose()).
template <class W>
class BasicViewer {
  public:
    BasicViewer(TSharedMem& mem, const ViewSettings& settings, std::function<int(LiveFeed&)> take) {
        window_ = std::make_unique<W>(mem, loop_.Feed(), settings, [this] { Stop(); });
        if (!window_->Made()) return;  // no window: the loop does not run
        W* window = window_.get();
        loop_.Start(std::move(take), [window] { window->RequestClose(); });
    }
    BasicViewer(const BasicViewer&) = delete;
    BasicViewer& operator=(const BasicViewer&) = delete;

    W& Window() { return *window_; }
    // Asks the loop to stop, waits for it and returns its result (again on later calls).
    int Stop() { return loop_.Stop(); }

  private:
    std::unique_ptr<W> window_;
    TakingLoop loop_;  // ends first: the window outlives the loop that feeds it
};
