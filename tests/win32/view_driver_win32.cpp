// The view tests' driver for the Win32 window (under Wine). The driver's life is that of
// pirax-named-peer holding the block: a host notices only other processes leaving.
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "gui/ViewDriver.h"
#include "host/Chart.h"
#include "host/win32/WinView.h"
#include "support/Child.h"

namespace {

// The buffer takes 511 characters and the closing NUL, so a longer text comes back cut. When
// nothing is read, n is 0 and the result is an empty string.
std::string TextOf(HWND w) {
    wchar_t text[512] = {};
    const int n = GetWindowTextW(w, text, 512);
    return std::string(text, text + n);  // the texts here are ASCII
}

// The window's push buttons, in their order.
std::vector<HWND> ButtonsOf(HWND parent) {
    std::vector<HWND> out;
    // The lambda captures nothing, since the API wants a plain function; the vector travels
    // through the LPARAM. The call returns after the last child, so the pointer to the local stays
    // valid throughout.
    EnumChildWindows(
        parent,
        [](HWND w, LPARAM list) -> BOOL {
            wchar_t cls[32] = {};
            GetClassNameW(w, cls, 32);
            if (lstrcmpiW(cls, L"Button") == 0)
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(w);
            // TRUE keeps the enumeration going; FALSE would end it at the first child.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

}  // namespace

namespace viewtest {
namespace {

using namespace std::chrono_literals;

class WinViewDriver : public BasicViewDriver<winhost::Viewer> {
  public:
    // Waits until the peer reports the block as made, so that a test does not look for it too
    // early.
    explicit WinViewDriver(const TestNames& names)
        : owner_({testsupport::ProgramPath("pirax-named-peer"), "make", names.Map(), "600000"}) {
        EXPECT_EQ(owner_.ReadLine(10s), "made");
    }
    // Reset runs here, before the member owner_ is destroyed, so the view goes first and the
    // peer's handle after it.
    ~WinViewDriver() override { Reset(); }

    void DriverEnds(std::unique_ptr<TSharedMem>& hand) override {
        // The process must be gone before the test lets go of its own hold on the block.
        owner_.Kill();
        EXPECT_TRUE(owner_.WaitExit(10s));
        hand.reset();
    }

    std::string StatusText() override { return Window().StatusText(); }
    std::string Shown() override { return TextOf(Window().StatusLine()); }

    void Repaint() override {
        RedrawWindow(Window().Plot().Hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    }
    int ShadedPixels() override {
        Repaint();
        // GDI may batch its drawing; the flush completes it before the pixels are read straight
        // from memory.
        GdiFlush();
        const winhost::Dib& picture = Window().Plot().Picture();
        int shaded = 0;
        // The mask drops the top byte, which is no part of the colour: 0xFF102030 and 0x00102030
        // compare alike.
        for (int i = 0; i < picture.Width() * picture.Height(); ++i)
            if ((picture.Pixels()[i] & 0xFFFFFF) == chart::kHeldShade) ++shaded;
        return shaded;
    }

    bool Visible() override { return Window().Visible(); }
    // The window is destroyed once closed.
    bool Gone() override { return Window().Hwnd() == nullptr; }
    // SendMessageW returns once the window has handled the message, so a test can ask Gone() right
    // after it.
    void CloseBox() override { SendMessageW(Window().Hwnd(), WM_CLOSE, 0, 0); }
    void Widen(int pixels) override {
        const Rect r = Frame();
        SetWindowPos(Window().Hwnd(), nullptr, 0, 0, r.Right - r.Left + pixels, r.Bottom - r.Top,
                     SWP_NOMOVE | SWP_NOZORDER);
    }
    Rect Frame() override {
        RECT r{};
        GetWindowRect(Window().Hwnd(), &r);
        return {r.left, r.top, r.right, r.bottom};
    }

  protected:
    bool Show() override {
        if (!Window().Hwnd()) return false;
        Window().Show();
        return true;
    }
    void Serve() override {
        // Empties this thread's queue and returns; unlike a GetMessage loop it does not wait for
        // more.
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }

    // The list is built anew for each call, so no handle is kept between calls; at() throws on an
    // index past the end.
    HWND Button(int i) { return ButtonsOf(Window().Hwnd()).at(size_t(i)); }
    int ButtonCount() override { return int(ButtonsOf(Window().Hwnd()).size()); }
    std::string ButtonText(int i) override { return TextOf(Button(i)); }
    void Click(int i) override { SendMessageW(Button(i), BM_CLICK, 0, 0); }
    bool ButtonShown(int i) override { return IsWindowVisible(Button(i)); }
    bool ButtonOn(int i) override { return IsWindowEnabled(Button(i)); }

  private:
    testsupport::Child owner_;  // holds the block: the driver's life
};

}  // namespace

std::unique_ptr<ViewDriver> MakeViewDriver(const TestNames& names) {
    return std::make_unique<WinViewDriver>(names);
}

}  // namespace viewtest
