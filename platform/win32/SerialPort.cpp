/*
 * Drives a serial port through the Win32 comm functions and reports failures both as system error
 * codes and as portable fault kinds. The port object reaches the kernel through a replaceable call
 * table, so its own logic covers state, error accounting and the detection of a vanished line.
 * Open comes first; until it succeeds, settings and transfers are refused. A failed transfer
 * passes through one routine that acknowledges line errors, adds them to a running tally and
 * decides whether the line is lost. The free functions at the end classify and word the error
 * codes and vet device names.
 */
#include "platform/SerialPort.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/win32/CommCalls.h"

namespace platform {
namespace {

// The flag word is the DWORD of bit fields that follows DCBlength and BaudRate.
constexpr size_t kFlagsOffset = offsetof(DCB, BaudRate) + sizeof(DWORD);
// Guards the raw copies below: with two DWORDs in front, the flag word covers bytes 8 to 11 and
// wReserved starts at 12.
static_assert(kFlagsOffset + sizeof(DWORD) == offsetof(DCB, wReserved));
// fBinary .. fAbortOnError; the bits above belong to the system.
constexpr uint32_t kFlagMask = (1u << 15) - 1;

// The errors of the line that stop every transfer when fAbortOnError is set.
constexpr DWORD kLineErrors = CE_BREAK | CE_FRAME | CE_OVERRUN | CE_RXOVER | CE_RXPARITY;

// Bit fields have no address of their own, so the whole word is copied out by offset.
uint32_t FlagWord(const DCB& dcb) {
    uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const char*>(&dcb) + kFlagsOffset, sizeof word);
    return word;
}

void SetFlagWord(DCB& dcb, uint32_t flags) {
    // Replaces the low 15 bits and keeps the upper 17 as the system gave them: a word of
    // 0xABCD8001 with flags 0x1011 becomes 0xABCD9011.
    const uint32_t word = (FlagWord(dcb) & ~kFlagMask) | (flags & kFlagMask);
    std::memcpy(reinterpret_cast<char*>(&dcb) + kFlagsOffset, &word, sizeof word);
}

// Codes of a failed ReadFile or WriteFile that mean the line is gone: the device was removed
// (USB serial drivers answer 22, 5, 31, 1167 or 1617 once unplugged), the port aborts every
// transfer and no line error explains it (995), or Wine's answer after the pseudo-terminal
// behind COMn hung up (21).
bool LineGone(DWORD err) {
    switch (err) {
        case ERROR_ACCESS_DENIED:         // 5
        case ERROR_NOT_READY:             // 21
        case ERROR_BAD_COMMAND:           // 22
        case ERROR_GEN_FAILURE:           // 31
        case ERROR_OPERATION_ABORTED:     // 995
        case ERROR_DEVICE_NOT_CONNECTED:  // 1167
        case ERROR_DEVICE_REMOVED:        // 1617
            return true;
        default:
            return false;
    }
}

// The system reports bits, not counts, so one call adds at most one per kind. CE_OVERRUN and
// CE_RXOVER share a counter: both set together still add one Overrun.
SerialLineErrors LineErrorsOf(DWORD errors) {
    SerialLineErrors e;
    if (errors & CE_FRAME) ++e.Framing;
    if (errors & (CE_OVERRUN | CE_RXOVER)) ++e.Overrun;
    if (errors & CE_RXPARITY) ++e.Parity;
    if (errors & CE_BREAK) ++e.Break;
    return e;
}

// Plain forwarding without state. The null OVERLAPPED pointers fit the handle from Create, which
// is opened without FILE_FLAG_OVERLAPPED.
class KernelCommCalls final : public CommCalls {
  public:
    HANDLE Create(const char* name) override {
        return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    BOOL GetState(HANDLE h, DCB* dcb) override { return GetCommState(h, dcb); }
    BOOL SetState(HANDLE h, DCB* dcb) override { return SetCommState(h, dcb); }
    BOOL GetTimeouts(HANDLE h, COMMTIMEOUTS* t) override { return GetCommTimeouts(h, t); }
    BOOL SetTimeouts(HANDLE h, COMMTIMEOUTS* t) override { return SetCommTimeouts(h, t); }
    BOOL Read(HANDLE h, void* data, DWORD n, DWORD* got) override {
        return ReadFile(h, data, n, got, nullptr);
    }
    BOOL Write(HANDLE h, const void* data, DWORD n, DWORD* done) override {
        return WriteFile(h, data, n, done, nullptr);
    }
    BOOL ClearError(HANDLE h, DWORD* errors, COMSTAT* stat) override {
        return ClearCommError(h, errors, stat);
    }
    BOOL Close(HANDLE h) override { return CloseHandle(h); }
    DWORD LastError() override { return GetLastError(); }
};

class Win32SerialPort final : public SerialPort {
  public:
    explicit Win32SerialPort(std::unique_ptr<CommCalls> calls) : calls_(std::move(calls)) {}
    ~Win32SerialPort() override { Close(); }

