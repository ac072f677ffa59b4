#pragma once
// The viewer's window: it draws the last seconds of channel 0 while the taking loop runs on a
// thread of its own. Qt Widgets, Linux only; what it shows comes from ViewState and Chart.h.
#include <QHash>
#include <QStaticText>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/Chart.h"
#include "host/View.h"
#include "host/ViewState.h"

class QLabel;
class QPushButton;
class QTimer;
class TSharedMem;

// The scrolling plot: value against time over the last seconds, drawn from the view state's
// columns (at most four points a pixel column), held stretches shaded.
class ViewPlot : public QWidget {
  public:
    explicit ViewPlot(ViewState& state, QWidget* parent = nullptr);
    // Pixel columns of the plot area at the present size.
    int Columns() const;
    const trace::Columns& Data() const { return state_.Columns(); }
    // What the last paint drew, and how many paints there were.
    const std::vector<trace::Point>& Drawn() const { return buffers_.Drawn; }
    int Paints() const { return paints_; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    ViewState& state_;
    chart::LiveBuffers buffers_;
    QHash<QString, QStaticText> labels_;
    int paints_ = 0;
};

class ViewWindow : public QWidget {
  public:
    ViewWindow(TSharedMem& mem, LiveFeed& feed, const ViewSettings& settings,
               std::function<void()> onClose);
    ViewStatus Status() const { return state_.Status(); }
    QString StatusText() const { return QString::fromStdString(state_.StatusText()); }
    ViewPlot& Plot() { return *plot_; }
    // One frame: fetch what the loop took, update the figures and ask for a repaint.
    void Frame();
    // For the taking loop's thread (BasicViewer).
    bool Made() const { return true; }
    void RequestClose();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void Place();
    TSharedMem& mem_;
    ViewSettings settings_;
    std::function<void()> onClose_;
    ViewState state_;
    ViewPlot* plot_;
    QLabel* statusLabel_;
    std::vector<QPushButton*> buttons_;
    QTimer* timer_;
    bool placed_ = false;
    bool closing_ = false;
};

using Viewer = BasicViewer<ViewWindow>;
