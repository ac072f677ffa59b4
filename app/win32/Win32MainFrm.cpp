#include "app/win32/Win32MainFrm.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "platform/win32/Dpi.h"

namespace {

constexpr UINT kPostedMessage = WM_APP + 1;
constexpr wchar_t kClassName[] = L"TMainFrm";
constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr UINT kTimerIdBase = kControlIdBase;
// Room for the open list below the closed box.
constexpr int kComboListHeight = 9 * 16;

// Design texts and captions are in the program's code page.
std::wstring Widen(const std::string& text, UINT codePage = CP_ACP) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(std::max(n, 0)), L'\0');
    if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::wstring WindowText(HWND w) {
    const int n = GetWindowTextLengthW(w);
    std::wstring text(size_t(n) + 1, L'\0');
    text.resize(size_t(std::max(GetWindowTextW(w, text.data(), n + 1), 0)));
    return text;
}

// A log text as the memo shows it: Central European bytes, control characters as pictures;
// the return mark as the pilcrow, which Courier New has.
std::wstring MemoText(const std::string& text) {
    const std::wstring decoded = Widen(text, 1250);
    std::u16string shown = LogDisplayPictures(std::u16string(decoded.begin(), decoded.end()));
    std::replace(shown.begin(), shown.end(), char16_t(0x21B5), char16_t(0x00B6));
    return std::wstring(shown.begin(), shown.end());
}

HFONT MakeFont(const wchar_t* face, int points, int weight, BYTE charset, BYTE pitch,
               unsigned dpi) {
    LOGFONTW lf{};
    lf.lfHeight = -MulDiv(points, int(dpi), 72);
    lf.lfWeight = weight;
    lf.lfCharSet = charset;
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = pitch;
    lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
    return CreateFontIndirectW(&lf);
}

void RegisterFormClass(WNDPROC proc) {
    static const bool registered = [proc] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        // The program's own icon; a program without one (a test) shows the system's.
        wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(kAppIconId));
        if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
}

const wchar_t* WindowClassOf(TCtlKind kind) {
    switch (kind) {
        case TCtlKind::Panel:
        case TCtlKind::Label:
            return L"STATIC";
        case TCtlKind::Combo:
            return L"COMBOBOX";
        case TCtlKind::Button:
        case TCtlKind::Group:
            return L"BUTTON";
        case TCtlKind::Edit:
        case TCtlKind::Memo:
            return L"EDIT";
    }
    return L"STATIC";
}

DWORD StyleOf(TCtlKind kind) {
    switch (kind) {
        case TCtlKind::Panel:
            return SS_SUNKEN;  // a lowered outer bevel, one pixel
        case TCtlKind::Label:
            return SS_LEFT | SS_NOPREFIX;
        case TCtlKind::Combo:
            return CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
        case TCtlKind::Button:
            return BS_PUSHBUTTON | WS_TABSTOP;
        case TCtlKind::Group:
            return BS_GROUPBOX;
        case TCtlKind::Edit:
            return ES_AUTOHSCROLL | WS_TABSTOP;
        case TCtlKind::Memo:
            // Wraps (no horizontal scrolling), no scroll bars, editable.
            return ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_TABSTOP;
    }
    return 0;
}

}  // namespace

TWin32MainFrm::TWin32MainFrm(bool startAcquisition) {
    RegisterFormClass(&FormProc);
    dpi_ = platform::SystemDpi();
    MakeFonts();

    menu_ = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, kExitMenuId, Widen(kExitItemText).c_str());
    AppendMenuW(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(file), Widen(kFileMenuText).c_str());

    // Its place as designed; its size is set once its monitor's DPI is known.
    hwnd_ = CreateWindowExW(0, kClassName, Widen(kDesignCaption).c_str(), kFormStyle, kFormLeft,
                            kFormTop, Scale(kClientWidth), Scale(kClientHeight), nullptr, menu_,
                            GetModuleHandleW(nullptr), nullptr);
    // Until here its messages went to the default procedure.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    windows_[size_t(TCtl::MainFrm)] = hwnd_;
    windows_[size_t(TCtl::Client)] = hwnd_;
    postTarget_ = hwnd_;
    if (const unsigned dpi = platform::WindowDpi(hwnd_); dpi != dpi_) {
        dpi_ = dpi;
        MakeFonts();
    }
    BuildControls();
    SetClientWidth(kClientWidth);
    SetIcons();

    StartTimer(TCtl::Timer1, kTimer1DesignMs);
    StartTimer(TCtl::AutoSetCReg, kAutoSetCRegMs);
    form_ = std::make_unique<TMainFrm>(*this, startAcquisition);
}

