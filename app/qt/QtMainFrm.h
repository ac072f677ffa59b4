#pragma once
// The main window's controls on Qt Widgets (Linux), built from FormDesign(), with the form's
// logic (TMainFrm) running on them.
#include <QMainWindow>
#include <QString>
#include <array>
#include <memory>

#include "FormControls.h"
#include "PiraxMain.h"

class QAction;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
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

    // Controls, by their design names.
    QWidget* Client = nullptr;  // the client area below the menu
    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* Exit1 = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QPushButton* Button3 = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel *Label2 = nullptr, *Label5 = nullptr, *Label6 = nullptr, *Label7 = nullptr,
           *Label8 = nullptr, *Label9 = nullptr, *Label10 = nullptr, *Label11 = nullptr,
           *Label12 = nullptr, *Label13 = nullptr, *Label14 = nullptr, *Label17 = nullptr,
           *Label18 = nullptr, *Label19 = nullptr, *Label20 = nullptr, *Label21 = nullptr,
           *Label22 = nullptr;
    QGroupBox* RdMode = nullptr;
    QFrame* Panel3 = nullptr;
    QLabel *Label3 = nullptr, *Ch0_B = nullptr, *Ch1_B = nullptr, *Ch0_mV = nullptr,
           *Ch1_mV = nullptr;
    QFrame* Panel4 = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QLabel *Label25 = nullptr, *Label26 = nullptr, *Label27 = nullptr, *Label28 = nullptr,
           *Label29 = nullptr, *Label31 = nullptr, *Label32 = nullptr, *Label33 = nullptr;
    QLineEdit *Edit1 = nullptr, *Edit2 = nullptr, *Edit3 = nullptr, *Edit4 = nullptr,
              *Edit5 = nullptr, *Edit7 = nullptr, *Edit8 = nullptr, *Edit9 = nullptr;
    QFrame* Panel5 = nullptr;
    QLabel *Label34 = nullptr, *Label35 = nullptr, *Label36 = nullptr, *Label37 = nullptr,
           *Label38 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* AutoSetCReg = nullptr;

  protected:
    // A close while a stop waits is refused: the window goes when the stop is done.
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildControls();
    void NameControls();
    void Fire(TCtl sender);
    QTimer* TimerOf(TCtl id) const;
    // The memo's last line as it shows it, to stderr when the window is offscreen.
    void EchoLastMemoLine(const QPlainTextEdit* memo) const;

    std::array<QWidget*, size_t(TCtl::Count)> widgets_{};
    TFormEvents* events_ = nullptr;
    bool memoHasLine_ = false;
    bool waiting_ = false;  // in ServeUntil
    // Offscreen nobody sees the memo: each of its lines goes to stderr as well.
    bool logToStderr_ = false;
    std::unique_ptr<TMainFrm> form_;
};
