// The Win32 window at the screen's DPI (run under Wine at 96 and at 144 DPI, each in a prefix of
// its own setting; PIRAX_EXPECT_DPI names the one the run is for): places, sizes and fonts
// scaled by DPI / 96, every control inside its panel, no two controls over each other, and no
// text wider or taller than the control that shows it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/FormDesign.h"
#include "platform/win32/Dpi.h"
#include "support/Png.h"
#include "support/Win32Form.h"

namespace {

using wintest::IniBeside;

int Scaled(int v, UINT dpi) {
    return MulDiv(v, int(dpi), 96);
}

SIZE TextSize(HWND w, const std::wstring& text) {
    HDC dc = GetDC(w);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(w, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(w, dc);
    size.cy = tm.tmHeight;
    return size;
}

RECT ClientOf(HWND w) {
    RECT r{};
    GetClientRect(w, &r);
    return r;
}

bool Inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

bool Overlap(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

// The controls that show text, with the room they have for it: a label or an edit its client
// width, a button its width less its frame, a radio button less its mark, a group box less its
// frame on both sides, the list box its selection field.
struct Shown {
    std::string name;
    HWND window;
    int room;
    int height;
};

std::vector<Shown> TextControls(TWin32MainFrm& form, UINT dpi) {
    std::vector<Shown> out;
    const int frame = Scaled(3, dpi);
    for (const TCtlDesign& row : FormDesign()) {
        HWND w = form.Window(row.Id);
        const RECT c = ClientOf(w);
        switch (row.Kind) {
            case TCtlKind::Label:
            case TCtlKind::Edit:
                out.push_back({row.Name, w, c.right, c.bottom});
                break;
            case TCtlKind::Button:
                out.push_back({row.Name, w, c.right - 2 * frame, c.bottom - 2 * frame});
                break;
            case TCtlKind::Group: {
                out.push_back({row.Name, w, c.right - 2 * Scaled(8, dpi), c.bottom});
                for (HWND r = GetWindow(w, GW_CHILD); r; r = GetWindow(r, GW_HWNDNEXT)) {
                    const RECT rc = ClientOf(r);
                    const int mark = Scaled(13, dpi) + frame;
                    out.push_back({std::string(row.Name) + " item", r, rc.right - mark, rc.bottom});
                }
                break;
            }
            case TCtlKind::Combo: {
                COMBOBOXINFO info{};
                info.cbSize = sizeof info;
                GetComboBoxInfo(w, &info);
                out.push_back({row.Name, w, info.rcItem.right - info.rcItem.left,
                               info.rcItem.bottom - info.rcItem.top});
                break;
            }
            default:
                break;
        }
    }
    return out;
}

void ExpectClientAndFonts(TWin32MainFrm& form, UINT dpi, int designWidth) {
    const RECT client = ClientOf(form.Handle());
    EXPECT_EQ(client.right, Scaled(designWidth, dpi));
    EXPECT_EQ(client.bottom, Scaled(kClientHeight, dpi));
    for (const TCtlDesign& row : FormDesign()) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(
            wintest::FontOf(form.Window(row.Id)).lfHeight,
            -MulDiv(row.Kind == TCtlKind::Memo ? kMemoFontPoints : kFormFontPoints, int(dpi), 72));
    }
}

// Edges are scaled, so that neighbours stay apart: a control from L to L + W lies from
// L x DPI / 96 to (L + W) x DPI / 96, each rounded.
void ExpectScaledPlacesInsideTheirPanels(TWin32MainFrm& form, UINT dpi) {
    for (const TCtlDesign& row : FormDesign()) {
        SCOPED_TRACE(row.Name);
        HWND w = form.Window(row.Id);
        const RECT r = wintest::PlaceInParent(w);
        EXPECT_EQ(r.left, Scaled(row.Left, dpi));
        EXPECT_EQ(r.top, Scaled(row.Top, dpi));
        int bottom =
            Scaled(row.Top + (row.Kind == TCtlKind::Label ? kLabelHeight : row.Height), dpi);
        if (row.Kind == TCtlKind::Label) {
            // One line high: of its font's line where that is higher than the scaled 13.
            bottom = std::max<int>(bottom, r.top + TextSize(w, L"X").cy);
            EXPECT_EQ(r.bottom, bottom);
        } else if (row.Kind == TCtlKind::Combo) {
            // A closed list box is at least as high as its font needs.
            EXPECT_NEAR(r.bottom, bottom, 2);
        } else {
            EXPECT_EQ(r.bottom, bottom);
        }
        if (row.Width >= 0) {
            EXPECT_EQ(r.right, Scaled(row.Left + row.Width, dpi));
        }
        EXPECT_TRUE(Inside(r, ClientOf(GetParent(w))))
            << Describe(r) << " in " << Describe(ClientOf(GetParent(w)));
    }
    HWND group = form.Window(TCtl::RdMode);
    for (HWND r = GetWindow(group, GW_CHILD); r; r = GetWindow(r, GW_HWNDNEXT))
        EXPECT_TRUE(Inside(wintest::PlaceInParent(r), ClientOf(group)))
            << wintest::TextA(r) << " " << Describe(wintest::PlaceInParent(r));
}

void ExpectNoTwoControlsOverEachOther(TWin32MainFrm& form) {
    std::vector<HWND> all;
    for (const TCtlDesign& row : FormDesign())
        if (!row.Hidden) all.push_back(form.Window(row.Id));
    HWND group = form.Window(TCtl::RdMode);
    for (HWND r = GetWindow(group, GW_CHILD); r; r = GetWindow(r, GW_HWNDNEXT)) all.push_back(r);
    for (size_t i = 0; i < all.size(); ++i) {
        for (size_t j = i + 1; j < all.size(); ++j) {
            if (GetParent(all[i]) != GetParent(all[j])) continue;
            const RECT a = wintest::PlaceInParent(all[i]), b = wintest::PlaceInParent(all[j]);
            EXPECT_FALSE(Overlap(a, b)) << wintest::TextA(all[i]) << " " << Describe(a) << " and "
                                        << wintest::TextA(all[j]) << " " << Describe(b);
        }
    }
}

void ExpectNoTextCut(TWin32MainFrm& form, UINT dpi) {
    for (const Shown& s : TextControls(form, dpi)) {
        const std::wstring text = wintest::TextW(s.window);
        if (text.empty()) continue;
        const SIZE need = TextSize(s.window, text);
        EXPECT_LE(need.cx, s.room) << s.name << " \"" << wintest::Narrow(text) << "\"";
        EXPECT_LE(need.cy, s.height) << s.name << " \"" << wintest::Narrow(text) << "\"";
    }
    // The list box's items.
    HWND combo = form.Window(TCtl::ComboBox1);
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    GetComboBoxInfo(combo, &info);
    for (const char* item : kComboItems) {
        const SIZE need = TextSize(combo, std::wstring(item, item + std::strlen(item)));
        EXPECT_LE(need.cx, info.rcItem.right - info.rcItem.left) << item;
    }
}

int IconWidth(HWND w, WPARAM which) {
    const auto icon = reinterpret_cast<HICON>(SendMessageW(w, WM_GETICON, which, 0));
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) return 0;
    BITMAP bm{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return bm.bmWidth;
}

// The program's icon in the caption and the task switcher, at the window's scale.
void ExpectIcons(TWin32MainFrm& form, UINT dpi) {
    EXPECT_EQ(IconWidth(form.Handle(), ICON_SMALL), Scaled(16, dpi));
    EXPECT_EQ(IconWidth(form.Handle(), ICON_BIG), Scaled(32, dpi));
}

// The wide window as FormCreate leaves it, and its DPI.
class Win32Dpi : public ::testing::Test {
  protected:
    void SetUp() override {
        ini_ = std::make_unique<IniBeside>("[Ustawienia]\r\nEnabled=1\r\n");
        form_ = std::make_unique<TWin32MainFrm>(false);
        ShowWindow(form_->Handle(), SW_SHOWNOACTIVATE);
        UpdateWindow(form_->Handle());
        wintest::PumpOnce();
        dpi_ = platform::WindowDpi(form_->Handle());
    }
    void TearDown() override {
        form_.reset();
        ini_.reset();
    }

    std::unique_ptr<IniBeside> ini_;
    std::unique_ptr<TWin32MainFrm> form_;
    UINT dpi_ = 96;
};

TEST_F(Win32Dpi, TheRunIsAtTheDpiItIsFor) {
    const char* expected = std::getenv("PIRAX_EXPECT_DPI");
    ASSERT_NE(expected, nullptr) << "PIRAX_EXPECT_DPI names the prefix's DPI";
    EXPECT_EQ(dpi_, UINT(std::atoi(expected)));
    EXPECT_EQ(form_->Dpi(), dpi_);
}

TEST_F(Win32Dpi, ClientAreaFontsAndIconsFollowTheDpi) {
    ExpectClientAndFonts(*form_, dpi_, kClientWidth);
    ExpectIcons(*form_, dpi_);
    // The narrow window too.
    form_.reset();
    IniBeside narrow;
    TWin32MainFrm f(false);
    ExpectClientAndFonts(f, dpi_, kNarrowClientWidth);
}

TEST_F(Win32Dpi, EveryControlAtItsScaledPlaceInsideItsPanel) {
    ExpectScaledPlacesInsideTheirPanels(*form_, dpi_);
}

TEST_F(Win32Dpi, NoTwoControlsOverEachOther) {
    ExpectNoTwoControlsOverEachOther(*form_);
}

TEST_F(Win32Dpi, NoTextIsCut) {
    ExpectNoTextCut(*form_, dpi_);
}

// A move to a monitor of another scale: Windows sends the new DPI and a place for the window.
// (Scales up to 144 DPI: the window must fit the test's 1280 x 1024 screen.)
TEST_F(Win32Dpi, ADpiChangeMovesTheWindowToTheNewScale) {
    for (const UINT dpi : {120u, 144u, 96u, dpi_}) {
        SCOPED_TRACE("to " + std::to_string(dpi) + " DPI");
        RECT suggested{200, 150, 200 + Scaled(kClientWidth + 8, dpi),
                       150 + Scaled(kClientHeight + 40, dpi)};
        SendMessageW(form_->Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        wintest::PumpOnce();
        EXPECT_EQ(form_->Dpi(), dpi);
        RECT window{};
        GetWindowRect(form_->Handle(), &window);
        EXPECT_EQ(window.left, 200);
        EXPECT_EQ(window.top, 150);
        ExpectClientAndFonts(*form_, dpi, kClientWidth);
        ExpectIcons(*form_, dpi);
        ExpectScaledPlacesInsideTheirPanels(*form_, dpi);
        ExpectNoTwoControlsOverEachOther(*form_);
        ExpectNoTextCut(*form_, dpi);
    }
}

// With readings shown, as people see it: nothing cut or covered either, and a picture of it,
// build-win/window-win32-<DPI>dpi.png.
TEST_F(Win32Dpi, WithReadingsShownNothingIsCutAndAPictureIsSaved) {
    ShowWindow(form_->Handle(), SW_SHOWNORMAL);
    TMainFrmTestPeer::ShowStatus(*form_->Form(), TRegImage{0x00008700u, 0x4600u});
    TMainFrmTestPeer::ShowData(*form_->Form(), 0x7FA3C1u, 0, -1234.5678, 0.0);
    TMainFrmTestPeer::ShowInputs(*form_->Form(), 0);
    form_->Form()->AddLogLine("Inicjacja:COM9");
    form_->Form()->AddLogLine("Wersja:AD7712 board v1.0");
    form_->Form()->AddLogLine("OutOrder: w d2 86\r");
    ExpectNoTextCut(*form_, dpi_);
    ExpectNoTwoControlsOverEachOther(*form_);

    RedrawWindow(form_->Handle(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    wintest::PumpFor(std::chrono::milliseconds(300));
    int width = 0, height = 0;
    const auto pixels = wintest::Capture(form_->Handle(), width, height, true);
    const auto file =
        wintest::ExeDir().parent_path() / ("window-win32-" + std::to_string(dpi_) + "dpi.png");
    ASSERT_TRUE(testsupport::WritePng(file.string(), width, height, pixels));
    EXPECT_GT(std::filesystem::file_size(file), 1000u);
}

}  // namespace
