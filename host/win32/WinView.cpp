/*
 * Shows a running recording in a window with a status text, a plot and a row of mode buttons.
 * RunViewer creates the viewer, shows its window and pumps messages until that window is
 * destroyed. A timer drives ViewWindow::Frame, which asks the ViewState what is new and
 * invalidates the plot; ViewPlot then paints from the same state. Both window procedures find
 * their object through GWLP_USERDATA, which is set at WM_NCCREATE and cleared when the object
 * goes, so later messages get default handling. Close ends the recording through onClose_ before
 * it destroys the window.
 */
#include "host/win32/WinView.h"

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "exchange/SMem.h"
#include "host/win32/Place.h"
#include "platform/win32/Dpi.h"

namespace winhost {
namespace {

constexpr wchar_t kWindowClass[] = L"PiraxHostView";
constexpr int kIconId = 1;  // the programs' icon resource
constexpr wchar_t kPlotClass[] = L"PiraxHostPlot";
constexpr UINT kFrameMs = 33;  // about 30 frames per second, whatever the rate of values
constexpr UINT_PTR kFrameTimer = 1;
// Button ids lie above those of the status text and the plot. Stop has code 1 and so id 101;
// WM_COMMAND subtracts the base to get the code back.
constexpr int kStatusId = 1, kPlotId = 2, kButtonIdBase = 100;  // buttons: + the mode code
constexpr int kMargin = 8, kSpacing = 4;
constexpr SIZE kClientWanted{900, 480}, kPlotSmallest{400, 240};

void RegisterWindowClass(const wchar_t* name, WNDPROC proc, HBRUSH background) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // The program's own icon (resource 1, the driver's); a program without one shows the
    // system's.
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(kIconId));
    if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
    wc.hbrBackground = background;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

int TextWidth(HWND w, HFONT font, const std::wstring& text) {
    HDC dc = GetDC(w);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
    // The old font goes back before the DC is released, so the caller's font is not left selected
    // when it is deleted.
    SelectObject(dc, old);
    ReleaseDC(w, dc);
    return size.cx;
}

// The object behind a window, set when it is created.
template <class T>
T* Self(HWND w, UINT msg, LPARAM lp) {
    // WM_NCCREATE carries the pointer given to CreateWindowExW. Messages that arrive earlier, such
    // as a top-level window's first WM_GETMINMAXINFO, find null, and the window procedures pass
    // them to DefWindowProcW.
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        return self;
    }
    return reinterpret_cast<T*>(GetWindowLongPtrW(w, GWLP_USERDATA));
}

}  // namespace

LOGFONTW MessageFont() {
    NONCLIENTMETRICSW m{};
    m.cbSize = sizeof m;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) return m.lfMessageFont;
    LOGFONTW lf{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    return lf;
}

LOGFONTW MessageFont(unsigned dpi) {
    // Looked up once at run time, because older Windows versions do not have this function; the
    // pointer is then null and the scaling below is used.
    static const auto forDpi = platform::User32Call<BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT)>(
        "SystemParametersInfoForDpi");
    NONCLIENTMETRICSW m{};
    m.cbSize = sizeof m;
    if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0, dpi)) return m.lfMessageFont;
    // The system's font is made for the system's DPI.
    LOGFONTW lf = MessageFont();
    // With a system DPI of 96, a height of -12 becomes -18 at 144. The sign stays, so it still
    // means the character height.
    lf.lfHeight = MulDiv(lf.lfHeight, int(dpi), int(platform::SystemDpi()));
    return lf;
}

unsigned DpiOf(HWND w) {
    return platform::WindowDpi(w);
}

ViewPlot::ViewPlot(HWND parent, const ViewState& state, HFONT font, const LOGFONTW& face)
    : state_(state) {
    // Measures on the parent's DC, so the plot's own window need not exist yet.
    SetFont(parent, font, face);
    // The plot paints every pixel itself: no background to erase.
    static const bool registered = (RegisterWindowClass(kPlotClass, &Proc, nullptr), true);
    (void)registered;
    // The size of 10 x 10 is a placeholder until ViewWindow::Layout moves the plot into place.
    hwnd_ =
        CreateWindowExW(0, kPlotClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent,
                        reinterpret_cast<HMENU>(INT_PTR(kPlotId)), GetModuleHandleW(nullptr), this);
}

