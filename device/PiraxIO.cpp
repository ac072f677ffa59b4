#include "device/PiraxIO.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "device/LogSink.h"
#include "diagnostics/Global.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"

namespace {

constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;
constexpr uint16_t kShortLimit = 150;
constexpr uint16_t kLongLimit = 1500;
constexpr uint32_t kStepWaitMs = 100;

namespace sf = platform::serial_flags;
// Binary, no parity checking, no flow control either way, DTR and RTS on, abort on error.
constexpr uint32_t kLineFlags = sf::kBinary | sf::kDtrControlEnable | sf::kTXContinueOnXoff |
                                sf::kRtsControlEnable | sf::kAbortOnError;
static_assert(kLineFlags == 20625, "the flag word of the line settings");

// The port is set up once per process; later objects stay without a port.
bool PortSetupDone = false;

constexpr char kDefaultRangeCommand[9] = "w d2 86\r";
char RangeCommandText[9] = "w d2 86\r";

// Diagnostics of the reading thread (argument "D").
uint16_t ReadCount = 0;
uint16_t ElapsedMs = 0;
uint16_t LastTick = 0;
std::string RateText;

// Log texts go to the sink exactly as built here, a command's CR included: the memo decides how
// to show control characters.
void AddLogLine(const std::string& text) {
    if (TLogSink* sink = LogSink()) sink->AddLogLine(text);
}
void ExtendLastLogLine(const std::string& text) {
    if (TLogSink* sink = LogSink()) sink->ExtendLastLogLine(text);
}
void SetLogAlert() {
    if (TLogSink* sink = LogSink()) sink->SetLogAlert();
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Rate over the last report period. A zero period has no rate: show 0.0 rather than divide.
std::string FormatRate(uint16_t reads, uint16_t elapsedMs) {
    const int32_t product = int32_t(reads) * 1000;
    const double rate = elapsedMs == 0 ? 0.0 : double(product) / double(elapsedMs);
    // One decimal after a point whatever the locale (printf would follow LC_NUMERIC, which the
    // window's toolkit takes from the user), right-aligned in five characters.
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rate, std::chars_format::fixed, 1);
    std::string text = ec == std::errc() ? std::string(buf, end) : std::string("?");
    if (text.size() < 5) text.insert(0, 5 - text.size(), ' ');
    return text;
}

void RunStatistics(platform::Clock& clock) {
    if (ReadCount % 1000 == 0) {
        ElapsedMs = uint16_t(uint16_t(clock.TickCount()) - LastTick);
        LastTick = uint16_t(clock.TickCount());
        RateText = FormatRate(ReadCount, ElapsedMs);
        const int32_t pushed = GlobalVar ? GlobalVar->TakePushed() : 0;
        const int32_t extra = GlobalVar ? GlobalVar->TakeExtra() : 0;
        AddLogLine("(" + RateText + "/" + std::to_string(pushed) + "/" + std::to_string(extra) +
                   ")");
        ReadCount = 0;
    }
    if (ReadCount % 100 == 0) ExtendLastLogLine(".");
    ++ReadCount;
}

}  // namespace

std::string FormCommand(const std::string& text) {
    // A 9-byte buffer with CR forced at index 7: seven or more characters become seven plus CR,
    // shorter ones go out as they are.
    char buf[9] = {};
    const size_t n = std::min(text.size(), size_t(8));
    std::memcpy(buf, text.data(), n);
    buf[7] = char(kCR);
    buf[8] = '\0';
    return std::string(buf);
}

double CodeToMilliVolts(uint32_t code, const uint8_t image[6]) {
    const bool unipolar = (image[1] & 0x08) != 0;
    const unsigned index = image[1] & 0x07;
    double full = FullScaleMv[index];
    if (image[5] == 70) full *= 2.0;
    uint32_t m = 0;
    bool negative = false;
    if (unipolar) {
        m = code;
    } else if (code & 0x800000u) {
        m = code - 8388608u;
    } else {
        m = ~code & 8388607u;
        negative = true;
    }
    double value = full * (double(m) / 8388607.0);
    if (negative) value = -value;
    return value;
}

