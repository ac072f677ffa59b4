#pragma once
// The kernel calls of the Windows serial port, behind an interface so that a test can stand in
// for the device (a UART that reports line errors, which no pseudo-terminal under Wine does).
// Windows only: the Windows backend and its tests include it.

#include <windows.h>

#include <memory>

#include "platform/SerialPort.h"

namespace platform {

class CommCalls {
  public:
    virtual ~CommCalls() = default;
    // CreateFileA as the port opens a device: read and write, not shared, existing, synchronous.
    virtual HANDLE Create(const char* name) = 0;
    virtual BOOL GetState(HANDLE h, DCB* dcb) = 0;
    virtual BOOL SetState(HANDLE h, DCB* dcb) = 0;
    virtual BOOL GetTimeouts(HANDLE h, COMMTIMEOUTS* t) = 0;
    virtual BOOL SetTimeouts(HANDLE h, COMMTIMEOUTS* t) = 0;
    virtual BOOL Read(HANDLE h, void* data, DWORD n, DWORD* got) = 0;
    virtual BOOL Write(HANDLE h, const void* data, DWORD n, DWORD* done) = 0;
    // ClearCommError: the line's errors since the last call (now acknowledged) and its queues.
    virtual BOOL ClearError(HANDLE h, DWORD* errors, COMSTAT* stat) = 0;
    virtual BOOL Close(HANDLE h) = 0;
    virtual DWORD LastError() = 0;
};

// The kernel's own calls.
std::unique_ptr<CommCalls> SystemCommCalls();
// The Windows port on the given calls.
std::unique_ptr<SerialPort> NewSerialPortOn(std::unique_ptr<CommCalls> calls);

}  // namespace platform
