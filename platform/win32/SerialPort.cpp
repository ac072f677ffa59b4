#include "platform/SerialPort.h"

#include <windows.h>

#include <cstddef>
#include <cstring>

namespace platform {
namespace {

// The flag word is the DWORD of bit fields that follows DCBlength and BaudRate.
constexpr size_t kFlagsOffset = offsetof(DCB, BaudRate) + sizeof(DWORD);
static_assert(kFlagsOffset + sizeof(DWORD) == offsetof(DCB, wReserved));
// fBinary .. fAbortOnError; the bits above belong to the system.
constexpr uint32_t kFlagMask = (1u << 15) - 1;

// The errors of the line that stop every transfer when fAbortOnError is set.
constexpr DWORD kLineErrors = CE_BREAK | CE_FRAME | CE_OVERRUN | CE_RXOVER | CE_RXPARITY;

uint32_t FlagWord(const DCB& dcb) {
    uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const char*>(&dcb) + kFlagsOffset, sizeof word);
    return word;
}

void SetFlagWord(DCB& dcb, uint32_t flags) {
    const uint32_t word = (FlagWord(dcb) & ~kFlagMask) | (flags & kFlagMask);
    std::memcpy(reinterpret_cast<char*>(&dcb) + kFlagsOffset, &word, sizeof word);
}

// Codes of a failed ReadFile or WriteFile that mean the line is gone: the device was removed
// (USB serial drivers answer 22, 5, 31, 1167 or 1617 once unplugged), the port aborts every
// transfer after a line error (995, fAbortOnError: only a reopen clears it here), or Wine's
// answer after the pseudo-terminal behind COMn hung up (21).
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

class Win32SerialPort final : public SerialPort {
  public:
    ~Win32SerialPort() override { Close(); }

    bool Open(const std::string& device) override {
        Close();
        if (SerialDevicePath(device).empty()) return Fail(ERROR_FILE_NOT_FOUND);
        // Read and write, not shared, existing device only, synchronous transfers.
        HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return Fail(GetLastError());
        handle_ = h;
        haveDcb_ = false;
        lastError_ = 0;
        lost_ = false;
        aborted_ = false;
        return true;
    }

    bool GetLine(SerialLine& line) override {
        if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle_, &dcb)) return Fail(GetLastError());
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
        if (!haveDcb_) {
            dcb = DCB{};
            dcb.DCBlength = sizeof dcb;
            if (!GetCommState(handle_, &dcb)) return Fail(GetLastError());
        }
        dcb.BaudRate = line.BaudRate;
        dcb.ByteSize = line.ByteSize;
        SetFlagWord(dcb, line.Flags);
        if (!SetCommState(handle_, &dcb)) return Fail(GetLastError());
        dcb_ = dcb;
        haveDcb_ = true;
        return true;
    }

    bool GetTimeouts(SerialTimeouts& t) override {
        if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
        COMMTIMEOUTS ct{};
        if (!GetCommTimeouts(handle_, &ct)) return Fail(GetLastError());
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
        ct.ReadIntervalTimeout = t.ReadInterval;
        ct.ReadTotalTimeoutMultiplier = t.ReadTotalMultiplier;
        ct.ReadTotalTimeoutConstant = t.ReadTotalConstant;
        ct.WriteTotalTimeoutMultiplier = t.WriteTotalMultiplier;
        ct.WriteTotalTimeoutConstant = t.WriteTotalConstant;
        if (!SetCommTimeouts(handle_, &ct)) return Fail(GetLastError());
        return true;
    }

    size_t ReadByte(uint8_t& byte) override {
        if (!IsOpen()) {
            Fail(ERROR_INVALID_HANDLE);
            return 0;
        }
        if (aborted_) {
            FailTransfer(ERROR_OPERATION_ABORTED);
            return 0;
        }
        DWORD got = 0;
        if (!ReadFile(handle_, &byte, 1, &got, nullptr)) {
            FailTransfer(GetLastError());
            return 0;
        }
        return got == 1 ? 1 : 0;
    }

    size_t InputWaiting() override {
        if (!IsOpen() || aborted_) return 0;
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(handle_, &errors, &stat)) {
            FailTransfer(GetLastError());
            return 0;
        }
        // Asking also acknowledges a line error, after which the port would carry on. With
        // fAbortOnError the transfers fail until the error is acknowledged, and no one else
        // acknowledges it: keep them failing, as if nobody had asked.
        if ((errors & kLineErrors) != 0 && AbortsOnError()) {
            aborted_ = true;
            return 0;
        }
        return stat.cbInQue;
    }

    bool Write(const uint8_t* data, size_t n, size_t& written) override {
        written = 0;
        if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
        if (aborted_) return FailTransfer(ERROR_OPERATION_ABORTED);
        DWORD done = 0;
        const BOOL ok = WriteFile(handle_, data, static_cast<DWORD>(n), &done, nullptr);
        written = done;
        if (!ok) return FailTransfer(GetLastError());
        return true;
    }

    void Close() override {
        if (!IsOpen()) return;
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        haveDcb_ = false;
        lost_ = false;
        aborted_ = false;
    }

    uint32_t LastError() const override { return lastError_; }
    intptr_t NativeHandle() const override {
        return IsOpen() ? reinterpret_cast<intptr_t>(handle_) : -1;
    }
    bool LineLost() const override { return lost_; }

  private:
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool Fail(DWORD err) {
        lastError_ = err;
        return false;
    }
    bool FailTransfer(DWORD err) {
        if (LineGone(err)) lost_ = true;
        return Fail(err);
    }
    bool AbortsOnError() {
        DCB dcb = dcb_;
        if (!haveDcb_) {
            dcb = DCB{};
            dcb.DCBlength = sizeof dcb;
            if (!GetCommState(handle_, &dcb)) return false;
        }
        return (FlagWord(dcb) & serial_flags::kAbortOnError) != 0;
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DCB dcb_{};
    bool haveDcb_ = false;
    bool lost_ = false;
    bool aborted_ = false;  // a line error that ClearCommError acknowledged for us
    uint32_t lastError_ = 0;
};

}  // namespace

std::unique_ptr<SerialPort> NewSerialPort() {
    return std::make_unique<Win32SerialPort>();
}

std::string SerialDevicePath(const std::string& device) {
    if (device.size() != 4 || device.compare(0, 3, "COM") != 0 || device[3] < '1' ||
        device[3] > '9') {
        return {};
    }
    return device;
}

}  // namespace platform
