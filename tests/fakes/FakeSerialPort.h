#pragma once
// A scripted serial port with a virtual clock, for tests of the converter link and of the code
// above it. The test owns the FakeSerialPort; the code under test gets a port from MakePort()
// and the fake itself as its Clock. Nothing waits in real time: a read time-out or a sleep just
// moves the virtual clock.
//
// Incoming side: a script of byte runs, gaps (virtual milliseconds of silence, which only reads
// sit out), arrival times (the bytes after one come at that virtual time, however the clock got
// there: a board with its own clock) and single read time-outs. Past the end of the script every
// read times out. The bytes before the first gap, time-out or arrival time still to come have
// arrived: InputWaiting counts them. A responder may append to the script whenever bytes are
// written, and an open hook whenever the port is opened (a board that greets its opener), so
// that a test can play an answering board.
// Outgoing side: every write is recorded with its virtual time and the bytes read before it;
// writes can be made to fail or to come out short.
// Until Open succeeded (and after Close) reads fail at once and writes fail, as on an invalid
// handle.
//
// Thread-safe: the code under test may run on another thread while the test adds to the script.
// Callbacks are called without the fake's lock held, so they may use the fake.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/PortProxy.h"
#include "platform/Clock.h"
#include "platform/SerialPort.h"

namespace fakes {

class FakeSerialPort final : public platform::SerialPort, public platform::Clock {
  public:
    enum class WriteFault { None, Fail, Short };
    struct WriteRecord {
        std::string data;  // the bytes the caller asked to write
        bool ok = false;   // what Write returned
        size_t written = 0;
        uint64_t at = 0;       // virtual time of the write
        size_t bytesRead = 0;  // bytes the reads had delivered before it
    };
    using Responder = std::function<void(FakeSerialPort& port, const std::string& written)>;
    using WriteFaultRule = std::function<WriteFault(const std::string& data)>;
    // Called with the virtual milliseconds of each sleep and each timed-out read.
    using IdleHook = std::function<void(uint32_t ms)>;
    // Called after each open that succeeded, with how many opens there were so far.
    using OpenHook = std::function<void(FakeSerialPort& port, int opens)>;

    // ---- script of incoming bytes -------------------------------------------------------------
    void Incoming(std::string_view bytes) {
        std::lock_guard g(m_);
        for (char c : bytes) script_.push_back(Item{Item::Byte, uint8_t(c), 0, 0});
        pendingBytes_ += bytes.size();
    }
    // Silence of ms virtual milliseconds: reads inside it time out; the next bytes arrive when
    // it is over (a read that is waiting then returns the byte early, as a real port does).
    void Gap(uint32_t ms) {
        std::lock_guard g(m_);
        if (ms) script_.push_back(Item{Item::Gap, 0, ms, 0});
    }
    // The bytes scripted after this arrive at virtual time ms (as Now() counts): until then reads
    // wait for them and InputWaiting leaves them out. A time already past changes nothing.
    void At(uint64_t ms) {
        std::lock_guard g(m_);
        script_.push_back(Item{Item::At, 0, 0, ms});
    }
    void IncomingAt(uint64_t ms, std::string_view bytes) {
        At(ms);
        Incoming(bytes);
    }
    // Exactly n reads time out, whatever the time-out is.
    void TimeOuts(unsigned n = 1) {
        std::lock_guard g(m_);
        for (unsigned i = 0; i < n; ++i) script_.push_back(Item{Item::TimeOut, 0, 0, 0});
    }
    // A line error (framing, overrun, parity, break) where the script has come to: the read that
    // meets it fails at once, as a transfer on a Windows port with fAbortOnError does, and the
    // port reports the errors once through TakeLineErrors, acknowledged, as ClearCommError does.
    void LineError(const platform::SerialLineErrors& errors) {
        std::lock_guard g(m_);
        Item it{Item::LineError, 0, 0, 0};
        it.errors = errors;
        script_.push_back(it);
    }
    void ClearScript() {
        std::lock_guard g(m_);
        script_.clear();
        pendingBytes_ = 0;
    }
    // Bytes still waiting in the script (gaps and time-outs not counted).
    size_t PendingBytes() const {
        std::lock_guard g(m_);
        return pendingBytes_;
    }