    bool Open(const std::string& device) override {
        // Any port already open is given up first, even if the new name is then refused.
        Close();
        if (SerialDevicePath(device).empty()) return Fail(ERROR_FILE_NOT_FOUND);
        // Read and write, not shared, existing device only, synchronous transfers.
        HANDLE h = calls_->Create(device.c_str());
        if (h == INVALID_HANDLE_VALUE) return Fail(calls_->LastError());
        handle_ = h;
        haveDcb_ = false;
        lastError_ = 0;
        lost_ = false;
        // The tally is cleared here and not in Close, so errors counted before a close can still
        // be taken until the next successful Open.
        lineErrors_ = {};
        return true;
    }

    bool GetLine(SerialLine& line) override {
        if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!calls_->GetState(handle_, &dcb)) return Fail(calls_->LastError());
        dcb_ = dcb;
        haveDcb_ = true;
        line.BaudRate = dcb.BaudRate;
        line.ByteSize = dcb.ByteSize;
        line.Flags = FlagWord(dcb) & kFlagMask;
        return true;
    }

    bool SetLine(const SerialLine& line) override {
        if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
        // Every other field as the port last reported it.
        DCB dcb = dcb_;
        // Without an earlier GetLine or SetLine on this handle there is no cached state, and a
        // zeroed DCB would overwrite settings that SerialLine does not carry.
        if (!haveDcb_) {
            dcb = DCB{};
            dcb.DCBlength = sizeof dcb;
            if (!calls_->GetState(handle_, &dcb)) return Fail(calls_->LastError());
        }
        dcb.BaudRate = line.BaudRate;
        dcb.ByteSize = line.ByteSize;
        SetFlagWord(dcb, line.Flags);
        if (!calls_->SetState(handle_, &dcb)) return Fail(calls_->LastError());
        // Cached only once the port has accepted it: after a refusal the next call still builds on
        // the last good state.
        dcb_ = dcb;
        haveDcb_ = true;
        return true;
    }

    bool GetTimeouts(SerialTimeouts& t) override {
        if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
        COMMTIMEOUTS ct{};
        if (!calls_->GetTimeouts(handle_, &ct)) return Fail(calls_->LastError());
        t.ReadInterval = ct.ReadIntervalTimeout;
        t.ReadTotalMultiplier = ct.ReadTotalTimeoutMultiplier;
        t.ReadTotalConstant = ct.ReadTotalTimeoutConstant;
        t.WriteTotalMultiplier = ct.WriteTotalTimeoutMultiplier;
        t.WriteTotalConstant = ct.WriteTotalTimeoutConstant;
        return true;
    }

    bool SetTimeouts(const SerialTimeouts& t) override {
        if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
        COMMTIMEOUTS ct{};
        // Times are in milliseconds. ReadByte asks for one byte, so its total limit is multiplier
        // plus constant: 10 and 50 give 60 ms. Both at zero mean no total limit.
        ct.ReadIntervalTimeout = t.ReadInterval;
        ct.ReadTotalTimeoutMultiplier = t.ReadTotalMultiplier;
        ct.ReadTotalTimeoutConstant = t.ReadTotalConstant;
        ct.WriteTotalTimeoutMultiplier = t.WriteTotalMultiplier;
        ct.WriteTotalTimeoutConstant = t.WriteTotalConstant;
        if (!calls_->SetTimeouts(handle_, &ct)) return Fail(calls_->LastError());
        return true;
    }

    size_t ReadByte(uint8_t& byte) override {
        if (!IsOpen()) {
            Fail(ERROR_INVALID_HANDLE);
            return 0;
        }
        DWORD got = 0;
        if (!calls_->Read(handle_, &byte, 1, &got)) {
            FailTransfer(calls_->LastError());
            return 0;
        }
        // A read that times out succeeds with got at 0. It returns 0 as a failure does, but leaves
        // lastError_ untouched.
        return got == 1 ? 1 : 0;
    }

    size_t InputWaiting() override {
        if (!IsOpen()) return 0;
        DWORD errors = 0;
        COMSTAT stat{};
        if (!calls_->ClearError(handle_, &errors, &stat)) {
            FailTransfer(calls_->LastError());
            return 0;
        }
        // Asking acknowledges a line error as well: it is counted here as a failed transfer's.
        lineErrors_ += LineErrorsOf(errors);
        return stat.cbInQue;
    }

