#pragma once
// The viewer's window: it draws the last seconds of channel 0 while the taking loop runs on a
// thread of its own. Qt Widgets, Linux only.
#include <QHash>
#include <QPointF>
#include <QStaticText>
#include <QString>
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
    double HeldFor = 0;    // seconds the last value has been held; 0 when it is not held
    uint64_t Repeats = 0;  // values equal to the one before
    uint64_t OthersTook = 0;
    int32_t Inputs = 0;
    bool InputsKnown = false;
    bool Ended = false;
    bool DriverGone = false;
    std::string Why;
};

// The scrolling plot: value against time over the last seconds, drawn from the columns of
// trace::Columns (at most four points a pixel column), held stretches shaded.
class ViewPlot : public QWidget {
  public:
    explicit ViewPlot(double secondsShown, QWidget* parent = nullptr);
    void Add(const FeedValue& v) { columns_.Add(v.Time, v.Value, v.Flag); }
    // Ends the window at `now` and asks for a repaint.
    void ShowUpTo(double now);
    // Pixel columns of the plot area at the present size.
    int Columns() const;
    const trace::Columns& Data() const { return columns_; }
    // What the last paint drew, and how many paints there were.
    const std::vector<trace::Point>& Drawn() const { return drawn_; }
    int Paints() const { return paints_; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    QRectF Area() const;
    trace::Columns columns_;
    const double seconds_;
    std::vector<trace::Point> drawn_;
    std::vector<QPointF> polyline_;
    QHash<QString, QStaticText> labels_;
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
    // A button's mode byte, unless a board command still waits there (one mailbox).
    void Write(uint8_t code);
    TSharedMem& mem_;
    LiveFeed& feed_;
    ViewSettings settings_;
    std::function<void()> onClose_;
    ViewPlot* plot_;
    QLabel* statusLabel_;
    std::vector<QPushButton*> buttons_;
    QTimer* timer_;
    FeedBatch batch_;
    std::deque<double> lastSecond_;  // times of the values of the last second
    bool any_ = false;
    FeedValue last_{};
    double runStart_ = 0;  // time of the first value equal to the last
    QString note_;         // a word about a button, for a few seconds
    double noteUntil_ = 0;
    double nextStatus_ = 0;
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
