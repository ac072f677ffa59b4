#include "platform/SerialPort.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace platform {
namespace {

namespace sf = serial_flags;

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepUntil(int64_t deadlineMs) {
    const int64_t rest = deadlineMs - NowMs();
    if (rest <= 0) return;
    timespec req{time_t(rest / 1000), long(rest % 1000) * 1000000L};
    while (nanosleep(&req, &req) == -1 && errno == EINTR) {
    }
}

// Milliseconds left until deadline for poll(); -1 waits without limit.
int PollTimeout(int64_t deadlineMs) {
    if (deadlineMs < 0) return -1;
    const int64_t rest = deadlineMs - NowMs();
    return rest <= 0 ? 0 : int(rest);
}

struct BaudEntry {
    uint32_t rate;
    speed_t code;
};
constexpr BaudEntry kBauds[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool BaudToCode(uint32_t rate, speed_t& code) {
    for (const auto& b : kBauds) {
        if (b.rate == rate) {
            code = b.code;
            return true;
        }
    }
    return false;
}

uint32_t CodeToBaud(speed_t code) {
    for (const auto& b : kBauds) {
        if (b.code == code) return b.rate;
    }
    return 0;
}

class TermiosSerialPort final : public SerialPort {
  public:
    ~TermiosSerialPort() override { Close(); }

    bool Open(const std::string& device) override {
        Close();
        const std::string path = SerialDevicePath(device);
        if (path.empty()) return Fail(ENOENT);
        // Non-blocking so that the open does not wait for a carrier; reads and writes poll.
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return Fail(errno);
        // Only a terminal is a port: a data file, a pipe or /dev/zero would take the commands
        // and give back anything. Checked before a byte is written or the file is locked.
        if (const int err = NotATerminal(fd)) {
            close(fd);
            return Fail(err);
        }
        // flock also keeps out a second opener with privileges, which TIOCEXCL lets through.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno == EWOULDBLOCK ? EBUSY : errno;
            close(fd);
            return Fail(err);
        }
        exclusive_ = ioctl(fd, TIOCEXCL) == 0;
        fd_ = fd;
        timeouts_ = SerialTimeouts{};
        // DTR and RTS are on after an open.
        flags_ = sf::kBinary | sf::kDtrControlEnable | sf::kRtsControlEnable;
        lastError_ = 0;
        lost_ = false;
        return true;
    }

    bool GetLine(SerialLine& line) override {
        termios tio{};
        if (fd_ < 0) return Fail(EBADF);
        if (tcgetattr(fd_, &tio) != 0) return Fail(errno);
        line.BaudRate = CodeToBaud(cfgetospeed(&tio));
        switch (tio.c_cflag & CSIZE) {
            case CS5:
                line.ByteSize = 5;
                break;
            case CS6:
                line.ByteSize = 6;
                break;
            case CS7:
                line.ByteSize = 7;
                break;
            default:
                line.ByteSize = 8;
                break;
        }
        line.Flags = ReadBack(tio);
        return true;
    }

    bool SetLine(const SerialLine& line) override {
        termios tio{};
        if (fd_ < 0) return Fail(EBADF);
        if (tcgetattr(fd_, &tio) != 0) return Fail(errno);
        speed_t speed{};
        if (!BaudToCode(line.BaudRate, speed)) return Fail(EINVAL);
        tcflag_t size = 0;
        switch (line.ByteSize) {
            case 5:
                size = CS5;
                break;
            case 6:
                size = CS6;
                break;
            case 7:
                size = CS7;
                break;
            case 8:
                size = CS8;
                break;
            default:
                return Fail(EINVAL);
        }
        // Raw bytes both ways; parity and stop bits stay as the port has them.
        tio.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                 IXOFF | IXANY);
        if (line.Flags & sf::kOutX) tio.c_iflag |= IXON;
        if (line.Flags & sf::kInX) tio.c_iflag |= IXOFF;
        // fParity is input parity checking.
        if (line.Flags & sf::kParity) {
            tio.c_iflag |= INPCK;
        } else {
            tio.c_iflag &= ~tcflag_t(INPCK);
        }
        tio.c_oflag &= ~tcflag_t(OPOST);
        tio.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        tio.c_cflag &= ~tcflag_t(CSIZE | CRTSCTS);
        tio.c_cflag |= size | CREAD | CLOCAL;
        if (line.Flags & sf::kOutxCtsFlow) tio.c_cflag |= CRTSCTS;
        // Reads poll for their own time-out; the descriptor itself never waits.
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        if (tcsetattr(fd_, TCSANOW, &tio) != 0) return Fail(errno);
        SetModemLine(TIOCM_DTR, (line.Flags >> sf::kDtrControlShift) & 3u);
        SetModemLine(TIOCM_RTS, (line.Flags >> sf::kRtsControlShift) & 3u);
        flags_ = line.Flags;
        return true;
    }

