#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Clock.h"
#include "platform/SerialPort.h"

// The converter link: the serial port to the interface board and its command-line protocol.

// The link's port handle: no port (none was set up, or the goodbye closed it), invalid (the open
// failed) or open with the system's own handle of the port. The two states without a port are
// kept apart from that handle, which may be any number: a descriptor may well be 0 (a program
// started with its standard input closed).
class TPortHandle {
  public:
    constexpr TPortHandle() = default;
    static constexpr TPortHandle Invalid() { return TPortHandle(State::Invalid, -1); }
    static constexpr TPortHandle Open(intptr_t native) { return TPortHandle(State::Open, native); }

    constexpr bool IsOpen() const { return state_ == State::Open; }
    constexpr bool IsInvalid() const { return state_ == State::Invalid; }
    constexpr bool IsNoPort() const { return state_ == State::NoPort; }
    // The port's own handle while open; -1 otherwise.
    constexpr intptr_t Native() const { return native_; }
    constexpr bool operator==(const TPortHandle&) const = default;

  private:
    enum class State : uint8_t { NoPort, Invalid, Open };
    constexpr TPortHandle(State s, intptr_t native) : state_(s), native_(native) {}
    State state_ = State::NoPort;
    intptr_t native_ = -1;
};

inline constexpr TPortHandle kNoPortHandle{};
inline constexpr TPortHandle kInvalidHandle = TPortHandle::Invalid();

// A line ends at LF, at a read that brings no byte, or after this many bytes (CRs counted): no
// line of the board comes near it (its longest is the version banner), and a device that never
// sends LF still gives lines of bounded size.
constexpr size_t kMaxLineBytes = 256;

// One link per process: only the first object opens a port. A later one has no port, no lock,
// and does nothing of its own: Initialise fails at once, ReadSample gives no reading and the
// destructor sends nothing.
class TPirax {
  public:
    // Opens "COM<port>" through io (the termios port when null) and logs what happened; waits go
    // through clock (the system clock when null).
    explicit TPirax(uint16_t port, std::unique_ptr<platform::SerialPort> io = nullptr,
                    platform::Clock* clock = nullptr);
    virtual ~TPirax();
    TPirax(const TPirax&) = delete;
    TPirax& operator=(const TPirax&) = delete;

    // One reply line; see kMaxLineBytes.
    std::string ReadLine();
    bool WaitPrompt(uint16_t limit);
    // Logs "OutOrder: " + text as it goes out, CR included (the memo shows it as it likes).
    bool SendText(const char* text);
    bool SendCommand(const char* text, bool wait);
    bool SendCR();

    // True when the initialisation failed, or was cut short by the cancel check.
    bool Initialise(int32_t range, bool extRef, const std::array<std::string, 8>& initCmd);
    // On: once the board has sent anything in an initialisation, a register command whose prompt
    // then stays missing fails it as a refused one does (a board that went off in the middle).
    // Off, as by default, a silent line counts as a prompt throughout.
    void RequirePrompts(bool on) { requirePrompts_ = on; }
    // The step at which the last initialisation failed and why ("w d1 64: ..."); empty when
    // none failed (a cut short one included).
    const std::string& InitFailure() const { return initFailure_; }

    // Asked before every step of the initialisation and of a reopened port's version query: once
    // it answers true the steps left are skipped (nothing more is sent, read, waited or logged).
    // The goodbye of the destructor is not a step: it always goes out. None by default.
    void SetCancel(std::function<bool()> cancel) { cancel_ = std::move(cancel); }
    bool Cancelled() const { return cancel_ && cancel_(); }