    void SetResponder(Responder r) {
        std::lock_guard g(m_);
        responder_ = std::move(r);
    }
    void SetIdleHook(IdleHook h) {
        std::lock_guard g(m_);
        idleHook_ = std::move(h);
    }
    void SetOpenHook(OpenHook h) {
        std::lock_guard g(m_);
        openHook_ = std::move(h);
    }

    // ---- faults -------------------------------------------------------------------------------
    void SetOpenResult(bool ok, uint32_t error = 2) {
        std::lock_guard g(m_);
        openOk_ = ok;
        openError_ = error;
    }
    void FailGetLine(bool fail = true) { Set(failGetLine_, fail); }
    void FailSetLine(bool fail = true) { Set(failSetLine_, fail); }
    void FailGetTimeouts(bool fail = true) { Set(failGetTimeouts_, fail); }
    void FailSetTimeouts(bool fail = true, uint32_t error = 87) {
        std::lock_guard g(m_);
        failSetTimeouts_ = fail;
        setTimeoutsError_ = error;
    }
    void SetWriteFault(WriteFaultRule rule) {
        std::lock_guard g(m_);
        writeFault_ = std::move(rule);
    }
    void FailAllWrites() {
        SetWriteFault([](const std::string&) { return WriteFault::Fail; });
    }
    // Writes whose bytes contain text fail.
    void FailWritesContaining(std::string text) {
        SetWriteFault([text = std::move(text)](const std::string& d) {
            return d.find(text) != std::string::npos ? WriteFault::Fail : WriteFault::None;
        });
    }
    // The line goes: what is still in the script is lost, every read times out and every write
    // fails, and LineLost reports it, until the next Open.
    void HangUp() {
        std::lock_guard g(m_);
        hungUp_ = true;
        script_.clear();
        pendingBytes_ = 0;
    }

    // ---- what happened ------------------------------------------------------------------------
    std::vector<WriteRecord> Writes() const {
        std::lock_guard g(m_);
        return writes_;
    }
    // All bytes that went out, in order.
    std::string Written() const {
        std::lock_guard g(m_);
        std::string all;
        for (const WriteRecord& w : writes_) all += w.data.substr(0, w.written);
        return all;
    }
    std::string OpenedDevice() const { return Get(openedDevice_); }
    int OpenCount() const { return Get(openCount_); }
    bool IsOpen() const { return Get(open_); }
    int CloseCount() const { return Get(closeCount_); }
    int SetLineCount() const { return Get(setLineCount_); }
    platform::SerialLine LastSetLine() const { return Get(lastSetLine_); }
    platform::SerialTimeouts CurrentTimeouts() const { return Get(timeouts_); }
    size_t ReadCalls() const { return Get(readCalls_); }
    // Bytes the reads have delivered so far.
    size_t BytesRead() const { return Get(bytesRead_); }
    size_t TimedOutReads() const { return Get(timedOutReads_); }
    std::vector<uint32_t> Sleeps() const { return Get(sleeps_); }
    // The line settings the port reports before anything is set.
    void SetInitialLine(const platform::SerialLine& l) { Set(line_, l); }

    // ---- virtual clock ------------------------------------------------------------------------
    uint32_t TickCount() override {
        std::lock_guard g(m_);
        return uint32_t(now_);
    }
    void Sleep(uint32_t ms) override {
        IdleHook hook;
        {
            std::lock_guard g(m_);
            now_ += ms;
            sleeps_.push_back(ms);
            hook = idleHook_;
        }
        if (hook) hook(ms);
    }
    // Milliseconds since the fake was made (plus any SetNow), not truncated.
    uint64_t Now() const { return Get(now_); }
    void SetNow(uint64_t ms) { Set(now_, ms); }
    void Advance(uint64_t ms) {
        std::lock_guard g(m_);
        now_ += ms;
    }