    bool GetTimeouts(SerialTimeouts& t) override {
        if (fd_ < 0) return Fail(EBADF);
        t = timeouts_;
        return true;
    }

    bool SetTimeouts(const SerialTimeouts& t) override {
        if (fd_ < 0) return Fail(EBADF);
        timeouts_ = t;
        return true;
    }

    size_t ReadByte(uint8_t& byte) override {
        if (fd_ < 0) {
            Fail(EBADF);
            return 0;
        }
        if (next_ == filled_ && !Refill()) return 0;
        byte = in_[next_++];
        return 1;
    }

    size_t InputWaiting() override {
        if (fd_ < 0) return 0;
        int queued = 0;
        // A failed query (a hung-up line) says nothing; the reads report the line.
        if (ioctl(fd_, FIONREAD, &queued) != 0 || queued < 0) queued = 0;
        return (filled_ - next_) + size_t(queued);
    }

    bool Write(const uint8_t* data, size_t n, size_t& written) override {
        written = 0;
        if (fd_ < 0) return Fail(EBADF);
        const uint64_t limit =
            uint64_t(timeouts_.WriteTotalConstant) + uint64_t(timeouts_.WriteTotalMultiplier) * n;
        const int64_t deadline = limit == 0 ? -1 : NowMs() + int64_t(limit);
        while (written < n) {
            pollfd p{fd_, POLLOUT, 0};
            const int r = poll(&p, 1, PollTimeout(deadline));
            if (r < 0) {
                if (errno == EINTR) continue;
                return Fail(errno);
            }
            if (r == 0) return Fail(ETIMEDOUT);  // a time-out is no loss
            if (!(p.revents & POLLOUT)) return Lose(EIO);
            const ssize_t k = write(fd_, data + written, n - written);
            if (k < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return Lose(errno);
            }
            written += size_t(k);
        }
        return true;
    }

    void Close() override {
        if (fd_ < 0) return;
        // A pseudo-terminal keeps the exclusive mark after the last close: take it off.
        if (exclusive_) ioctl(fd_, TIOCNXCL);
        close(fd_);  // also releases the flock
        fd_ = -1;
        next_ = filled_ = 0;  // what the line brought goes with it
        exclusive_ = false;
        lost_ = false;
    }

    uint32_t LastError() const override { return lastError_; }
    intptr_t NativeHandle() const override { return fd_; }
    bool LineLost() const override { return lost_; }

  private:
    // 0 for a character device with terminal settings, else the error that tells why not.
    static int NotATerminal(int fd) {
        struct stat st {};
        if (fstat(fd, &st) != 0) return errno;
        if (!S_ISCHR(st.st_mode)) return ENOTTY;
        termios tio{};
        if (tcgetattr(fd, &tio) != 0) return errno;
        return 0;
    }

