#pragma once
// A serial port object that forwards every call to a port the test keeps (a fake or a simulated
// board): the code under test owns its port, the test its fake, which must outlive the proxy.
#include "platform/SerialPort.h"

namespace fakes {

class PortProxy final : public platform::SerialPort {
  public:
    explicit PortProxy(platform::SerialPort& port) : p_(port) {}
    bool Open(const std::string& d) override { return p_.Open(d); }
    bool GetLine(platform::SerialLine& l) override { return p_.GetLine(l); }
    bool SetLine(const platform::SerialLine& l) override { return p_.SetLine(l); }
    bool GetTimeouts(platform::SerialTimeouts& t) override { return p_.GetTimeouts(t); }
    bool SetTimeouts(const platform::SerialTimeouts& t) override { return p_.SetTimeouts(t); }
    size_t ReadByte(uint8_t& b) override { return p_.ReadByte(b); }
    size_t InputWaiting() override { return p_.InputWaiting(); }
    bool Write(const uint8_t* d, size_t n, size_t& w) override { return p_.Write(d, n, w); }
    void Close() override { p_.Close(); }
    uint32_t LastError() const override { return p_.LastError(); }
    intptr_t NativeHandle() const override { return p_.NativeHandle(); }
    bool LineLost() const override { return p_.LineLost(); }
    platform::SerialFault LastFault() const override { return p_.LastFault(); }
    platform::SerialLineErrors TakeLineErrors() override { return p_.TakeLineErrors(); }

  private:
    platform::SerialPort& p_;
};

}  // namespace fakes
