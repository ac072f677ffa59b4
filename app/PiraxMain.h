#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "acquisition/PiraxTh.h"
#include "app/FormControls.h"
#include "device/LogSink.h"
#include "settings/_PiraxIni.h"

// Program version shown in the title.
constexpr int kVersionMajor = 3;
constexpr int kVersionMinor = 12;

// Display texts, kept apart from the widgets so that they can be checked directly.

// Title from the executable's file name: the name whole, or without a ".xyz" ending; then
// " v3.12s", and " /D" when the first argument is exactly "D".
std::string MainCaption(const std::string& exeFileName, const std::string& firstArgument);
// The same with the file name's last four characters dropped whatever they are, as Windows
// programs have it.
std::string LiteralMainCaption(const std::string& exeFileName, const std::string& firstArgument);

// What `Pirax --help` and `Pirax --version` print (the program's file name, its instance and
// settings file); empty for any other first argument, which the program ignores like any but D.
std::string CommandLineText(const std::string& exeFileName, int instance,
                            const std::string& iniName, const std::string& firstArgument);

// The line that --help and --version end with: where this program's settings file is (its
// full path, settings/SettingsLocation.h), or that it has none when its own path is unknown.
std::string SettingsPathLine(const std::string& iniPath);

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

// A log text's characters for the memo: control characters as their printable pictures (a CR as
// a visible return mark), so nothing breaks a line. Works on the text once it is decoded.
std::u16string LogDisplayPictures(std::u16string text);

// The main window's logic: fields, handlers, display texts and the log queue. It reaches its
// controls only through TFormControls, so both control sets share it.
class TMainFrm : public TLogSink, private TFormEvents {
  public:
    // Runs FormCreate on the controls given; startAcquisition false leaves out its last step (no
    // thread, no port): the window tests use it. The controls must outlive the form.
    explicit TMainFrm(TFormControls& controls, bool startAcquisition = true);
    // Runs FormDestroy while the controls still exist.
    ~TMainFrm() override;
    TMainFrm(const TMainFrm&) = delete;
    TMainFrm& operator=(const TMainFrm&) = delete;

    // Log sink: any thread; applied on the GUI thread in call order, never blocking.
    void AddLogLine(const std::string& text) override;
    void ExtendLastLogLine(const std::string& text) override;
    void SetLogAlert() override;

    void FormCreate(TCtl Sender);
    void FormDestroy(TCtl Sender);
    void Exit1Click(TCtl Sender);
    void Timer1Timer(TCtl Sender);
    void Button1Click(TCtl Sender);
    void AutoSetCRegTimer(TCtl Sender);
    void ComboBox1Change(TCtl Sender);
    void Button2Click(TCtl Sender);
    void Button3Click(TCtl Sender);
    void RdModeClick(TCtl Sender);

    void SetDspReg(TIniSettings settings);
    void SetControlEdits();

    TFormControls& Controls() { return controls_; }

  private:
    friend struct TMainFrmTestPeer;

    void ControlEvent(TCtl sender) override;
    void SetLabelText(TCtl id, const std::string& text) { controls_.SetText(id, text); }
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

    TFormControls& controls_;
    std::unique_ptr<TPiraxTh> AcqThread;
    uint8_t CtrlMode = 0;
    uint8_t CtrlGain = 0;
    uint8_t CtrlChannel = 0;
    uint8_t CtrlPowerDown = 0;
    uint8_t CtrlVRef = 0;
    uint8_t CtrlUnipolar = 0;
    uint16_t CtrlFilter = 0;
    TIniSettings settings_;  // as FormCreate read them; Save INI writes them

    bool startAcquisition_;
    bool destroyed_ = false;
    bool stopping_ = false;  // FormDestroy waits for the thread: only the refresh runs
    std::thread::id guiThread_;
    std::mutex logMutex_;
    std::deque<TLogOp> logOps_;
    bool drainPosted_ = false;
};

// The one main window; the converter link reaches the log through it.
extern TMainFrm* MainFrm;

// Provided by the control set the program links (app/qt or app/win32): runs the main window
// until it closes and returns the exit code.
int RunMainWindow(int argc, char** argv);
// Asks the main window to close through its normal path; any thread, also before the window
// exists (it then closes as soon as it is up).
void RequestMainWindowClose();
// Prints a CommandLineText where the program has a terminal for it (the Qt build); false where
// it has none (a Windows window program): the argument is then ignored like any other.
bool PrintCommandLineText(const std::string& text);