    // Takes what the line holds, up to the buffer's size, in one read, as the Windows driver's
    // own input buffer does; only an empty line is waited for, with the read time-out. False
    // after the time-out or when the line failed.
    bool Refill() {
        next_ = filled_ = 0;
        const uint32_t total = timeouts_.ReadTotalMultiplier + timeouts_.ReadTotalConstant;
        // All time-outs zero waits for a byte without limit, as the original port does.
        const bool unlimited = total == 0 && timeouts_.ReadInterval == 0;
        int64_t deadline = 0;  // read from the clock only when the line is empty
        bool waited = false;
        for (;;) {
            // A raw line without VMIN reads 0 bytes when empty; a line not yet set up may
            // report EAGAIN instead.
            const ssize_t n = read(fd_, in_, sizeof in_);
            if (n > 0) {
                filled_ = size_t(n);
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            const bool empty = n == 0 || errno == EAGAIN;
            if (!empty) {
                Lose(errno);  // EIO: the line is gone (hang-up)
            } else if (waited) {
                Lose(EIO);  // ready but nothing to read: a hung-up line
            } else {
                if (deadline == 0) deadline = unlimited ? -1 : NowMs() + total;
                pollfd p{fd_, POLLIN, 0};
                const int r = poll(&p, 1, PollTimeout(deadline));
                if (r < 0) {
                    if (errno == EINTR) continue;
                    Fail(errno);
                    return false;
                }
                if (r == 0) return false;  // time-out
                if (p.revents & POLLIN) {
                    waited = true;
                    continue;
                }
                Lose(EIO);  // POLLHUP, POLLERR: hung up or removed
            }
            // A hung-up line reports itself at once on every call: sit out the rest of the
            // time-out so that a reader's loop does not spin.
            if (deadline == 0) deadline = unlimited ? -1 : NowMs() + total;
            SleepUntil(deadline < 0 ? NowMs() + 600 : deadline);
            return false;
        }
    }

    bool Fail(int err) {
        lastError_ = uint32_t(err);
        return false;
    }
    // An error of the device on an open descriptor: the line is gone until the next Open.
    bool Lose(int err) {
        lost_ = true;
        return Fail(err);
    }

    // The flag word as the port has it: what termios and the modem lines show, read back; the
    // bits that the backend does not map as they were last set.
    uint32_t ReadBack(const termios& tio) const {
        constexpr uint32_t mapped = sf::kParity | sf::kOutxCtsFlow | sf::kOutX | sf::kInX;
        uint32_t f = flags_ & ~mapped;
        if (tio.c_iflag & INPCK) f |= sf::kParity;
        if (tio.c_cflag & CRTSCTS) f |= sf::kOutxCtsFlow;
        if (tio.c_iflag & IXON) f |= sf::kOutX;
        if (tio.c_iflag & IXOFF) f |= sf::kInX;
        // A port without modem lines (a pseudo-terminal) keeps what was asked.
        int modem = 0;
        if (ioctl(fd_, TIOCMGET, &modem) == 0) {
            f = ModemControl(f, sf::kDtrControlShift, modem & TIOCM_DTR);
            f = ModemControl(f, sf::kRtsControlShift, modem & TIOCM_RTS);
        }
        return f;
    }

    // A line set on or off shows as the level it has; a handshake mode stays as set.
    static uint32_t ModemControl(uint32_t flags, uint32_t shift, bool high) {
        const uint32_t control = (flags >> shift) & 3u;
        if (control > 1) return flags;
        return (flags & ~(3u << shift)) | (uint32_t(high) << shift);
    }

    // 0 drops the line, 1 raises it; handshake modes are left to the driver. A pseudo-terminal
    // has no modem lines and refuses: that is ignored, like a rejected line setting.
    void SetModemLine(int bit, uint32_t control) {
        if (control == 1) {
            ioctl(fd_, TIOCMBIS, &bit);
        } else if (control == 0) {
            ioctl(fd_, TIOCMBIC, &bit);
        }
    }

    int fd_ = -1;
    bool exclusive_ = false;
    bool lost_ = false;
    uint32_t flags_ = 0;
    uint32_t lastError_ = 0;
    SerialTimeouts timeouts_{};
    // Bytes taken from the line and not yet handed out: in_[next_] up to in_[filled_].
    uint8_t in_[256] = {};
    size_t next_ = 0;
    size_t filled_ = 0;
};

}  // namespace

std::unique_ptr<SerialPort> NewSerialPort() {
    return std::make_unique<TermiosSerialPort>();
}

SerialFault SerialFaultOf(uint32_t error) {
    switch (int(error)) {
        case 0:
            return SerialFault::None;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return SerialFault::Absent;
        case EBUSY:
        case EWOULDBLOCK:
            return SerialFault::Busy;
        case EACCES:
        case EPERM:
        case EROFS:
            return SerialFault::Denied;
        case EIO:
        case EPIPE:
            return SerialFault::Lost;
        case ETIMEDOUT:
            return SerialFault::TimedOut;
        default:
            return SerialFault::Other;
    }
}

std::string SerialErrorText(uint32_t error) {
    char buf[256];
    // The GNU strerror_r, which may return its own static text instead of filling buf.
    return strerror_r(int(error), buf, sizeof buf);
}

std::string SerialAccessGroup(const std::string& device) {
    const std::string path = SerialDevicePath(device);
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || st.st_gid == 0) return "dialout";
    std::vector<char> buf(16384);
    group g{};
    group* found = nullptr;
    if (getgrgid_r(st.st_gid, &g, buf.data(), buf.size(), &found) != 0 || !found)
        return std::to_string(st.st_gid);
    return found->gr_name;
}

std::string SerialDevicePath(const std::string& device) {
    if (device.size() != 4 || device.compare(0, 3, "COM") != 0 || device[3] < '1' ||
        device[3] > '9') {
        return {};
    }
    const std::string var = "PIRAX_" + device;
    if (const char* mapped = std::getenv(var.c_str()); mapped && *mapped) return mapped;
    return "/dev/ttyS" + std::string(1, char(device[3] - 1));
}

}  // namespace platform