    bool Write(const uint8_t* data, size_t n, size_t& written) override {
        written = 0;
        if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
        DWORD done = 0;
        const BOOL ok = calls_->Write(handle_, data, static_cast<DWORD>(n), &done);
        // Copied before the result is checked, since a failed write may have sent part of the
        // data. Success is not checked against n either: the caller compares written with n.
        written = done;
        if (!ok) return FailTransfer(calls_->LastError());
        return true;
    }

    void Close() override {
        if (!IsOpen()) return;
        calls_->Close(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        haveDcb_ = false;
        lost_ = false;
    }

    uint32_t LastError() const override { return lastError_; }
    intptr_t NativeHandle() const override {
        return IsOpen() ? reinterpret_cast<intptr_t>(handle_) : -1;
    }
    // Stays set through later transfers, even successful ones, until Close or a successful Open.
    bool LineLost() const override { return lost_; }
    SerialLineErrors TakeLineErrors() override {
        const SerialLineErrors e = lineErrors_;
        lineErrors_ = {};
        return e;
    }

  private:
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Returns false so that callers can fail in one statement. Successful calls do not reset the
    // code, except Open, so LastError has meaning only after a failure.
    bool Fail(DWORD err) {
        lastError_ = err;
        return false;
    }
    // With fAbortOnError a line error (framing, overrun, parity, break) fails this transfer and
    // every later one until ClearCommError acknowledges it: acknowledged here and counted, the
    // next transfer goes on. A failure that no line error explains may be the line gone.
    bool FailTransfer(DWORD err) {
        // The caller has fetched err already, because this call may overwrite the thread's last
        // error. For example, 995 with CE_FRAME set counts one framing error and the line stays;
        // 995 with no error bits marks it lost.
        DWORD errors = 0;
        COMSTAT stat{};
        if (calls_->ClearError(handle_, &errors, &stat)) {
            lineErrors_ += LineErrorsOf(errors);
            if (errors & kLineErrors) return Fail(err);
        }
        if (LineGone(err)) lost_ = true;
        return Fail(err);
    }

    std::unique_ptr<CommCalls> calls_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    // Valid only while haveDcb_ is true. Open and Close drop it, so one device's settings never
    // reach another.
    DCB dcb_{};
    bool haveDcb_ = false;
    bool lost_ = false;
    SerialLineErrors lineErrors_;  // acknowledged, not yet taken
    uint32_t lastError_ = 0;
};

}  // namespace

std::unique_ptr<CommCalls> SystemCommCalls() {
    return std::make_unique<KernelCommCalls>();
}

// The port takes ownership of the calls and uses them in its destructor to close the handle.
std::unique_ptr<SerialPort> NewSerialPortOn(std::unique_ptr<CommCalls> calls) {
    return std::make_unique<Win32SerialPort>(std::move(calls));
}

std::unique_ptr<SerialPort> NewSerialPort() {
    return NewSerialPortOn(SystemCommCalls());
}

// Access denied counts as Busy here, which fits a failed Open. During a transfer the same code
// marks the line as gone, so LineLost has to be asked as well.
SerialFault SerialFaultOf(uint32_t error) {
    switch (error) {
        case ERROR_SUCCESS:
            return SerialFault::None;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_INVALID_NAME:
            return SerialFault::Absent;
        case ERROR_ACCESS_DENIED:  // a port is one program's at a time
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return SerialFault::Busy;
        case ERROR_PRIVILEGE_NOT_HELD:
            return SerialFault::Denied;
        case ERROR_NOT_READY:
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_OPERATION_ABORTED:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
            return SerialFault::Lost;
        case ERROR_SEM_TIMEOUT:
        case WAIT_TIMEOUT:
        case ERROR_TIMEOUT:
            return SerialFault::TimedOut;
        default:
            return SerialFault::Other;
    }
}

std::string SerialErrorText(uint32_t error) {
    char buf[512] = {};
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, sizeof buf, nullptr);
    std::string text(buf, n);
    // System messages end in a line break, which would split a log line. An unknown code yields no
    // text and falls back to its number, such as "error 5".
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(error) : text;
}

std::string SerialAccessGroup(const std::string&) {
    return {};
}

std::string SerialDevicePath(const std::string& device) {
    // The length is tested first, so device[3] exists when it is read. "COM3" comes back
    // unchanged; "COM0", "COM10" and "com3" give an empty string, which Open treats as a missing
    // device.
    if (device.size() != 4 || device.compare(0, 3, "COM") != 0 || device[3] < '1' ||
        device[3] > '9') {
        return {};
    }
    return device;
}

}  // namespace platform
