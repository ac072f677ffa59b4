#pragma once
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "LogSink.h"
#include "PiraxTh.h"
#include "_PiraxIni.h"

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
class QAction;

// Program version shown in the title.
constexpr int kVersionMajor = 3;
constexpr int kVersionMinor = 12;

// Display texts, kept apart from the widgets so that they can be checked directly.

// Title from the executable's file name: the name whole, or without a ".xyz" ending; then
// " v3.12s", and " /D" when the first argument is exactly "D".
std::string MainCaption(const std::string& exeFileName, const std::string& firstArgument);

// Full scale in mV per range code, as the status panel shows it.
constexpr uint16_t DisplayFullScaleMv[8] = {20, 40, 80, 160, 320, 640, 1280, 2560};

// What the status panel shows for one register image, and what it decodes from it.
struct TStatusTexts {
    std::string Mode;        // Label6
    std::string Gain;        // Label8
    std::string Channel;     // Label10
    std::string PowerDown;   // Label12
    std::string WordLength;  // Label14
    std::string VRef;        // Label18
    std::string Polarity;    // Label20
    uint8_t GainCode = 0;
    uint8_t ExtRef = 0;
    uint8_t Unipolar = 0;
};
TStatusTexts StatusTexts(const TRegImage& image);

// 24 base-2 digits, bit 23 first; higher bits ignored.
std::string BinaryDigits24(uint32_t code);
// Two decimals and " mV"; a value that rounds to zero shows no sign.
std::string MilliVoltText(double value);
// "off" when the input's bit (value `mask`) is set in the word, else "on".
std::string InputText(int32_t inputs, int32_t mask);
constexpr int32_t kInputAMask = 4;
constexpr int32_t kInputBMask = 8;
// The trace line of Button1: the value taken and what GetSample returned.
std::string Button1TraceText(double value, int32_t result);

// A log text as the memo shows it: bytes in the Central European code page, a CR as a visible
// return mark and other control characters as their printable pictures, so nothing breaks a line.
QString LogDisplayText(const std::string& text);

// Installs the modal error box for platform::ShowErrorBox when a real display is used; on the
// offscreen (or minimal) platform the messages stay on stderr.
void InstallMessageBoxHandler();

class TMainFrm : public QMainWindow, public TLogSink {
    Q_OBJECT

  public:
    // startAcquisition false leaves out the last step of FormCreate (no thread, no port);
    // the window tests use it.
    explicit TMainFrm(bool startAcquisition = true, QWidget* parent = nullptr);
    ~TMainFrm() override;

    // Log sink: any thread; applied on the GUI thread in call order, never blocking.
    void AddLogLine(const std::string& text) override;
    void ExtendLastLogLine(const std::string& text) override;
    void SetLogAlert() override;

    void FormCreate(QObject* Sender);
    void FormDestroy(QObject* Sender);
    void Exit1Click(QObject* Sender);
    void Timer1Timer(QObject* Sender);
    void Button1Click(QObject* Sender);
    void AutoSetCRegTimer(QObject* Sender);
    void ComboBox1Change(QObject* Sender);
    void Button2Click(QObject* Sender);
    void RdModeClick(QObject* Sender);

    void SetDspReg(TIniSettings settings);
    void SetControlEdits();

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

  private:
    friend struct TMainFrmTestPeer;

    void BuildControls();
    void SetClientWidth(int width);
    void ShowStatus(const TRegImage& image);
    void ShowData(uint32_t code0, uint32_t code1, double value0, double value1);
    void ShowInputs(int32_t inputs);
    void SettingsToInitState(TIniSettings settings, TInitState& state);
    void StartAcquisition(const TIniSettings& settings);
    void StopAcquisition();

    struct TLogOp {
        enum Kind { Add, Extend, Alert } Op;
        std::string Text;
    };
    void QueueLogOp(TLogOp op);
    void DrainLog();
    void ApplyLogOp(const TLogOp& op);

    std::unique_ptr<TPiraxTh> AcqThread;
    uint8_t CtrlMode = 0;
    uint8_t CtrlGain = 0;
    uint8_t CtrlChannel = 0;
    uint8_t CtrlPowerDown = 0;
    uint8_t CtrlVRef = 0;
    uint8_t CtrlUnipolar = 0;
    uint16_t CtrlFilter = 0;

    bool startAcquisition_;
    bool destroyed_ = false;
    std::thread::id guiThread_;
    std::mutex logMutex_;
    std::deque<TLogOp> logOps_;
    bool drainPosted_ = false;
};

// The one main window; the converter link reaches the log through it.
extern TMainFrm* MainFrm;
