#pragma once
// The main window's controls on Qt Widgets (Linux), built from FormDesign(), with the form's
// logic (TMainFrm) running on them.
#include <QMainWindow>
#include <QString>
#include <array>
#include <memory>

#include "app/FormControls.h"
#include "app/PiraxMain.h"

class QPlainTextEdit;
class QTimer;

// A log text as the memo shows it: bytes in the Central European code page, a CR as a visible
// return mark and other control characters as their printable pictures, so nothing breaks a line.
QString LogDisplayText(const std::string& text);

// Whether a font's glyphs all take one width, measured: fontconfig may call a monospaced font
// proportional, and QFontInfo::fixedPitch repeats what it says.
bool MeasuresFixedPitch(const QFont& font);

// Installs the modal error box for platform::ShowErrorBox when a real display is used; on the
// offscreen (or minimal) platform the messages stay on stderr.
void InstallMessageBoxHandler();

class TQtMainFrm : public QMainWindow, public TFormControls {
  public:
    // Builds the controls, then the form (FormCreate); see TMainFrm for startAcquisition.
    explicit TQtMainFrm(bool startAcquisition = true, QWidget* parent = nullptr);
    // Destroys the form (FormDestroy) while the controls still exist.
    ~TQtMainFrm() override;

    TMainFrm& Form() { return *form_; }
    // The widget of a control of FormDesign(); nullptr for others.
    QWidget* Widget(TCtl id) const { return widgets_[size_t(id)]; }

    // TFormControls
    TCaptionRule CaptionRule() const override { return TCaptionRule::DropExtension; }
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
    void Close() override { close(); }
    // Whether the memo holds a line (an empty one looks like none).
    bool MemoHasLine() const { return memoHasLine_; }

  protected:
    // A close while a stop waits is refused: the window goes when the stop is done.
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildControls();
    void Fire(TCtl sender);
    QTimer* TimerOf(TCtl id) const;
    // The memo's last line as it shows it, to stderr when the window is offscreen.
    void EchoLastMemoLine(const QPlainTextEdit* memo) const;

    std::array<QWidget*, size_t(TCtl::Count)> widgets_{};
    // The two timers, by their design names (objectName) too.
    QTimer* timer1_ = nullptr;
    QTimer* autoSetCReg_ = nullptr;
    TFormEvents* events_ = nullptr;
    bool memoHasLine_ = false;
    bool waiting_ = false;  // in ServeUntil
    // Offscreen nobody sees the memo: each of its lines goes to stderr as well.
    bool logToStderr_ = false;
    std::unique_ptr<TMainFrm> form_;
};
