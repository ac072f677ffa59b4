#include "app/PiraxMain.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "diagnostics/StdErr.h"
#include "exchange/SMem.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "settings/SettingsLocation.h"

TMainFrm* MainFrm = nullptr;

// ---- display texts ----

namespace {

// Fixed notation with a point whatever the locale: printf would follow LC_NUMERIC, which the
// toolkit takes from the user's environment. Right-aligned in width characters.
std::string FixedPoint(double value, int decimals, size_t width = 0) {
    char buf[400];  // enough for any double in fixed notation with two decimals
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    std::string text = ec == std::errc() ? std::string(buf, end) : std::string("?");
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

// " v3.12s", then " /D" when the first argument is exactly "D".
std::string CaptionTail(const std::string& firstArgument) {
    char version[32];
    std::snprintf(version, sizeof version, " v%d.%02ds", kVersionMajor, kVersionMinor);
    return firstArgument == "D" ? std::string(version) + " /D" : std::string(version);
}

}  // namespace

std::string MainCaption(const std::string& exeFileName, const std::string& firstArgument) {
    std::string name = exeFileName;
    // Executables here carry no extension; a copy named like "Test.exe" still loses it.
    if (name.size() >= 4 && name[name.size() - 4] == '.') name.resize(name.size() - 4);
    return name + CaptionTail(firstArgument);
}

std::string LiteralMainCaption(const std::string& exeFileName, const std::string& firstArgument) {
    const size_t keep = exeFileName.size() >= 4 ? exeFileName.size() - 4 : 0;
    return exeFileName.substr(0, keep) + CaptionTail(firstArgument);
}

std::string CommandLineText(const std::string& exeFileName, int instance,
                            const std::string& iniName, const std::string& firstArgument) {
    const TSharedNames names = InstanceNames(instance);
    const std::string version = MainCaption(exeFileName, "") + ", instance " +
                                std::to_string(instance) + ": settings " + iniName + ", block " +
                                names.Map + ", mutex " + names.Mutex + ", signature \"" +
                                names.Signature + "\"\n";
    if (firstArgument == "--version") return version;
    if (firstArgument != "--help") return "";
    return "Usage: " + exeFileName + " [D]\n\n" +
           "The acquisition driver of the AD7712 converter board. It reads " + iniName +
           " (the settings\nfile named at the end: beside the program, or in the user's folder "
           "when installed),\nopens the board's port (COM in the settings, 9 by default; COMn "
           "is the path in\nPIRAX_COMn, else /dev/ttyS(n-1)), sets the converter up and hands "
           "the smoothed values\nto a host program through the shared block " +
           names.Map +
           ".\n\n"
           "  D          (exactly this, as the first argument) adds \" /D\" to the title and the\n"
           "             diagnostic statistics to the log\n"
           "  --help     this text\n"
           "  --version  the version line and the settings file\n\n"
           "Only the first argument counts; any other is ignored. Without a display the window\n"
           "runs on Qt's offscreen platform. README.md tells the settings and the log.\n\n" +
           version;
}

std::string SettingsPathLine(const std::string& iniPath) {
    return "settings file: " +
           (iniPath.empty() ? std::string("none (the program's path is unknown)") : iniPath) + "\n";
}

TStatusTexts StatusTexts(const TRegImage& image) {
    const uint8_t byte1 = static_cast<uint8_t>(image.Lo >> 8);
    const uint8_t byte5 = static_cast<uint8_t>(image.Hi >> 8);
    const uint8_t gainCode = byte1 & 0x07;
    const uint8_t extRef = byte5 == 0x46 ? 1 : 0;
    const uint8_t unipolar = (byte1 >> 3) & 1;
    char gain[32];
    std::snprintf(gain, sizeof gain, "%umV  (Zakres %u)", unsigned(DisplayFullScaleMv[gainCode]),
                  unsigned(gainCode));
    // Built in one piece: assigning literals to the members trips a false -Wrestrict of g++ 12 at
    // -O3.
    return TStatusTexts{"normal mode",
                        gain,
                        "0",
                        "normal",
                        "24-bit",
                        extRef ? "1  (EXT)" : "0  (INT)",
                        unipolar ? "1  (unipolar)" : "0  (bipolar)",
                        gainCode,
                        extRef,
                        unipolar};
}

std::string BinaryDigits24(uint32_t code) {
    std::string digits(24, '0');
    for (int bit = 0; bit < 24; ++bit)
        if (code & (1u << bit)) digits[23 - bit] = '1';
    return digits;
}

std::string MilliVoltText(double value) {
    std::string text = FixedPoint(value, 2);
    // -0.004 rounds to zero: show "0.00", not "-0.00".
    if (text == "-0.00") text = "0.00";
    return text + " mV";
}

std::string InputText(int32_t inputs, int32_t mask) {
    return (inputs & mask) ? "off" : "on";
}

std::string Button1TraceText(double value, int32_t result) {
    return "Data:" + FixedPoint(value, 1, 5) + " Cnt:" + std::to_string(result);
}

std::u16string LogDisplayPictures(std::u16string text) {
    for (char16_t& c : text) {
        if (c == u'\r')
            c = 0x21B5;  // the return mark
        else if (c < 0x20 && c != u'\t')
            c = char16_t(0x2400 + c);  // control pictures: a LF must not start a new line
        else if (c == 0x7F)
            c = 0x2421;
    }
    return text;
}

// ---- the window ----

TMainFrm::TMainFrm(TFormControls& controls, bool startAcquisition)
    : controls_(controls),
      startAcquisition_(startAcquisition),
      guiThread_(std::this_thread::get_id()) {
    MainFrm = this;
    SetLogSink(this);
    // Calls that the acquisition thread hands over (Synchronize, the log) run from the event
    // loop, and from the wait for the thread's end.
    platform::MainQueue::SetWakeup(
        [&controls] { controls.PostToGui([] { platform::MainQueue::Drain(); }); });
    controls_.SetEvents(this);
    FormCreate(TCtl::MainFrm);
}

TMainFrm::~TMainFrm() {
    // The controls still exist here, so the stop can still write to the memo.
    FormDestroy(TCtl::MainFrm);
    // Nothing handed over may run after the form is gone.
    platform::MainQueue::Drain();
    controls_.SetEvents(nullptr);
    platform::MainQueue::SetWakeup(nullptr);
    if (LogSink() == this) SetLogSink(nullptr);
    if (MainFrm == this) MainFrm = nullptr;
}

void TMainFrm::ControlEvent(TCtl sender) {
    // While the stop waits, nothing the user does (nor the one-shot timer, which takes a value
    // from the block) acts; the display goes on.
    if (stopping_ && sender != TCtl::Timer1) return;
    switch (sender) {
        case TCtl::Exit1:
            return Exit1Click(sender);
        case TCtl::Timer1:
            return Timer1Timer(sender);
        case TCtl::AutoSetCReg:
            return AutoSetCRegTimer(sender);
        case TCtl::Button1:
            return Button1Click(sender);
        case TCtl::Button2:
            return Button2Click(sender);
        case TCtl::Button3:
            return Button3Click(sender);
        case TCtl::ComboBox1:
            return ComboBox1Change(sender);
        case TCtl::RdMode:
            return RdModeClick(sender);
        default:
            return;
    }
}

void TMainFrm::FormCreate(TCtl) {
    controls_.SetEnabled(TCtl::RdMode, false);
    const std::string exe = std::filesystem::path(platform::ExecutablePath()).filename().string();
    controls_.SetCaption(controls_.CaptionRule() == TCaptionRule::DropLastFour
                             ? LiteralMainCaption(exe, platform::FirstArgument())
                             : MainCaption(exe, platform::FirstArgument()));
    controls_.SelectItem(TCtl::ComboBox1, 0);
    ComboBox1Change(TCtl::MainFrm);
    Timer1Timer(TCtl::MainFrm);
    TIniSettings settings;
    LoadSettings(settings);
    settings_ = settings;
    if (!settings.Enabled) controls_.SetClientWidth(kNarrowClientWidth);
    SetDspReg(settings);
    CtrlMode = 1;
    SetControlEdits();
    controls_.StartTimer(TCtl::Timer1, kTimer1Ms);
    // How the block was had at start-up, now that there is a log to tell it.
    if (SharedMem)
        for (const std::string& line : SharedMem->StartReport()) AddLogLine(line);
    if (startAcquisition_) StartAcquisition(settings);
}

void TMainFrm::FormDestroy(TCtl) {
    if (destroyed_) return;
    destroyed_ = true;
    StopAcquisition();
    // What the thread logged while it was ending.
    DrainLog();
}

void TMainFrm::Exit1Click(TCtl) {
    controls_.Close();
}

void TMainFrm::SetDspReg(TIniSettings settings) {
    CtrlGain = settings.Range;
    CtrlVRef = settings.ExtRef ? 1 : 0;
}

void TMainFrm::SetControlEdits() {
    controls_.SetText(TCtl::Edit1, std::to_string(CtrlMode));
    controls_.SetText(TCtl::Edit2, std::to_string(CtrlGain));
    controls_.SetText(TCtl::Edit3, std::to_string(CtrlChannel));
    controls_.SetText(TCtl::Edit4, std::to_string(CtrlPowerDown));
    controls_.SetText(TCtl::Edit7,
                      std::to_string(CtrlVRef) + (CtrlVRef == 1 ? " (EXT)" : " (INT)"));
    controls_.SetText(TCtl::Edit8, std::to_string(CtrlUnipolar));
    controls_.SetText(TCtl::Edit9, std::to_string(CtrlFilter));
}

void TMainFrm::SettingsToInitState(TIniSettings settings, TInitState& state) {
    ::SettingsToInitState(settings, state);
}

// ---- acquisition ----

void TMainFrm::StartAcquisition(const TIniSettings& settings) {
    AcqThread = std::make_unique<TPiraxTh>(settings.ComPort, settings.PeriodMs, true);
    AcqThread->MedianSize = static_cast<int32_t>(static_cast<uint32_t>(settings.FilterM));
    AcqThread->MeanSize = static_cast<int32_t>(static_cast<uint32_t>(settings.FilterS));
    TInitState state;
    SettingsToInitState(settings, state);
    AcqThread->SetInitState(state);
    AcqThread->SetTimeCriticalPriority();
    AcqThread->Resume();
}

void TMainFrm::StopAcquisition() {
    if (!AcqThread) return;
    AcqThread->Terminate();
    // The loop ends at its next step; meanwhile the window stays alive and serves Synchronize
    // and the log.
    stopping_ = true;
    controls_.ServeUntil([this] { return AcqThread->Finished(); });
    // The loop has ended: the destruction frees the link, whose goodbye (a silent board waits
    // out its reply time-outs) closes the port. It runs beside the window, which keeps being
    // served; the display sees no thread any more.
    std::unique_ptr<TPiraxTh> ended = std::move(AcqThread);
    std::atomic<bool> freed{false};
    std::thread goodbye([&ended, &freed] {
        ended.reset();
        freed = true;
    });
    controls_.ServeUntil([&freed] { return freed.load(); });
    goodbye.join();
}

// ---- display ----

void TMainFrm::Timer1Timer(TCtl) {
    if (!AcqThread) return;
    // Until the link exists there is no register image: the panel keeps its design texts.
    if (AcqThread->HasLink()) {
        TRegImage image{};
        AcqThread->GetRegisters(image);
        ShowStatus(image);
    }
    ShowData(static_cast<uint32_t>(AcqThread->LastCodeOf(0)), 0, AcqThread->LastValueOf(0), 0.0);
    ShowInputs(SharedMem ? SharedMem->GetInputs() : 0);
}

void TMainFrm::ShowStatus(const TRegImage& image) {
    const TStatusTexts t = StatusTexts(image);
    SetLabelText(TCtl::Label6, t.Mode);
    CtrlGain = t.GainCode;
    SetLabelText(TCtl::Label8, t.Gain);
    SetLabelText(TCtl::Label10, t.Channel);
    SetLabelText(TCtl::Label12, t.PowerDown);
    SetLabelText(TCtl::Label14, t.WordLength);
    CtrlVRef = t.ExtRef;
    SetLabelText(TCtl::Label18, t.VRef);
    CtrlUnipolar = t.Unipolar;
    SetLabelText(TCtl::Label20, t.Polarity);
}

void TMainFrm::ShowData(uint32_t code0, uint32_t code1, double value0, double value1) {
    SetLabelText(TCtl::Ch0_B, BinaryDigits24(code0));
    SetLabelText(TCtl::Ch1_B, BinaryDigits24(code1));
    SetLabelText(TCtl::Ch0_mV, MilliVoltText(value0));
    SetLabelText(TCtl::Ch1_mV, MilliVoltText(value1));
}

void TMainFrm::ShowInputs(int32_t inputs) {
    SetLabelText(TCtl::Label36, InputText(inputs, kInputAMask));
    SetLabelText(TCtl::Label38, InputText(inputs, kInputBMask));
}

void TMainFrm::Button1Click(TCtl Sender) {
    double value = 0.0;
    // Takes the value away from the host; only the trace sees it.
    const int32_t result = SharedMem ? SharedMem->GetSample(0, value) : -1;
    StdErrWrite(Button1TraceText(value, result));
    Timer1Timer(Sender);
}

void TMainFrm::AutoSetCRegTimer(TCtl Sender) {
    controls_.StopTimer(TCtl::AutoSetCReg);
    StdErrWrite("Autoinit");
    Button1Click(Sender);
}

void TMainFrm::ComboBox1Change(TCtl) {}
void TMainFrm::Button2Click(TCtl) {}

// Save INI: where there is no settings file yet (an installed program's first run: the user's
// folder), the settings the driver runs with become one, to edit for the next start.
void TMainFrm::Button3Click(TCtl) {
    const std::string path = IniFilePath();
    std::string error;
    switch (SaveSettingsFile(path, settings_, error)) {
        case TSettingsSave::Written:
            return AddLogLine("Zapis INI:" + path);
        case TSettingsSave::Kept:
            return AddLogLine("Zapis INI:" + path + " (jest, bez zmian)");
        case TSettingsSave::Failed:
            return AddLogLine("Blad zapisu INI:" + error);
    }
}
void TMainFrm::RdModeClick(TCtl) {}

// ---- log sink ----

void TMainFrm::AddLogLine(const std::string& text) {
    QueueLogOp({TLogOp::Add, text});
}
void TMainFrm::ExtendLastLogLine(const std::string& text) {
    QueueLogOp({TLogOp::Extend, text});
}
void TMainFrm::SetLogAlert() {
    QueueLogOp({TLogOp::Alert, {}});
}

void TMainFrm::QueueLogOp(TLogOp op) {
    const bool onGui = std::this_thread::get_id() == guiThread_;
    bool post = false;
    {
        std::lock_guard guard(logMutex_);
        logOps_.push_back(std::move(op));
        if (!onGui && !drainPosted_) post = drainPosted_ = true;
    }
    if (onGui)
        DrainLog();  // what other threads queued first, then this call
    else if (post)
        platform::MainQueue::Post([this] { DrainLog(); });
}

void TMainFrm::DrainLog() {
    std::deque<TLogOp> ops;
    {
        std::lock_guard guard(logMutex_);
        ops.swap(logOps_);
        drainPosted_ = false;
    }
    for (const TLogOp& op : ops) ApplyLogOp(op);
}

void TMainFrm::ApplyLogOp(const TLogOp& op) {
    switch (op.Op) {
        case TLogOp::Add:
            controls_.AddMemoLine(TCtl::Memo1, op.Text);
            break;
        case TLogOp::Extend:
            controls_.ExtendMemoLine(TCtl::Memo1, op.Text);
            break;
        case TLogOp::Alert:
            controls_.SetTextColour(TCtl::Memo1, kAlertColour);
            break;
    }
}