    // ---- platform::SerialPort -----------------------------------------------------------------
    bool Open(const std::string& device) override {
        OpenHook hook;
        int opens = 0;
        {
            std::lock_guard g(m_);
            ++openCount_;
            openedDevice_ = device;
            if (!openOk_) {
                lastError_ = openError_;
                return false;
            }
            open_ = true;
            hungUp_ = false;
            hook = openHook_;
            opens = openCount_;
        }
        if (hook) hook(*this, opens);
        return true;
    }
    bool GetLine(platform::SerialLine& line) override {
        std::lock_guard g(m_);
        if (failGetLine_) return false;
        line = line_;
        return true;
    }
    bool SetLine(const platform::SerialLine& line) override {
        std::lock_guard g(m_);
        ++setLineCount_;
        lastSetLine_ = line;
        if (failSetLine_) return false;
        line_ = line;
        return true;
    }
    bool GetTimeouts(platform::SerialTimeouts& t) override {
        std::lock_guard g(m_);
        if (failGetTimeouts_) return false;
        t = timeouts_;
        return true;
    }
    bool SetTimeouts(const platform::SerialTimeouts& t) override {
        std::lock_guard g(m_);
        if (failSetTimeouts_) {
            lastError_ = setTimeoutsError_;
            return false;
        }
        timeouts_ = t;
        return true;
    }
    size_t ReadByte(uint8_t& byte) override {
        IdleHook hook;
        uint32_t waited = 0;
        {
            std::lock_guard g(m_);
            ++readCalls_;
            if (!open_) {  // like a read on an invalid handle: fails at once
                lastError_ = 6;
                return 0;
            }
            const uint32_t timeout = timeouts_.ReadTotalMultiplier + timeouts_.ReadTotalConstant;
            uint32_t left = timeout;  // of this read's time-out
            if (hungUp_) lastError_ = 5;
            while (!hungUp_ && !script_.empty()) {
                Item& it = script_.front();
                if (it.kind == Item::Byte) {
                    byte = it.byte;
                    script_.pop_front();
                    --pendingBytes_;
                    ++bytesRead_;
                    return 1;
                }
                if (it.kind == Item::TimeOut) {
                    script_.pop_front();
                    break;
                }
                if (it.kind == Item::LineError) {
                    lineErrors_ += it.errors;
                    script_.pop_front();
                    lastError_ = 995;  // ERROR_OPERATION_ABORTED
                    ++failedReads_;
                    return 0;
                }
                if (it.kind == Item::At) {
                    // Come already, or coming while this read waits: the read returns it then.
                    if (it.at > now_ + left) break;
                    if (it.at > now_) {
                        left -= uint32_t(it.at - now_);
                        now_ = it.at;
                    }
                    script_.pop_front();
                    continue;
                }
                // A gap: sit in it for at most what is left of the time-out.
                if (it.ms > left) {
                    it.ms -= left;
                    break;
                }
                now_ += it.ms;
                left -= it.ms;
                script_.pop_front();
            }
            now_ += left;
            ++timedOutReads_;
            waited = timeout;
            hook = idleHook_;
        }
        if (hook) hook(waited);
        return 0;
    }
    size_t InputWaiting() override {
        std::lock_guard g(m_);
        ++waitingCalls_;
        if (!open_ || hungUp_) return 0;
        size_t n = 0;
        for (const Item& it : script_) {
            if (it.kind == Item::Byte) {
                ++n;
            } else if (it.kind != Item::At || it.at > now_) {
                break;
            }
        }
        return n;
    }
    size_t InputWaitingCalls() const { return Get(waitingCalls_); }
    platform::SerialLineErrors TakeLineErrors() override {
        std::lock_guard g(m_);
        const platform::SerialLineErrors e = lineErrors_;
        lineErrors_ = {};
        return e;
    }
    // Reads that failed on a line error.
    size_t FailedReads() const { return Get(failedReads_); }
    bool Write(const uint8_t* data, size_t n, size_t& written) override {
        const std::string bytes(reinterpret_cast<const char*>(data), n);
        Responder responder;
        WriteFault fault = WriteFault::None;
        {
            std::lock_guard g(m_);
            if (!open_ || hungUp_) {
                writes_.push_back(WriteRecord{bytes, false, 0, now_, bytesRead_});
                written = 0;
                lastError_ = open_ ? 5 : 6;
                return false;
            }
            if (writeFault_) fault = writeFault_(bytes);
            WriteRecord rec{bytes, fault == WriteFault::None, 0, now_, bytesRead_};
            rec.written = fault == WriteFault::None ? n : fault == WriteFault::Short ? n / 2 : 0;
            // A short write reports success with fewer bytes, as the original call can.
            if (fault == WriteFault::Short) rec.ok = true;
            writes_.push_back(rec);
            written = rec.written;
            if (fault != WriteFault::None) return rec.ok;
            responder = responder_;
        }
        if (responder) responder(*this, bytes);
        return true;
    }
    void Close() override {
        std::lock_guard g(m_);
        open_ = false;
        hungUp_ = false;
        ++closeCount_;
    }
    bool LineLost() const override { return Get(open_) && Get(hungUp_); }
    uint32_t LastError() const override { return Get(lastError_); }
    intptr_t NativeHandle() const override {
        std::lock_guard g(m_);
        return open_ ? native_ : -1;
    }
    // The handle the open port reports (42 unless set; 0 is a descriptor like any other).
    void SetNativeHandle(intptr_t h) { Set(native_, h); }

