#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Line settings as the link sets them (names of the device-control block).
struct SerialLine {
    uint32_t BaudRate = 0;
    uint8_t ByteSize = 0;
    uint32_t Flags = 0;  // flag word: fBinary bit 0 ... fAbortOnError bit 14
};

// Bits of SerialLine::Flags (the DCB's flag word). Windows hands the word to the port as it is;
// the termios backend maps these bits and keeps the others as set.
namespace serial_flags {
constexpr uint32_t kBinary = 1u << 0;
constexpr uint32_t kParity = 1u << 1;
constexpr uint32_t kOutxCtsFlow = 1u << 2;
constexpr uint32_t kOutxDsrFlow = 1u << 3;
constexpr uint32_t kDtrControlShift = 4;  // two bits: 0 off, 1 on, 2 handshake
constexpr uint32_t kDtrControlEnable = 1u << kDtrControlShift;
constexpr uint32_t kTXContinueOnXoff = 1u << 7;
constexpr uint32_t kOutX = 1u << 8;
constexpr uint32_t kInX = 1u << 9;
constexpr uint32_t kRtsControlShift = 12;  // two bits: 0 off, 1 on, 2 handshake, 3 toggle
constexpr uint32_t kRtsControlEnable = 1u << kRtsControlShift;
constexpr uint32_t kAbortOnError = 1u << 14;
}  // namespace serial_flags

// What a failed call of the port came to, whatever the system said it in.
enum class SerialFault : uint8_t {
    None,      // no call failed
    Absent,    // no such device (unplugged, never there, a name that is no port)
    Busy,      // another program has it open
    Denied,    // the system does not let this user open it
    Lost,      // the line went while it was open (hang-up, device removed, an I/O error)
    TimedOut,  // a transfer did not finish in its time
    Other,
};

// The backend's reading of an error code of LastError (errno on POSIX, GetLastError on
// Windows). Windows opens a port for one program at a time and refuses a second with "access
// denied": that code reads as Busy there.
SerialFault SerialFaultOf(uint32_t error);
// The system's own words for an error code, on one line (strerror, FormatMessage).
std::string SerialErrorText(uint32_t error);
// For a device that the system denied: the group whose members may open it (POSIX: the
// device's group, "dialout" when it belongs to root's or cannot be looked at); empty where no
// group decides (Windows).
std::string SerialAccessGroup(const std::string& device);

// Errors of the line that a port found and cleared, by kind.
struct SerialLineErrors {
    uint32_t Framing = 0;
    uint32_t Overrun = 0;  // the UART's or the input buffer's
    uint32_t Parity = 0;
    uint32_t Break = 0;
    uint32_t Total() const { return Framing + Overrun + Parity + Break; }
    SerialLineErrors& operator+=(const SerialLineErrors& o) {
        Framing += o.Framing;
        Overrun += o.Overrun;
        Parity += o.Parity;
        Break += o.Break;
        return *this;
    }
};

struct SerialTimeouts {
    uint32_t ReadInterval = 0;
    uint32_t ReadTotalMultiplier = 0;
    uint32_t ReadTotalConstant = 0;
    uint32_t WriteTotalMultiplier = 0;
    uint32_t WriteTotalConstant = 0;
};

// One serial port. Open accepts only a serial device: on POSIX a character device whose terminal
// settings can be read (a regular file, a pipe or /dev/zero is no port, and nothing is written to
// it); on Windows "COMn" names a device by construction. Reads ask for one byte: they return as
// soon as a byte is there, or after ReadTotalMultiplier + ReadTotalConstant ms with none. Windows:
// CreateFileA of the device (read/write, not shared, existing, synchronous),
// GetCommState/SetCommState, GetCommTimeouts/SetCommTimeouts, ReadFile, WriteFile, CloseHandle.
// POSIX: termios on the mapped device. A scripted fake implements this in tests.
class SerialPort {
  public:
    virtual ~SerialPort() = default;
    // Opens the device "COM1".."COM9" (see SerialDevicePath); false when it cannot be opened or
    // is no serial device (POSIX: ENOTTY, or what tcgetattr said).
    virtual bool Open(const std::string& device) = 0;
    virtual bool GetLine(SerialLine& line) = 0;
    virtual bool SetLine(const SerialLine& line) = 0;
    virtual bool GetTimeouts(SerialTimeouts& t) = 0;
    virtual bool SetTimeouts(const SerialTimeouts& t) = 0;
    // 1 when a byte arrived, 0 after the read time-out or on an error.
    virtual size_t ReadByte(uint8_t& byte) = 0;
    // Bytes that have arrived and are not yet read: that many reads return at once. Never waits.
    // Counts what the backend holds on its own side as well as the system's input queue
    // (Windows: ClearCommError's cbInQue; POSIX: the backend's buffer plus FIONREAD). 0 when none
    // came, when the port is not open, or when the system cannot say. Asking takes no byte; a
    // line error it finds (Windows) is acknowledged and counted for TakeLineErrors, as a failed
    // transfer's is.
    virtual size_t InputWaiting() = 0;
    // One write of n bytes; true when it succeeded, written tells how many went out.
    virtual bool Write(const uint8_t* data, size_t n, size_t& written) = 0;
    virtual void Close() = 0;
    // Code of the last failed call, 0 when none failed: GetLastError on Windows, errno on POSIX.
    virtual uint32_t LastError() const = 0;
    // The open port's own handle (a descriptor, 0 included); -1 when not open. Only a port that
    // is open has one: callers keep their own record of whether a port was set up.
    virtual intptr_t NativeHandle() const = 0;
    // True once a read or a write since the last Open found the line gone: a hang-up, the device
    // removed, an I/O error of the device. A time-out is no loss. Open and Close clear it. A
    // backend that cannot tell keeps it false; the caller then notices only the silence.
    virtual bool LineLost() const { return false; }
    // What the last failed call came to; Lost once LineLost is true.
    virtual SerialFault LastFault() const {
        return LineLost() ? SerialFault::Lost : SerialFaultOf(LastError());
    }
    // The line errors found since the last call (and cleared: the transfers go on), then none
    // until new ones come. Windows: ClearCommError's after a transfer failed on one (with
    // fAbortOnError every transfer fails until it is called). A backend whose system reports no
    // line errors to the reader (POSIX termios without PARMRK) has none.
    virtual SerialLineErrors TakeLineErrors() { return {}; }
};

// The backend's port.
std::unique_ptr<SerialPort> NewSerialPort();

// What is opened for a device name; empty for a name that is not COM1..COM9. Windows: the name
// itself. POSIX: $PIRAX_COMn when set, else /dev/ttyS(n-1).
std::string SerialDevicePath(const std::string& device);

}  // namespace platform
