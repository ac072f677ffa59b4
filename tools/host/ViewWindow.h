#pragma once
// The viewer's window: it draws the last seconds of channel 0 while the taking loop runs on a
// thread of its own. Qt Widgets, Linux only.
#include <QWidget>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Feed.h"
#include "View.h"

class QLabel;
class QPushButton;
class QTimer;
class TSharedMem;

// The figures of the status line.
struct ViewStatus {
    double Rate = 0;        // values taken within the last second
    uint64_t Taken = 0;     // values in all
    int32_t Fill = 0;       // ring fill seen when the last take began
    double SinceLast = -1;  // seconds since the last value; negative before the first
    double LastValue = 0;
    int32_t Inputs = 0;
    bool InputsKnown = false;
    bool Ended = false;
    bool DriverGone = false;
    std::string Why;
};

// At most `perColumn` values for each of `columns` equal slices of [lo, hi]: a slice with more
// keeps its first, lowest, highest and last value, in time order, so no peak is lost.
using ValueIt = std::deque<FeedValue>::const_iterator;
std::vector<FeedValue> ThinForColumns(ValueIt begin, ValueIt end, double lo, double hi,
                                      int columns);

// The scrolling plot: value against time over [Lo, Hi].
class ViewPlot : public QWidget {
  public:
    explicit ViewPlot(QWidget* parent = nullptr);
    void SetData(std::vector<FeedValue> values, double lo, double hi);
    // Pixel columns of the plot area at the present size.
    int Columns() const;
    // What the last paint drew, and how many paints there were.
    const std::vector<FeedValue>& Drawn() const { return drawn_; }
    int Paints() const { return paints_; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QRectF Area() const;
    std::vector<FeedValue> values_, drawn_;
    double lo_ = 0, hi_ = 10;
    int paints_ = 0;
};

class ViewWindow : public QWidget {
  public:
    ViewWindow(TSharedMem& mem, LiveFeed& feed, const ViewSettings& settings,
               std::function<void()> onClose);
    ViewStatus Status() const { return status_; }
    QString StatusText() const;
    ViewPlot& Plot() { return *plot_; }
    // One frame: fetch what the loop took, update the figures and ask for a repaint.
    void Frame();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void Place();
    TSharedMem& mem_;
    LiveFeed& feed_;
    ViewSettings settings_;
    std::function<void()> onClose_;
    ViewPlot* plot_;
    QLabel* statusLabel_;
    std::vector<QPushButton*> buttons_;
    QTimer* timer_;
    FeedBatch batch_;
    std::deque<FeedValue> history_;
    ViewStatus status_;
    bool placed_ = false;
    bool closing_ = false;
};

// The window and the taking loop: `take` runs on a thread of its own with the feed the window
// reads, and gets the request to stop when the window is closed.
class Viewer {
  public:
    Viewer(TSharedMem& mem, const ViewSettings& settings, std::function<int(LiveFeed&)> take);
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    ViewWindow& Window() { return *window_; }
    // Asks the loop to stop, waits for it and returns its result (again on later calls).
    int Stop();

  private:
    LiveFeed feed_;
    std::thread thread_;
    int result_ = 0;
    std::unique_ptr<ViewWindow> window_;
};