const char* RangeCommand() {
    return RangeCommandText;
}

void ResetLinkStateForTests() {
    PortSetupDone = false;
    std::memcpy(RangeCommandText, kDefaultRangeCommand, sizeof RangeCommandText);
    ReadCount = 0;
    ElapsedMs = 0;
    LastTick = 0;
    RateText.clear();
}

TPirax::TPirax(uint16_t port, std::unique_ptr<platform::SerialPort> io, platform::Clock* clock)
    : io_(io ? std::move(io) : platform::NewSerialPort()),
      clock_(clock ? clock : &platform::SystemClock()) {
    if (PortSetupDone) return;
    PortSetupDone = true;

    Lock = std::make_unique<std::mutex>();
    Port = port;
    const std::string device = DeviceName();
    Handle = io_->Open(device) ? TPortHandle::Open(io_->NativeHandle()) : kInvalidHandle;
    AddLogLine("Inicjacja:" + device);
    if (Handle.IsInvalid()) {
        AddLogLine("Blad inicjacji portu");
        SetLogAlert();
        return;
    }
    if (SetUpPort(true)) QueryVersion();
}

std::string TPirax::DeviceName() const {
    // "COM" and the character 48 + port: a digit for 1..9, something else (which opens nothing)
    // beyond.
    return std::string("COM") + char(48 + Port);
}

bool TPirax::SetUpPort(bool showTimeoutError) {
    platform::SerialLine line;
    if (io_->GetLine(line)) {
        line.BaudRate = 57600;
        line.ByteSize = 8;
        line.Flags = kLineFlags;
        io_->SetLine(line);  // a refused setting leaves the port as it was
    }

    platform::SerialTimeouts t;
    if (!io_->GetTimeouts(t)) return false;
    t.ReadInterval = 10;
    t.ReadTotalMultiplier = 100;
    t.ReadTotalConstant = 500;
    t.WriteTotalMultiplier = 10;
    t.WriteTotalConstant = 500;
    if (!io_->SetTimeouts(t)) {
        if (showTimeoutError)
            platform::ShowErrorBox("SetCommTimeouts error nr: " + std::to_string(io_->LastError()),
                                   "Error");
        return false;
    }
    return true;
}

void TPirax::QueryVersion() {
    // The board prints its version when the port opens; nothing is sent for it.
    Version.clear();
    for (int i = 0; i < 3 && Version.empty() && !Cancelled(); ++i) Version = ReadLine();
    AddLogLine("Wersja:" + Version);
}

void TPirax::ClosePort() {
    // What was taken ahead came over the line that goes.
    ahead_.clear();
    aheadAt_ = 0;
    if (!Handle.IsOpen()) return;
    io_->Close();
    Handle = kNoPortHandle;
}

bool TPirax::ReopenPort() {
    // Only the link that set a port up has one to open again.
    if (!Lock) return false;
    ClosePort();
    if (!io_->Open(DeviceName())) return false;
    Handle = TPortHandle::Open(io_->NativeHandle());
    // Without its time-outs the port would wait for ever: that counts as a failed try.
    if (!SetUpPort(false)) {
        ClosePort();
        return false;
    }
    return true;
}

void TPirax::GreetReopened() {
    AddLogLine("Inicjacja:" + DeviceName());
    QueryVersion();
}

TPirax::~TPirax() {
    // A failed port gets nothing; neither does an object that never had a port.
    if (!Handle.IsOpen()) return;
    SendCommand(" ", true);
    SendCR();
    clock_->Sleep(kStepWaitMs);
    ReadLine();
    io_->Close();
    Handle = kNoPortHandle;
}

