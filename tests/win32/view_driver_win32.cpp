// The view tests' driver for the Win32 window (under Wine). The driver's end is its handle's:
// the host notices that no other handle holds the mapping.
#include <windows.h>

#include <filesystem>
#include <thread>

#include "Chart.h"
#include "ViewDriver.h"
#include "unit/exchange_names.h"
#include "win32/WinView.h"

namespace {

using namespace std::chrono_literals;

std::string TextOf(HWND w) {
    wchar_t text[512] = {};
    const int n = GetWindowTextW(w, text, 512);
    return std::string(text, text + n);  // the texts here are ASCII
}

// The window's push buttons, in their order.
std::vector<HWND> ButtonsOf(HWND parent) {
    std::vector<HWND> out;
    EnumChildWindows(
        parent,
        [](HWND w, LPARAM list) -> BOOL {
            wchar_t cls[32] = {};
            GetClassNameW(w, cls, 32);
            if (lstrcmpiW(cls, L"Button") == 0)
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

}  // namespace

namespace viewtest {

struct ViewDriver::Toolkit {
    TestNames names;
    std::unique_ptr<TSharedMem> driver;
    std::unique_ptr<TSharedMem> hostMem;
    std::unique_ptr<winhost::Viewer> viewer;

    winhost::ViewWindow& Window() { return viewer->Window(); }
    HWND Button(const std::string& text) {
        HWND found = nullptr;
        for (HWND b : ButtonsOf(Window().Hwnd())) {
            if (TextOf(b) != text) continue;
            if (found) return nullptr;
            found = b;
        }
        return found;
    }
};

ViewDriver::ViewDriver() : tk_(std::make_unique<Toolkit>()) {
    tk_->driver = std::make_unique<TSharedMem>(tk_->names.Names());
    tk_->hostMem = std::make_unique<TSharedMem>(tk_->names.Names(), TSharedMem::OpenExisting{});
}
ViewDriver::~ViewDriver() {
    tk_->viewer.reset();
}

TSharedMem& ViewDriver::Driver() {
    return *tk_->driver;
}
TSharedMem& ViewDriver::HostMem() {
    return *tk_->hostMem;
}
const std::string& ViewDriver::Map() const {
    return tk_->names.Map();
}
const std::string& ViewDriver::Mutex() const {
    return tk_->names.Mutex();
}

void ViewDriver::DriverEnds() {
    tk_->driver.reset();
}

bool ViewDriver::Start(const ViewSettings& settings, std::function<int(LiveFeed&)> take) {
    tk_->viewer = std::make_unique<winhost::Viewer>(*tk_->hostMem, settings, std::move(take));
    if (!tk_->Window().Hwnd()) return false;
    tk_->Window().Show();
    return true;
}
int ViewDriver::Stop() {
    return tk_->viewer->Stop();
}
void ViewDriver::Reset() {
    tk_->viewer.reset();
}

bool ViewDriver::PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        if (cond()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
}

ViewStatus ViewDriver::Status() {
    return tk_->Window().Status();
}
std::string ViewDriver::StatusText() {
    return tk_->Window().StatusText();
}
std::string ViewDriver::Shown() {
    return TextOf(tk_->Window().StatusLine());
}

void ViewDriver::Repaint() {
    RedrawWindow(tk_->Window().Plot().Hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}
std::vector<trace::Point> ViewDriver::Drawn() {
    return tk_->Window().Plot().Drawn();
}
int ViewDriver::Paints() {
    return tk_->Window().Plot().Paints();
}
int ViewDriver::Columns() {
    return tk_->Window().Plot().Columns();
}
const trace::Columns& ViewDriver::Data() {
    return tk_->Window().Plot().Data();
}
int ViewDriver::ShadedPixels() {
    Repaint();
    GdiFlush();
    const winhost::Dib& picture = tk_->Window().Plot().Picture();
    int shaded = 0;
    for (int i = 0; i < picture.Width() * picture.Height(); ++i)
        if ((picture.Pixels()[i] & 0xFFFFFF) == chart::kHeldShade) ++shaded;
    return shaded;
}

std::vector<std::string> ViewDriver::Buttons() {
    std::vector<std::string> out;
    for (HWND b : ButtonsOf(tk_->Window().Hwnd())) out.push_back(TextOf(b));
    return out;
}
bool ViewDriver::Press(const std::string& text) {
    HWND b = tk_->Button(text);
    if (b) SendMessageW(b, BM_CLICK, 0, 0);
    return b;
}
bool ViewDriver::ButtonVisible(const std::string& text) {
    HWND b = tk_->Button(text);
    return b && IsWindowVisible(b);
}
bool ViewDriver::ButtonEnabled(const std::string& text) {
    HWND b = tk_->Button(text);
    return b && IsWindowEnabled(b);
}

bool ViewDriver::Visible() {
    return tk_->Window().Visible();
}
// The window is destroyed once closed.
bool ViewDriver::Gone() {
    return tk_->Window().Hwnd() == nullptr;
}
void ViewDriver::CloseBox() {
    SendMessageW(tk_->Window().Hwnd(), WM_CLOSE, 0, 0);
}
void ViewDriver::Widen(int pixels) {
    RECT r{};
    GetWindowRect(tk_->Window().Hwnd(), &r);
    SetWindowPos(tk_->Window().Hwnd(), nullptr, 0, 0, r.right - r.left + pixels, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER);
}
Rect ViewDriver::Frame() {
    RECT r{};
    GetWindowRect(tk_->Window().Hwnd(), &r);
    return {r.left, r.top, r.right, r.bottom};
}

}  // namespace viewtest