    // A port object for the code under test; it forwards to this fake, which must outlive it.
    std::unique_ptr<platform::SerialPort> MakePort() { return std::make_unique<PortProxy>(*this); }

  private:
    struct Item {
        enum Kind { Byte, Gap, TimeOut, At, LineError } kind;
        uint8_t byte;
        uint32_t ms;
        uint64_t at;  // At: virtual time of arrival
        platform::SerialLineErrors errors{};
    };

    template <class T>
    T Get(const T& field) const {
        std::lock_guard g(m_);
        return field;
    }
    template <class T>
    void Set(T& field, const T& value) {
        std::lock_guard g(m_);
        field = value;
    }

    mutable std::mutex m_;
    std::deque<Item> script_;
    size_t pendingBytes_ = 0;
    size_t bytesRead_ = 0;
    Responder responder_;
    IdleHook idleHook_;
    OpenHook openHook_;
    WriteFaultRule writeFault_;
    std::vector<WriteRecord> writes_;
    std::vector<uint32_t> sleeps_;
    uint64_t now_ = 0;
    intptr_t native_ = 42;
    bool openOk_ = true;
    uint32_t openError_ = 2;
    bool open_ = false;
    bool hungUp_ = false;
    int openCount_ = 0;
    int closeCount_ = 0;
    std::string openedDevice_;
    bool failGetLine_ = false;
    bool failSetLine_ = false;
    bool failGetTimeouts_ = false;
    bool failSetTimeouts_ = false;
    uint32_t setTimeoutsError_ = 87;
    uint32_t lastError_ = 0;
    int setLineCount_ = 0;
    platform::SerialLine line_{9600, 8, 0x0001};
    platform::SerialLine lastSetLine_{};
    platform::SerialTimeouts timeouts_{};
    size_t readCalls_ = 0;
    size_t timedOutReads_ = 0;
    size_t waitingCalls_ = 0;
    size_t failedReads_ = 0;
    platform::SerialLineErrors lineErrors_{};
};

}  // namespace fakes