std::string TPirax::ReadLine() {
    std::string line;
    uint8_t b = 0;
    // A device that never sends LF still ends a line: what came so far is the line.
    for (size_t n = 0; n < kMaxLineBytes && NextByte(b); ++n) {
        if (b == kLF) break;
        if (b != kCR) line.push_back(char(b));
    }
    return line;
}

bool TPirax::NextByte(uint8_t& b) {
    if (aheadAt_ < ahead_.size()) {
        b = uint8_t(ahead_[aheadAt_++]);
        if (aheadAt_ == ahead_.size()) {
            ahead_.clear();
            aheadAt_ = 0;
        }
        return true;
    }
    return io_->ReadByte(b) == 1;
}

bool TPirax::LineWaiting() {
    // ReadLine ends a line at LF or after kMaxLineBytes bytes.
    auto whole = [this] {
        return ahead_.find(char(kLF), aheadAt_) != std::string::npos ||
               ahead_.size() - aheadAt_ >= kMaxLineBytes;
    };
    if (whole()) return true;
    // Only what is there: each of these reads returns at once.
    for (size_t n = io_->InputWaiting(); n > 0; --n) {
        uint8_t b = 0;
        if (io_->ReadByte(b) != 1) break;
        ahead_.push_back(char(b));
        if (b == kLF || ahead_.size() - aheadAt_ >= kMaxLineBytes) return true;
    }
    return false;
}

bool TPirax::WaitPrompt(uint16_t limit) {
    uint32_t count = 0;
    uint8_t b = 0;
    for (;;) {
        const bool got = NextByte(b);
        ++count;
        if (!got) return true;  // a silent line counts as ready
        if (b == '>') return count < limit;
        if (count > limit) return false;
    }
}

bool TPirax::SendText(const char* text) {
    AddLogLine(std::string("OutOrder: ") + text);
    const size_t n = std::strlen(text);
    size_t written = 0;
    const bool ok = io_->Write(reinterpret_cast<const uint8_t*>(text), n, written);
    return ok && written == n;
}

bool TPirax::SendCommand(const char* text, bool wait) {
    bool ok = SendText(text);
    if (wait && ok) ok = WaitPrompt(kShortLimit);
    return ok;
}

bool TPirax::SendCR() {
    const uint8_t cr = kCR;
    size_t written = 0;
    const bool ok = io_->Write(&cr, 1, written);
    return ok && written == 1;
}

namespace {

// The steps of one initialisation, each run only while the link is not cancelled: from the
// first step that finds it cancelled on, nothing more is sent, read, waited for or logged. A
// sequence whose last step ran is whole, whenever the cancel came.
class TInitSteps {
  public:
    TInitSteps(TPirax& link, platform::Clock& clock) : link_(link), clock_(clock) {}
    bool Live() {
        if (!cancelled_ && link_.Cancelled()) cancelled_ = true;
        return !cancelled_;
    }
    bool Cancelled() const { return cancelled_; }

    void Prompt(uint16_t limit) {
        if (Live()) link_.WaitPrompt(limit);
    }
    // The command's result; false when it was skipped.
    bool Command(const std::string& text, bool wait) {
        return Live() && link_.SendCommand(text.c_str(), wait);
    }
    void CR() {
        if (Live()) link_.SendCR();
    }
    void Pause(uint32_t ms) {
        if (Live()) clock_.Sleep(ms);
    }
    std::string Line() { return Live() ? link_.ReadLine() : std::string(); }
    // The log of what the step before read: written unless that step was skipped.
    void Log(const std::string& text) {
        if (!cancelled_) AddLogLine(text);
    }

  private:
    TPirax& link_;
    platform::Clock& clock_;
    bool cancelled_ = false;
};

}  // namespace