void ViewPlot::SetFont(HWND parent, HFONT font, const LOGFONTW& face) {
    face_ = face.lfFaceName;
    HDC dc = GetDC(parent);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // The height without internal leading is what GdiCanvas::Font asks for through a negative
    // lfHeight. A tmHeight of 15 with 3 of internal leading gives 12.
    pixels_ = tm.tmHeight - tm.tmInternalLeading;
    SelectObject(dc, old);
    {
        // The block ends the canvas before ReleaseDC, since its destructor still selects objects
        // into the DC.
        GdiCanvas c(dc, face_.c_str(), pixels_);
        labelWidth_ = c.TextWidth(chart::kWidestLabel, {});
        lineHeight_ = c.LineHeight({});
    }
    ReleaseDC(parent, dc);
}

ViewPlot::~ViewPlot() {
    // The window may already be gone with its parent. If it is still there, clearing the pointer
    // sends its later messages to DefWindowProcW instead of a dead object.
    if (hwnd_ && IsWindow(hwnd_)) SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
}

int ViewPlot::Columns() const {
    RECT r{};
    GetClientRect(hwnd_, &r);
    // One column for each pixel of the plot area's width, and at least 1 when the labels leave no
    // room.
    return std::max(1, int(chart::LiveArea(r.right, r.bottom, labelWidth_, lineHeight_).Width));
}

void ViewPlot::Invalidate() {
    InvalidateRect(hwnd_, nullptr, FALSE);
}

LRESULT CALLBACK ViewPlot::Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = Self<ViewPlot>(w, msg, lp);
    if (!self) return DefWindowProcW(w, msg, wp, lp);
    switch (msg) {
        case WM_NCCREATE:
            self->hwnd_ = w;
            break;
        case WM_ERASEBKGND:
            // Reports the background as erased, so no blank area flashes up before the paint.
            return 1;
        case WM_PAINT:
            self->Paint();
            return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

void ViewPlot::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    RECT r{};
    GetClientRect(hwnd_, &r);
    // Drawn off screen and copied in one go, so no half-drawn picture shows. Without a bitmap the
    // paint is skipped, but EndPaint still runs; otherwise the area would stay invalid and
    // WM_PAINT would keep coming.
    if (dib_.Resize(r.right, r.bottom)) {
        ++paints_;
        {
            // The canvas lives only in this block, so its clip and its objects are out of the DC
            // before the copy.
            GdiCanvas c(dib_.Dc(), face_.c_str(), pixels_);
            chart::DrawLive(c, r.right, r.bottom, state_.Columns(), buffers_);
        }
        BitBlt(dc, 0, 0, r.right, r.bottom, dib_.Dc(), 0, 0, SRCCOPY);
    }
    EndPaint(hwnd_, &ps);
}

