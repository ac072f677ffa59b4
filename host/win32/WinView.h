#pragma once
// The viewer's window on Windows: plain Win32 controls, the plot painted with GDI from the
// shared view state (ViewState.h, Chart.h), while the taking loop runs on a thread of its own.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/Chart.h"
#include "host/View.h"
#include "host/ViewState.h"
#include "host/win32/Gdi.h"

class TSharedMem;

namespace winhost {

// The scrolling plot: a child window painted from a bitmap of its size, only when asked.
class ViewPlot {
  public:
    ViewPlot(HWND parent, const ViewState& state, HFONT font, const LOGFONTW& face);
    ~ViewPlot();
    ViewPlot(const ViewPlot&) = delete;
    ViewPlot& operator=(const ViewPlot&) = delete;

    HWND Hwnd() const { return hwnd_; }
    // Pixel columns of the plot area at the present size.
    int Columns() const;
    // Asks for a repaint, drawn when the window's messages are served.
    void Invalidate();
    // What the last paint drew, how many paints there were, and its picture.
    const std::vector<trace::Point>& Drawn() const { return buffers_.Drawn; }
    int Paints() const { return paints_; }
    const Dib& Picture() const { return dib_; }
    const trace::Columns& Data() const { return state_.Columns(); }
    // The labels' font, measured in `parent`'s device context.
    void SetFont(HWND parent, HFONT font, const LOGFONTW& face);

  private:
    static LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
    void Paint();
    HWND hwnd_ = nullptr;
    const ViewState& state_;
    std::wstring face_;
    int pixels_;
    double labelWidth_ = 0, lineHeight_ = 0;
    Dib dib_;
    chart::LiveBuffers buffers_;
    int paints_ = 0;
};

class ViewWindow {
  public:
    ViewWindow(TSharedMem& mem, LiveFeed& feed, const ViewSettings& settings,
               std::function<void()> onClose);
    ~ViewWindow();
    ViewWindow(const ViewWindow&) = delete;
    ViewWindow& operator=(const ViewWindow&) = delete;

    // Null when the window could not be made.
    HWND Hwnd() const { return hwnd_; }
    // Places it beside the driver's window and shows it.
    void Show();
    // Shown and not closed.
    bool Visible() const { return hwnd_ && IsWindowVisible(hwnd_); }
    ViewStatus Status() const { return state_.Status(); }
    // The status line's text from the present figures, and the control that shows it.
    std::string StatusText() const { return state_.StatusText(); }
    HWND StatusLine() const { return status_; }
    ViewPlot& Plot() { return *plot_; }
    // The button that writes `code`; null for other codes.
    HWND Button(uint8_t code) const;
    // One frame: fetch what the loop took, update the figures and ask for a repaint.
    void Frame();
    // As the close box: the loop is stopped, the window goes.
    void Close();
    // For the taking loop's thread (BasicViewer).
    bool Made() const { return made_ != nullptr; }
    void RequestClose() const { PostMessageW(made_, WM_CLOSE, 0, 0); }

  private:
    static LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
    void Layout();
    // A letter button's width: roomy ("WW") or at its narrowest ("W").
    int LetterWidth(bool roomy) const;
    // The window's smallest size: the plot's, and every button in one row.
    SIZE Smallest() const;
    // Design pixels (96 DPI) at the window's DPI.
    int Scale(int px) const { return MulDiv(px, int(dpi_), 96); }
    // The window's size for the wanted client size at this DPI.
    SIZE WantedFrame() const;
    void MeasureFont();
    void SetIcons();
    void ApplyDpi(unsigned dpi, const RECT& suggested);
    TSharedMem& mem_;
    ViewSettings settings_;
    std::function<void()> onClose_;
    ViewState state_;
    HWND hwnd_ = nullptr, status_ = nullptr, tips_ = nullptr;
    HWND made_ = nullptr;  // the window as made, for other threads: a message to it once it is
                           // gone goes nowhere
    HFONT font_ = nullptr;
    LOGFONTW face_{};
    int lineHeight_ = 16;
    unsigned dpi_ = 96;
    HICON bigIcon_ = nullptr, smallIcon_ = nullptr;
    std::unique_ptr<ViewPlot> plot_;
    std::vector<HWND> buttons_;
    std::string shownText_;
    bool closing_ = false;
};

using Viewer = BasicViewer<ViewWindow>;

// The font of message boxes and dialogs: Segoe UI on Windows, Tahoma under Wine; at the
// system's DPI, or at the one given.
LOGFONTW MessageFont();
LOGFONTW MessageFont(unsigned dpi);
// A window's DPI: its monitor's for a per-monitor aware program, else the system's.
unsigned DpiOf(HWND w);

}  // namespace winhost
