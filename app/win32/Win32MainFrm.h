#pragma once
// The main window's controls on plain Win32 (Windows), built from FormDesign(), with the form's
// logic (TMainFrm) running on them.
#include <windows.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/FormControls.h"
#include "app/PiraxMain.h"

// The window class of the form, as the design names it.
constexpr const char* kMainFrmClass = "TMainFrm";
// A control's id (GetDlgCtrlID) is this plus its TCtl value; RdMode's radio buttons follow
// kRadioIdBase.
constexpr int kControlIdBase = 1000;
constexpr int kRadioIdBase = 2000;
constexpr int kExitMenuId = kControlIdBase + int(TCtl::Exit1);
// The programs' icon resource (app/win32/App.rc).
constexpr int kAppIconId = 1;

class TWin32MainFrm : public TFormControls {
  public:
    // Builds the window and its controls, then the form (FormCreate); see TMainFrm for
    // startAcquisition. The window is not shown yet.
    explicit TWin32MainFrm(bool startAcquisition = true);
    // Destroys the form (FormDestroy) while the controls still exist, then the window.
    ~TWin32MainFrm() override;
    TWin32MainFrm(const TWin32MainFrm&) = delete;
    TWin32MainFrm& operator=(const TWin32MainFrm&) = delete;

    // Nullptr once the form is gone (the window closed).
    TMainFrm* Form() { return form_.get(); }
    HWND Handle() const { return hwnd_; }
    // The message loop's window: its end ends the loop (PostQuitMessage).
    void QuitOnDestroy() { quitOnDestroy_ = true; }
    // The window of a control of FormDesign(); nullptr for others.
    HWND Window(TCtl id) const { return windows_[size_t(id)]; }
    // The DPI the window is laid out for: the design's places, sizes and fonts are scaled by
    // it over 96 (the monitor's, and a new one's after WM_DPICHANGED).
    unsigned Dpi() const { return dpi_; }

    // TFormControls
    TCaptionRule CaptionRule() const override { return TCaptionRule::DropLastFour; }
    void SetEvents(TFormEvents* events) override { events_ = events; }
    void SetCaption(const std::string& text) override;
    void SetClientWidth(int width) override;
    void SetText(TCtl id, const std::string& text) override;
    void SetVisible(TCtl id, bool visible) override;
    void SetEnabled(TCtl id, bool enabled) override;
    void SetTextColour(TCtl id, uint32_t rgb) override;
    void SelectItem(TCtl id, int index) override;
    void AddMemoLine(TCtl id, const std::string& text) override;
    void ExtendMemoLine(TCtl id, const std::string& text) override;
    void StartTimer(TCtl id, unsigned intervalMs) override;
    void StopTimer(TCtl id) override;
    void PostToGui(std::function<void()> fn) override;
    void ServeUntil(const std::function<bool()>& done) override;
    void Close() override;

  private:
    static LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK ContainerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
    LRESULT ColourOf(HWND control, HDC dc, bool edit);
    void BuildControls();
    // Fonts, places and icons for dpi_; the controls take the new fonts.
    void MakeFonts();
    void PlaceControls();
    void ApplyDpi(unsigned dpi);
    void SetIcons();
    int Scale(int designPixels) const;
    // As wide as its text; as high as given, or as its font's line when that is higher.
    // As wide as the text needs, with its last glyph's ink; one line high at least.
    void FitLabel(HWND label, const std::wstring& text, int height);
    void FitComboHeight(HWND combo, int height);
    void RunPosted();
    void DestroyForm();
    void Fire(TCtl sender);

    HWND hwnd_ = nullptr;
    HMENU menu_ = nullptr;
    HFONT font_ = nullptr;
    HFONT boldFont_ = nullptr;
    HFONT memoFont_ = nullptr;
    std::deque<size_t> memoLines_;  // characters of each line of the memo, its CR LF included
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    unsigned dpi_ = 96;
    int designClientWidth_ = kClientWidth;
    std::array<HWND, size_t(TCtl::Count)> windows_{};
    std::array<HWND, kRadioColumns> radios_{};
    std::array<COLORREF, size_t(TCtl::Count)> colours_{};
    std::array<bool, size_t(TCtl::Count)> coloured_{};
    TFormEvents* events_ = nullptr;
    std::unique_ptr<TMainFrm> form_;

    bool quitOnDestroy_ = false;
    bool waiting_ = false;  // in ServeUntil: a close waits for its end

    // Calls posted from any thread, run by one posted message.
    std::atomic<HWND> postTarget_{nullptr};
    std::mutex postedMutex_;
    std::deque<std::function<void()>> posted_;
    bool postPending_ = false;
};