ViewWindow::ViewWindow(TSharedMem& mem, LiveFeed& feed, const ViewSettings& settings,
                       std::function<void()> onClose)
    : mem_(mem),
      settings_(settings),
      onClose_(std::move(onClose)),
      state_(feed, settings.SecondsShown) {
    // Runs once per process, however many windows are made; the class stays registered.
    static const bool registered = [] {
        RegisterWindowClass(kWindowClass, &Proc, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
        INITCOMMONCONTROLSEX cc{sizeof cc, ICC_WIN95_CLASSES};
        InitCommonControlsEx(&cc);
        return true;
    }();
    (void)registered;
    // There is no window to ask yet, so the first size rests on what DpiOf gives for null. The
    // window's own DPI replaces it once the window exists.
    dpi_ = DpiOf(nullptr);
    const SIZE frame = WantedFrame();
    hwnd_ = CreateWindowExW(0, kWindowClass, Widen(settings_.Title).c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                            frame.cx, frame.cy, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    // RunViewer finds the null handle and returns an empty result.
    if (!hwnd_) return;
    // hwnd_ becomes null at WM_NCDESTROY; made_ is not cleared there.
    made_ = hwnd_;
    // Its monitor's DPI, as the driver's window has it; fonts and sizes follow it.
    dpi_ = DpiOf(hwnd_);
    face_ = MessageFont(dpi_);
    font_ = CreateFontIndirectW(&face_);
    SetIcons();
    HINSTANCE inst = GetModuleHandleW(nullptr);
    // The controls only borrow font_, so it has to exist for as long as they do.
    auto child = [&](const wchar_t* cls, const std::wstring& text, DWORD style, int id) {
        HWND c = CreateWindowExW(0, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10,
                                 hwnd_, reinterpret_cast<HMENU>(INT_PTR(id)), inst, nullptr);
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        return c;
    };
    status_ = child(L"STATIC", L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX, kStatusId);
    plot_ = std::make_unique<ViewPlot>(hwnd_, state_, font_, face_);
    tips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0,
                            0, 0, hwnd_, nullptr, inst, nullptr);
    for (const ModeButton& b : ModeButtons()) {
        HWND button =
            child(L"BUTTON", Widen(b.Text), BS_PUSHBUTTON | WS_TABSTOP, kButtonIdBase + b.Code);
        // Kept in the order of ModeButtons(): Layout and Button match handles with codes by index.
        buttons_.push_back(button);
        std::wstring tip = Widen(b.Tip);
        TOOLINFOW ti{};
        ti.cbSize = TTTOOLINFOW_V2_SIZE;  // also for the common controls before version 6
        // uId is a window handle here, and the tooltip control watches that button's mouse
        // messages itself, so nothing has to be relayed to it.
        ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        ti.hwnd = hwnd_;
        ti.uId = reinterpret_cast<UINT_PTR>(button);
        ti.lpszText = tip.data();
        if (tips_) SendMessageW(tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    }
    // Layout needs lineHeight_ from this call. The timer starts only once the parts that Frame
    // uses exist, and the direct call of Frame saves waiting for the first tick.
    MeasureFont();
    Layout();
    SetTimer(hwnd_, kFrameTimer, kFrameMs, nullptr);
    Frame();
}

SIZE ViewWindow::WantedFrame() const {
    RECT r{0, 0, Scale(kClientWanted.cx), Scale(kClientWanted.cy)};
    // Windows are created and placed by their outer size, so the borders and the caption are added
    // to the wanted client size. FALSE stands for no menu.
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
    return {r.right - r.left, r.bottom - r.top};
}

void ViewWindow::MeasureFont() {
    HDC dc = GetDC(hwnd_);
    HGDIOBJ old = SelectObject(dc, font_);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    lineHeight_ = tm.tmHeight + tm.tmExternalLeading;
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
}

void ViewWindow::SetIcons() {
    // The program's icon at the sizes of this DPI; a program without one (a test) keeps the
    // class's.
    HINSTANCE inst = GetModuleHandleW(nullptr);
    for (auto [which, size, slot] :
         {std::tuple{ICON_BIG, 32, &bigIcon_}, std::tuple{ICON_SMALL, 16, &smallIcon_}}) {
        HICON icon = static_cast<HICON>(
            LoadImageW(inst, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, Scale(size), Scale(size), 0));
        if (!icon) continue;
        // The window gets the new icon before the old one is destroyed, so it never refers to a
        // dead handle. Icons loaded without LR_SHARED belong to this object, which has to destroy
        // them.
        SendMessageW(hwnd_, WM_SETICON, WPARAM(which), reinterpret_cast<LPARAM>(icon));
        if (*slot) DestroyIcon(*slot);
        *slot = icon;
    }
}

void ViewWindow::ApplyDpi(unsigned dpi, const RECT& suggested) {
    dpi_ = dpi;
    // The old font is deleted only after the buttons, the status text and the plot have the new
    // one, because the controls use the handle they were given.
    HFONT old = font_;
    face_ = MessageFont(dpi_);
    font_ = CreateFontIndirectW(&face_);
    for (HWND c : buttons_) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    SendMessageW(status_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    if (plot_) plot_->SetFont(hwnd_, font_, face_);
    if (old) DeleteObject(old);
    MeasureFont();
    SetIcons();
    SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // Called directly as well, because SetWindowPos brings a WM_SIZE only when the size changes,
    // while the new font needs a new layout in either case.
    Layout();
    InvalidateRect(hwnd_, nullptr, TRUE);
}

ViewWindow::~ViewWindow() {
    if (hwnd_ && IsWindow(hwnd_)) {
        // Cleared first, so that WM_DESTROY does not reach Handle, which would post a quit
        // message. DestroyWindow takes the child windows along, and only then are the font and
        // icons they used deleted.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    if (font_) DeleteObject(font_);
    for (HICON i : {bigIcon_, smallIcon_})
        if (i) DestroyIcon(i);
}

// The narrow and the roomy width are the limits between which Layout fits the letter buttons.
int ViewWindow::LetterWidth(bool roomy) const {
    return TextWidth(hwnd_, font_, roomy ? L"WW" : L"W") + Scale(roomy ? 16 : 10);
}

SIZE ViewWindow::Smallest() const {
    // The plot's smallest size, and the buttons' row with the letters at their narrowest.
    const int margin = Scale(kMargin), spacing = Scale(kSpacing);
    // Adds up the row as Layout does: text plus padding for codes below 3, the narrow width for
    // letters and a wider gap after code 2. A change in one place has to be made in the other.
    int row = 2 * margin;
    for (const ModeButton& m : ModeButtons())
        row += (m.Code >= 3 ? LetterWidth(false)
                            : TextWidth(hwnd_, font_, Widen(m.Text)) + Scale(24)) +
               (m.Code == 2 ? Scale(12) : spacing);
    RECT r{0, 0, std::max<LONG>(Scale(kPlotSmallest.cx) + 2 * margin, row),
           Scale(kPlotSmallest.cy) + 4 * lineHeight_ + 3 * margin};
    // The minimum tracking size is that of the whole window, so the frame is added here too.
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
    return {r.right - r.left, r.bottom - r.top};
}

HWND ViewWindow::Button(uint8_t code) const {
    const auto& b = ModeButtons();
    // Tests both sizes, so a window whose creation stopped early gives nullptr, as an unknown code
    // does.
    for (size_t i = 0; i < b.size() && i < buttons_.size(); ++i)
        if (b[i].Code == code) return buttons_[i];
    return nullptr;
}

void ViewWindow::Show() {
    if (!hwnd_) return;
    // Beside the driver's window rather than over its menu.
    const RECT driver = DriverWindowRect();
    const RECT place = PlaceBeside(driver, WorkAreaOf(driver), WantedFrame(), Smallest());
    SetWindowPos(hwnd_, nullptr, place.left, place.top, place.right - place.left,
                 place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // Shown without being activated, so the keyboard focus stays in the window that has it.
    ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
    UpdateWindow(hwnd_);
}

void ViewWindow::Layout() {
    if (!plot_) return;  // sized while being made
    RECT r{};
    GetClientRect(hwnd_, &r);
    const int margin = Scale(kMargin), spacing = Scale(kSpacing);
    const int width = r.right - 2 * margin;
    const int statusHeight = lineHeight_ + Scale(4), buttonHeight = lineHeight_ + Scale(10);
    MoveWindow(status_, margin, margin, width, statusHeight, TRUE);
    const int buttonTop = r.bottom - margin - buttonHeight;
    const int plotTop = margin + statusHeight + spacing;
    MoveWindow(plot_->Hwnd(), margin, plotTop, width, std::max(1, buttonTop - spacing - plotTop),
               TRUE);
    // Stop and Acquire as wide as their texts; the letters share the rest, up to their width.
    const auto& b = ModeButtons();
    std::vector<int> widths;
    int letters = 0, fixed = 0;
    for (const ModeButton& m : b) {
        // 0 marks a letter button, whose width is known only when the fixed ones are summed up.
        widths.push_back(m.Code >= 3 ? 0 : TextWidth(hwnd_, font_, Widen(m.Text)) + Scale(24));
        fixed += widths.back() + (m.Code == 2 ? Scale(12) : spacing);
        letters += m.Code >= 3;
    }
    // With a width of 884, 200 of it fixed, 16 letters and a spacing of 4: 684 / 16 is 42, less 4
    // is 38, which is then kept between the two letter widths. The inner max prevents a division
    // by zero when there are no letters.
    const int letter = std::clamp((width - fixed) / std::max(letters, 1) - spacing,
                                  LetterWidth(false), LetterWidth(true));
    int x = margin;
    for (size_t i = 0; i < buttons_.size(); ++i) {
        const int w = widths[i] ? widths[i] : letter;
        MoveWindow(buttons_[i], x, buttonTop, w, buttonHeight, TRUE);
        x += w + (b[i].Code == 2 ? Scale(12) : spacing);
    }
    // Must follow the move of the plot, because Columns reads its new client area.
    state_.SetColumns(plot_->Columns());
    plot_->Invalidate();
}

void ViewWindow::Frame() {
    const ViewState::Step step = state_.Frame();
    if (step.StatusDue) {
        const std::string text = state_.StatusText();
        // Setting an unchanged text would still repaint the control and could make it flicker.
        if (text != shownText_) {
            shownText_ = text;
            SetWindowTextW(status_, Widen(text).c_str());
        }
    }
    // A repaint only when something new came; the window's own changes repaint by themselves.
    if (step.Fresh || step.JustEnded) plot_->Invalidate();
    if (step.JustEnded) {
        KillTimer(hwnd_, kFrameTimer);
        // The buttons stay enabled only while there is a driver to take their codes.
        for (HWND b : buttons_) EnableWindow(b, !state_.Status().DriverGone);
        // The window stays open only when the driver went away and CloseAtEnd is off. closing_
        // stops a second Close when Close itself runs the last frame.
        if (!closing_ && (settings_.CloseAtEnd || !state_.Status().DriverGone)) Close();
    }
}

void ViewWindow::Close() {
    if (closing_ || !hwnd_) return;
    // Set before Frame is called below, which could otherwise lead back here.
    closing_ = true;
    KillTimer(hwnd_, kFrameTimer);
    if (onClose_) onClose_();
    Frame();  // the last values and the end, as the loop left them
    // WM_DESTROY and WM_NCDESTROY are handled before this returns, so hwnd_ is null afterwards.
    DestroyWindow(hwnd_);
}

LRESULT CALLBACK ViewWindow::Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = Self<ViewWindow>(w, msg, lp);
    // CreateWindowExW has not returned yet, but Handle passes hwnd_ on to DefWindowProcW. Without
    // this line WM_NCCREATE would go to a null handle and the creation would fail.
    if (self && msg == WM_NCCREATE) self->hwnd_ = w;
    return self ? self->Handle(msg, wp, lp) : DefWindowProcW(w, msg, wp, lp);
}

LRESULT ViewWindow::Handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_TIMER:
            if (wp == kFrameTimer) Frame();
            return 0;
        case WM_SIZE:
            Layout();
            return 0;
        case WM_DPICHANGED:
            // Another monitor, or its scale changed: fonts and sizes of the new DPI, the window
            // where Windows suggests.
            if (font_) ApplyDpi(HIWORD(wp), *reinterpret_cast<const RECT*>(lp));
            return 0;
        case WM_GETMINMAXINFO:
            // This message also comes while the window is being made, when there is no font yet to
            // measure the texts with.
            if (font_) {
                const SIZE smallest = Smallest();
                reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = {smallest.cx, smallest.cy};
            }
            return 0;
        case WM_COMMAND:
            // Only button ids lie above the base: 103 gives code 3.
            if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) > kButtonIdBase)
                state_.Press(mem_, uint8_t(LOWORD(wp) - kButtonIdBase));
            return 0;
        case WM_CLOSE:
            Close();
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // The session ends once this returns: the recording is closed first.
            if (wp) Close();
            return 0;
        case WM_DESTROY:
            // The viewer's message loop ends with its window.
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY: {
            // This is the window's last message. w keeps the handle for DefWindowProcW, while the
            // null hwnd_ tells Close and the destructor that no window is left.
            HWND w = hwnd_;
            SetWindowLongPtrW(w, GWLP_USERDATA, 0);
            hwnd_ = nullptr;
            return DefWindowProcW(w, msg, wp, lp);
        }
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace winhost

namespace {

std::optional<int> RunViewer(TSharedMem& mem, const ViewSettings& settings,
                             std::function<int(LiveFeed&)> take) {
    winhost::Viewer viewer(mem, settings, std::move(take));
    // An empty result lets main tell a window that could not be made from a recording that ran and
    // returned an error code.
    if (!viewer.Window().Hwnd()) return std::nullopt;
    viewer.Window().Show();
    MSG m;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; the comparison ends the loop on both.
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    // main returns this value as the exit code.
    return viewer.Stop();
}

}  // namespace

// A runner that is not null is how main knows that this build has a view.
const ViewRunner kViewRunner = RunViewer;
const char* const kNoViewReason = "";

// A desktop that shows windows: not a service's window station.
bool ViewerHasScreen() {
    USEROBJECTFLAGS flags{};
    // If the query itself fails, a screen is assumed; should no window be possible after all,
    // RunViewer returns an empty result.
    if (!GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags,
                                   nullptr))
        return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}