    // Reconnection. Whether the port found its line gone (hang-up, device removed, an I/O error)
    // since it was opened.
    bool LineLost() const { return io_->LineLost(); }
    // Closes the port without the goodbye (no one is there to hear it); Handle becomes "no
    // port", so the destructor and Initialise leave the port alone.
    void ClosePort();
    // Opens the same device again and sets its line and time-outs up as the constructor does;
    // nothing is read or logged yet. False when it cannot be opened or refuses its time-outs
    // (closed again then); PortError tells why.
    bool ReopenPort();
    // Whether the board of a reopened port has sent anything yet; reads nothing.
    bool BoardAnswered() { return io_->InputWaiting() > 0; }
    // Wakes the board of a reopened port that sent nothing as the initialisation does, with the
    // space; its prompt, or any reply, then shows in BoardAnswered. Not logged: a board that is
    // off gets it at every try. False when the write failed.
    bool WakeReopened();
    // A reopened port whose board answered: logs "Inicjacja:", then reads and logs the version
    // as the constructor does; a board that answered the wake has its reply up to the prompt
    // taken instead, and the version logged empty, as at a silent open.
    void GreetReopened(bool woken = false);
    // One log line on the port's last failure: the device, what it came to and the system's
    // reason; for a port the system denied, the group to join where a group decides.
    std::string PortFailureDetail() const;
    // The port's error code of the last failed call.
    uint32_t PortError() const { return io_->LastError(); }
    // "COM" and the character 48 + Port.
    std::string DeviceName() const;

    // Whether a whole line is there already, so that ReadLine returns it without waiting: a line
    // end, or kMaxLineBytes bytes, among what the link took ahead and what the port's input
    // holds. Takes those bytes ahead to see them, and never waits: a line still coming stays for
    // the next read.
    bool LineWaiting();

    int32_t ReadConversion();
    // False unless characters 2 to 7 of the line were six hex digits (whatever follows them);
    // code and value then untouched.
    bool ReadSample(uint8_t channel, int32_t& code, double& value);
    uint8_t GetInputFlag() const { return InputFlag ? 255 : 0; }
    // Line errors the port found (and cleared) since it was set up. ReadSample takes them and
    // logs them, "Bledy linii:", at most once a second.
    uint64_t LineErrorCount() const { return lineErrorCount_; }
    static constexpr uint32_t kLineErrorReportMs = 1000;

    std::unique_ptr<std::mutex> Lock;
    std::string Version;
    uint16_t Port = 0;
    TPortHandle Handle;
    // Written byte by byte by Initialise while the GUI thread copies it.
    std::array<std::atomic<uint8_t>, 6> RegImage{};
    bool InputFlag = false;

  private:
    // Line settings and time-outs of an opened port; false when the time-outs could not be read
    // or set.
    bool SetUpPort(bool showTimeoutError);
    // The first non-empty line of up to three, logged as "Wersja:".
    void QueryVersion();
    // The next byte for the readers: what LineWaiting took ahead, then the port's.
    bool NextByte(uint8_t& b);
    void NoteLineErrors();

    std::unique_ptr<platform::SerialPort> io_;
    platform::Clock* clock_;
    std::function<bool()> cancel_;
    bool lastLineValid_ = false;  // set by ReadConversion for ReadSample
    bool requirePrompts_ = false;
    std::string initFailure_;
    // What the readers have had from the board, and how the last prompt wait and write ended.
    uint64_t bytesIn_ = 0;
    bool lastPromptSilent_ = false;
    bool lastWriteOk_ = true;
    // Line errors not yet logged, all of them, and when they were last logged.
    platform::SerialLineErrors lineErrors_;
    uint64_t lineErrorCount_ = 0;
    bool lineErrorsLogged_ = false;
    uint32_t lineErrorsLoggedAt_ = 0;
    // Bytes LineWaiting took from the port that no read has had yet: ahead_ from aheadAt_ on.
    std::string ahead_;
    size_t aheadAt_ = 0;
};

// An init text as a register command: at most seven characters, then CR when it had seven.
std::string FormCommand(const std::string& text);
double CodeToMilliVolts(uint32_t code, const uint8_t image[6]);

constexpr uint16_t FullScaleMv[8] = {10, 20, 40, 80, 160, 320, 640, 1280};

// The last range command sent ("w d2 86\r" until the first Initialise).
const char* RangeCommand();
// Process-wide state back to program start (PortSetupDone, RangeCommand, statistics); tests only.
void ResetLinkStateForTests();