bool TPirax::Initialise(int32_t range, bool extRef, const std::array<std::string, 8>& initCmd) {
    // A failed port, or a second link of the process, which has no port to initialise.
    if (!Handle.IsOpen()) return true;
    TInitSteps step(*this, *clock_);

    // Wake the board; whatever it answers is of no account.
    step.Prompt(kShortLimit);
    step.Command(" ", true);
    step.Pause(kStepWaitMs);
    step.Prompt(kLongLimit);
    step.Prompt(kLongLimit);
    step.Command(" ", true);
    step.Line();
    step.Pause(kStepWaitMs);
    step.Prompt(kLongLimit);
    step.Pause(kStepWaitMs);
    step.Prompt(kLongLimit);
    step.Line();
    step.CR();
    step.Prompt(kLongLimit);

    bool error = false;
    // Once one register command failed, the rest are skipped (neither sent nor logged).
    auto reg = [&](const std::string& text) {
        if (!error && step.Live()) error = !step.Command(text, true);
    };
    RegImage[1] = uint8_t(uint32_t(range) + 128u);  // modulo 256
    if (range >= 0 && range <= 7) {
        std::memcpy(RangeCommandText, "w d2 8", 6);
        RangeCommandText[6] = char('0' + range);
        RangeCommandText[7] = char(kCR);
        RangeCommandText[8] = '\0';
    }
    reg(RangeCommandText);
    reg(FormCommand(initCmd[1]));
    RegImage[2] = 137;
    if (extRef) {
        reg("w e6 46\r");
        RegImage[5] = 70;
    }
    reg(FormCommand(initCmd[3]));
    reg(FormCommand(initCmd[4]));
    step.Pause(kStepWaitMs);
    reg(FormCommand(initCmd[5]));
    step.Pause(kStepWaitMs);
    reg(FormCommand(initCmd[6]));
    step.Pause(kStepWaitMs);
    RegImage[0] = 96;
    step.Pause(kStepWaitMs);

    // The board's register listing, logged line by line as it came (empty when it timed out).
    step.Command("w\r", false);
    step.Pause(kStepWaitMs);
    for (int i = 0; i < 7; ++i) {
        const std::string line = step.Line();
        step.Log(line);
    }
    step.Pause(kStepWaitMs);

    // Start the conversions.
    step.Command(FormCommand(initCmd[7]), false);
    for (int i = 0; i < 3; ++i) step.Line();
    step.Pause(50);
    step.CR();
    for (int i = 0; i < 3; ++i) step.Line();
    step.CR();
    step.Prompt(kShortLimit);
    std::string data;
    for (int i = 0; i < 5; ++i) data = step.Line();
    step.Log("Data:" + data);
    return error || step.Cancelled();
}

int32_t TPirax::ReadConversion() {
    const std::string line = ReadLine();
    int32_t result = 0;
    lastLineValid_ = false;
    if (!line.empty()) {
        InputFlag = line[0] == 'T';
        const std::string digits = line.substr(1, 6);
        bool allHex = !digits.empty();
        for (char c : digits) allHex = allHex && IsHexDigit(c);
        if (allHex) {
            uint32_t v = 0;
            std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
            result = int32_t(v);
        }
        // Characters 2 to 7 are the code whatever follows them. Two lines joined where a line
        // end went missing are a corrupted line like any other: read as their first seven
        // characters show.
        lastLineValid_ = allHex && digits.size() == 6;
    }
    if (platform::FirstArgument() == "D") RunStatistics(*clock_);
    return result;
}

bool TPirax::ReadSample(uint8_t /*channel*/, int32_t& code, double& value) {
    std::unique_lock<std::mutex> guard;
    if (Lock) guard = std::unique_lock<std::mutex>(*Lock);
    const int32_t c = ReadConversion();
    // A timed-out or malformed line is no reading: the caller keeps its previous one.
    if (!lastLineValid_) return false;
    uint8_t image[6];
    for (size_t i = 0; i < 6; ++i) image[i] = RegImage[i];
    code = c;
    value = CodeToMilliVolts(uint32_t(c), image);
    return true;
}