TWin32MainFrm::~TWin32MainFrm() {
    DestroyForm();
    if (hwnd_) DestroyWindow(hwnd_);
    for (HFONT f : {font_, boldFont_, memoFont_})
        if (f) DeleteObject(f);
    for (HICON i : {bigIcon_, smallIcon_})
        if (i) DestroyIcon(i);
}

int TWin32MainFrm::Scale(int designPixels) const {
    return MulDiv(designPixels, int(dpi_), 96);
}

void TWin32MainFrm::MakeFonts() {
    for (HFONT f : {font_, boldFont_, memoFont_})
        if (f) DeleteObject(f);
    // "MS Sans Serif" is a raster font, its sizes made for the system's DPI: on a monitor of
    // another scale its TrueType twin, which scales exactly.
    const wchar_t* face =
        dpi_ == platform::SystemDpi() ? L"MS Sans Serif" : L"Microsoft Sans Serif";
    font_ =
        MakeFont(face, kFormFontPoints, FW_NORMAL, DEFAULT_CHARSET, DEFAULT_PITCH | FF_SWISS, dpi_);
    boldFont_ =
        MakeFont(face, kFormFontPoints, FW_BOLD, DEFAULT_CHARSET, DEFAULT_PITCH | FF_SWISS, dpi_);
    memoFont_ = MakeFont(L"Courier New", kMemoFontPoints, FW_NORMAL, EASTEUROPE_CHARSET,
                         FIXED_PITCH | FF_MODERN, dpi_);
}

void TWin32MainFrm::SetIcons() {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    for (auto [which, size, slot] :
         {std::tuple{ICON_BIG, 32, &bigIcon_}, std::tuple{ICON_SMALL, 16, &smallIcon_}}) {
        const int px = Scale(size);
        HICON icon = static_cast<HICON>(
            LoadImageW(inst, MAKEINTRESOURCEW(kAppIconId), IMAGE_ICON, px, px, 0));
        if (!icon) continue;  // no icon of its own: the class's
        SendMessageW(hwnd_, WM_SETICON, WPARAM(which), reinterpret_cast<LPARAM>(icon));
        if (*slot) DestroyIcon(*slot);
        *slot = icon;
    }
}

void TWin32MainFrm::BuildControls() {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    for (const TCtlDesign& row : FormDesign()) {
        HWND parent = windows_[size_t(row.Parent)];
        const DWORD style = WS_CHILD | (row.Hidden ? 0 : WS_VISIBLE) | StyleOf(row.Kind);
        // Panels and the group hold controls: the dialog navigation of the message loop walks
        // into them (Tab, Shift+Tab, the arrows), in the order they were made.
        const DWORD exStyle =
            row.Kind == TCtlKind::Edit || row.Kind == TCtlKind::Memo     ? WS_EX_CLIENTEDGE
            : row.Kind == TCtlKind::Panel || row.Kind == TCtlKind::Group ? WS_EX_CONTROLPARENT
                                                                         : 0;
        HWND w = CreateWindowExW(
            exStyle, WindowClassOf(row.Kind), Widen(row.Text).c_str(), style, 0, 0, 0, 0, parent,
            reinterpret_cast<HMENU>(INT_PTR(kControlIdBase + int(row.Id))), inst, nullptr);
        windows_[size_t(row.Id)] = w;
        switch (row.Kind) {
            case TCtlKind::Panel:
            case TCtlKind::Group:
                // What the controls inside report goes to the form.
                SetWindowLongPtrW(
                    w, GWLP_USERDATA,
                    SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ContainerProc)));
                break;
            case TCtlKind::Combo:
                for (const char* item : kComboItems)
                    SendMessageW(w, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item).c_str()));
                break;
            case TCtlKind::Memo:
                SendMessageW(w, EM_SETLIMITTEXT, 0, 0);  // the lines are capped instead
                break;
            default:
                break;
        }
        if (row.Kind == TCtlKind::Group) {
            for (int i = 0; i < kRadioColumns; ++i) {
                radios_[size_t(i)] = CreateWindowExW(
                    0, L"BUTTON", Widen(kRadioItems[i]).c_str(),
                    WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP : 0), 0, 0, 0,
                    0, w, reinterpret_cast<HMENU>(INT_PTR(kRadioIdBase + i)), inst, nullptr);
            }
        }
    }
    PlaceControls();
}

void TWin32MainFrm::PlaceControls() {
    for (const TCtlDesign& row : FormDesign()) {
        HWND w = windows_[size_t(row.Id)];
        if (!w) continue;
        HFONT font = row.Kind == TCtlKind::Memo ? memoFont_ : row.Bold ? boldFont_ : font_;
        SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        // Edges scaled, not sizes, so that neighbours stay apart as designed. A drop-down
        // list's window includes room for the open list below the closed box.
        const int left = Scale(row.Left), top = Scale(row.Top);
        const int height = Scale(row.Top + row.Height) - top +
                           (row.Kind == TCtlKind::Combo ? Scale(kComboListHeight) : 0);
        const int width = row.Width < 0 ? 0 : Scale(row.Left + row.Width) - left;
        SetWindowPos(w, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        if (row.Kind == TCtlKind::Label)
            FitLabel(w, WindowText(w), Scale(row.Top + kLabelHeight) - top);
        if (row.Kind == TCtlKind::Combo) FitComboHeight(w, Scale(row.Top + row.Height) - top);
        if (row.Kind == TCtlKind::Group) {
            const int columnWidth = (row.Width - 16) / kRadioColumns;
            for (int i = 0; i < kRadioColumns; ++i) {
                HWND radio = radios_[size_t(i)];
                SendMessageW(radio, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
                const int x = Scale(8 + i * columnWidth);
                SetWindowPos(radio, nullptr, x, Scale(13), Scale(8 + (i + 1) * columnWidth) - x,
                             Scale(13 + 15) - Scale(13), SWP_NOZORDER | SWP_NOACTIVATE);
            }
        }
    }
}

void TWin32MainFrm::ApplyDpi(unsigned dpi) {
    // The controls hold the old fonts until they have the new ones.
    const HFONT old[] = {font_, boldFont_, memoFont_};
    font_ = boldFont_ = memoFont_ = nullptr;
    dpi_ = dpi;
    MakeFonts();
    PlaceControls();
    for (HFONT f : old)
        if (f) DeleteObject(f);
    SetIcons();
}

namespace {

// How wide a label must be to show all of a text in its font.
int LabelWidth(HWND label, const std::wstring& text) {
    HDC dc = GetDC(label);
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
    // The extent is the sum of the advances; the last glyph's ink may reach past its advance
    // (a negative C width; a raster font's overhang), and a label that is only as wide as its
    // advances clips it (the colon of "Power down:"), or wraps its last word. One pixel more
    // for the rounding of a scaled font.
    int slack = 1;
    if (!text.empty()) {
        ABC abc{};
        TEXTMETRICW tm{};
        if (GetCharABCWidthsW(dc, text.back(), text.back(), &abc))
            slack += std::max(0, -abc.abcC);
        else if (GetTextMetricsW(dc, &tm))
            slack += std::max(0, int(tm.tmOverhang));
    }
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    return size.cx + slack;
}

int LabelLineHeight(HWND label) {
    HDC dc = GetDC(label);
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    return tm.tmHeight;
}

}  // namespace

void TWin32MainFrm::FitLabel(HWND label, const std::wstring& text, int height) {
    // One line of its font: a font that is scaled rounds its own way.
    SetWindowPos(label, nullptr, 0, 0, LabelWidth(label, text),
                 std::max<int>(height, LabelLineHeight(label)),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWin32MainFrm::FitComboHeight(HWND combo, int height) {
    // The closed box's height follows its selection field's. Corrected from the height asked
    // last, not from the one read back: Wine reads back 2 more than was set, and a correction
    // from that would ask for the same again.
    LRESULT field = SendMessageW(combo, CB_GETITEMHEIGHT, WPARAM(-1), 0);
    for (int attempt = 0; attempt < 4; ++attempt) {
        RECT r{};
        GetWindowRect(combo, &r);
        const int delta = height - (r.bottom - r.top);
        if (delta == 0) return;
        field += delta;
        SendMessageW(combo, CB_SETITEMHEIGHT, WPARAM(-1), field);
    }
}

LRESULT CALLBACK TWin32MainFrm::FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<TWin32MainFrm*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    return self->HandleMessage(msg, wp, lp);
}

LRESULT CALLBACK TWin32MainFrm::ContainerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    const auto base = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
        case WM_COMMAND:
        case WM_NEXTDLGCTL:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORLISTBOX:
            // The form is the top-level window above every container.
            return SendMessageW(GetAncestor(hwnd, GA_ROOT), msg, wp, lp);
        case WM_ERASEBKGND: {
            // A group box paints only its frame and caption, and the form clips its children.
            RECT r{};
            GetClientRect(hwnd, &r);
            FillRect(reinterpret_cast<HDC>(wp), &r, GetSysColorBrush(COLOR_BTNFACE));
            return 1;
        }
        default:
            return CallWindowProcW(base, hwnd, msg, wp, lp);
    }
}

LRESULT TWin32MainFrm::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    HWND hwnd = hwnd_;
    switch (msg) {
        case WM_COMMAND: {
            const int id = LOWORD(wp);
            const int code = HIWORD(wp);
            if (id == kExitMenuId && lp == 0) {
                Fire(TCtl::Exit1);
            } else if (id >= kRadioIdBase && id < kRadioIdBase + kRadioColumns) {
                if (code == BN_CLICKED) Fire(TCtl::RdMode);
            } else if (id >= kControlIdBase && id < kControlIdBase + int(TCtl::Count)) {
                const TCtl ctl = TCtl(id - kControlIdBase);
                const TCtlDesign* row = FindDesign(ctl);
                if (row && row->Kind == TCtlKind::Button && code == BN_CLICKED) Fire(ctl);
                if (row && row->Kind == TCtlKind::Combo && code == CBN_SELCHANGE) Fire(ctl);
            }
            return 0;
        }
        case WM_TIMER: {
            const UINT_PTR id = wp;
            if (id == kTimerIdBase + UINT_PTR(TCtl::Timer1)) Fire(TCtl::Timer1);
            if (id == kTimerIdBase + UINT_PTR(TCtl::AutoSetCReg)) Fire(TCtl::AutoSetCReg);
            return 0;
        }
        case WM_DPICHANGED: {
            // Another monitor, or its scale changed: everything at the new scale, the window
            // where Windows suggests, with the client area of that scale.
            const RECT suggested = *reinterpret_cast<const RECT*>(lp);
            ApplyDpi(HIWORD(wp));
            SetWindowPos(hwnd, nullptr, suggested.left, suggested.top,
                         suggested.right - suggested.left, suggested.bottom - suggested.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            SetClientWidth(designClientWidth_);
            return 0;
        }
        case WM_CTLCOLOREDIT:
            return ColourOf(reinterpret_cast<HWND>(lp), reinterpret_cast<HDC>(wp), true);
        case WM_CTLCOLORSTATIC:
            return ColourOf(reinterpret_cast<HWND>(lp), reinterpret_cast<HDC>(wp), false);
        case kPostedMessage:
            RunPosted();
            return 0;
        case WM_NEXTDLGCTL: {
            // What a dialog does for a control that passes Tab on (the memo, as a multi-line
            // edit, takes every key and asks for the next control this way).
            HWND next = LOWORD(lp) ? reinterpret_cast<HWND>(wp)
                                   : GetNextDlgTabItem(hwnd, GetFocus(), wp != 0);
            if (next) SetFocus(next);
            return 0;
        }
        case WM_CLOSE:
            // A stop under way closes the window when it is done.
            if (waiting_) return 0;
            // The stop runs while every control still exists.
            DestroyForm();
            DestroyWindow(hwnd);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            if (wp && !waiting_) {
                DestroyForm();
                DestroyWindow(hwnd);
            }
            return 0;
        case WM_DESTROY:
            postTarget_ = nullptr;
            KillTimer(hwnd, kTimerIdBase + UINT_PTR(TCtl::Timer1));
            KillTimer(hwnd, kTimerIdBase + UINT_PTR(TCtl::AutoSetCReg));
            if (quitOnDestroy_) PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            hwnd_ = nullptr;
            windows_.fill(nullptr);
            return DefWindowProcW(hwnd, msg, wp, lp);
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

LRESULT TWin32MainFrm::ColourOf(HWND control, HDC dc, bool edit) {
    const int id = GetDlgCtrlID(control) - kControlIdBase;
    if (edit && id >= 0 && id < int(TCtl::Count) && coloured_[size_t(id)]) {
        SetTextColor(dc, colours_[size_t(id)]);
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    return DefWindowProcW(hwnd_, edit ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC,
                          reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control));
}

void TWin32MainFrm::Fire(TCtl sender) {
    if (events_) events_->ControlEvent(sender);
}

void TWin32MainFrm::DestroyForm() {
    // Taken out first: nothing calls into a form that is being destroyed.
    std::unique_ptr<TMainFrm> form = std::move(form_);
    form.reset();
}

void TWin32MainFrm::SetCaption(const std::string& text) {
    if (hwnd_) SetWindowTextW(hwnd_, Widen(text).c_str());
}

void TWin32MainFrm::SetClientWidth(int width) {
    designClientWidth_ = width;
    if (!hwnd_) return;
    const int clientW = Scale(width), clientH = Scale(kClientHeight);
    RECT window{}, client{};
    GetWindowRect(hwnd_, &window);
    GetClientRect(hwnd_, &client);
    const int frameW = (window.right - window.left) - client.right;
    const int frameH = (window.bottom - window.top) - client.bottom;
    SetWindowPos(hwnd_, nullptr, 0, 0, clientW + frameW, clientH + frameH,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A narrower window may wrap the menu onto more lines; measure again.
    GetClientRect(hwnd_, &client);
    if (client.bottom != clientH || client.right != clientW) {
        GetWindowRect(hwnd_, &window);
        SetWindowPos(hwnd_, nullptr, 0, 0, (window.right - window.left) + clientW - client.right,
                     (window.bottom - window.top) + clientH - client.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void TWin32MainFrm::SetText(TCtl id, const std::string& text) {
    HWND w = Window(id);
    if (!w) return;
    const std::wstring wide = Widen(text);
    const TCtlDesign* row = FindDesign(id);
    if (!row || row->Kind != TCtlKind::Label) {
        SetWindowTextW(w, wide.c_str());
        return;
    }
    // Sized first: a label that grows after its text is set paints the new text at its old
    // width, and then only the strip it gained. Then painted whole, over what a shorter text
    // leaves.
    RECT r{};
    GetWindowRect(w, &r);
    FitLabel(w, wide, r.bottom - r.top);
    SetWindowTextW(w, wide.c_str());
    InvalidateRect(w, nullptr, TRUE);
}

void TWin32MainFrm::SetVisible(TCtl id, bool visible) {
    if (HWND w = Window(id)) ShowWindow(w, visible ? SW_SHOWNA : SW_HIDE);
}

void TWin32MainFrm::SetEnabled(TCtl id, bool enabled) {
    HWND w = Window(id);
    if (!w) return;
    EnableWindow(w, enabled);
    // A group's items show that they are off too.
    for (HWND child = GetWindow(w, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        EnableWindow(child, enabled);
}

void TWin32MainFrm::SetTextColour(TCtl id, uint32_t rgb) {
    colours_[size_t(id)] = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    coloured_[size_t(id)] = true;
    if (HWND w = Window(id)) InvalidateRect(w, nullptr, TRUE);
}

void TWin32MainFrm::SelectItem(TCtl id, int index) {
    if (HWND w = Window(id)) SendMessageW(w, CB_SETCURSEL, WPARAM(index), 0);
}

// The memo holds its lines each ended by CR LF, as a memo's lines are.
void TWin32MainFrm::AddMemoLine(TCtl id, const std::string& text) {
    HWND w = Window(id);
    if (!w) return;
    const std::wstring line = MemoText(text) + L"\r\n";
    const int end = GetWindowTextLengthW(w);
    SendMessageW(w, EM_SETSEL, WPARAM(end), LPARAM(end));
    SendMessageW(w, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
    // The oldest line goes (counted here: the control counts wrapped lines).
    memoLines_.push_back(line.size());
    if (memoLines_.size() > size_t(kMemoMaxLines)) {
        SendMessageW(w, EM_SETSEL, 0, WPARAM(memoLines_.front()));
        SendMessageW(w, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
        memoLines_.pop_front();
        const int newEnd = GetWindowTextLengthW(w);
        SendMessageW(w, EM_SETSEL, WPARAM(newEnd), LPARAM(newEnd));
    }
}

void TWin32MainFrm::ExtendMemoLine(TCtl id, const std::string& text) {
    HWND w = Window(id);
    if (!w) return;
    const int end = GetWindowTextLengthW(w);
    if (end == 0) return AddMemoLine(id, text);
    // Before the last line's end, when the text ends with one (its last line is then empty).
    const LRESULT lines = SendMessageW(w, EM_GETLINECOUNT, 0, 0);
    const LRESULT lastStart = SendMessageW(w, EM_LINEINDEX, WPARAM(lines - 1), 0);
    const int at = lastStart == end && end >= 2 ? end - 2 : end;
    const std::wstring part = MemoText(text);
    SendMessageW(w, EM_SETSEL, WPARAM(at), LPARAM(at));
    SendMessageW(w, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(part.c_str()));
    if (!memoLines_.empty()) memoLines_.back() += part.size();
    const int newEnd = GetWindowTextLengthW(w);
    SendMessageW(w, EM_SETSEL, WPARAM(newEnd), LPARAM(newEnd));
}

void TWin32MainFrm::StartTimer(TCtl id, unsigned intervalMs) {
    if (hwnd_) SetTimer(hwnd_, kTimerIdBase + UINT_PTR(id), intervalMs, nullptr);
}

void TWin32MainFrm::StopTimer(TCtl id) {
    if (hwnd_) KillTimer(hwnd_, kTimerIdBase + UINT_PTR(id));
}

void TWin32MainFrm::PostToGui(std::function<void()> fn) {
    bool post = false;
    {
        std::lock_guard guard(postedMutex_);
        posted_.push_back(std::move(fn));
        if (!postPending_) post = postPending_ = true;
    }
    if (post) {
        if (HWND target = postTarget_.load()) PostMessageW(target, kPostedMessage, 0, 0);
    }
}

void TWin32MainFrm::ServeUntil(const std::function<bool()>& done) {
    waiting_ = true;
    // As a modal dialog does to its owner: no input reaches the window, which still paints,
    // runs its timers and answers the system.
    const bool disabled = hwnd_ && !EnableWindow(hwnd_, FALSE);
    bool quit = false;
    int quitCode = 0;
    while (!done()) {
        // Woken by any message (the platform queue's calls come as one); the time-out is only a
        // second chance to look at done().
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;  // for the message loop, once the wait is over
                quitCode = int(msg.wParam);
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (disabled && hwnd_) EnableWindow(hwnd_, TRUE);
    if (quit) PostQuitMessage(quitCode);
    waiting_ = false;
}

void TWin32MainFrm::RunPosted() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard guard(postedMutex_);
        batch.swap(posted_);
        postPending_ = false;
    }
    for (auto& fn : batch) fn();
}

void TWin32MainFrm::Close() {
    // Later, from the message loop: the caller is a handler of the form about to go away.
    if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}
