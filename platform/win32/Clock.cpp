#include "platform/Clock.h"

#include <windows.h>
// After <windows.h>, whose types it uses.
#include <mmsystem.h>

#include <mutex>

namespace platform {
namespace {

// While a fine timer is held the process opts out of power throttling: Windows 11 lets a
// process whose windows are hidden or minimised keep the default timer even when it asked for
// 1 ms, and "efficiency mode" (execution-speed throttling, a minimised window on battery) puts
// its threads on the slow cores at a low clock. Without a holder the system decides again.
// SetProcessInformation is missing before Windows 8 and the flags before Windows 10/11: looked
// up at run time, and a refusal changes nothing.
bool SetThrottlingOptOut(bool optOut) {
    using SetInfo = BOOL(WINAPI*)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto set = kernel ? reinterpret_cast<SetInfo>(reinterpret_cast<void*>(
                                  GetProcAddress(kernel, "SetProcessInformation")))
                            : nullptr;
    if (!set) return false;
    PROCESS_POWER_THROTTLING_STATE state{};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    // Controlled and off: never throttled. Not controlled: the system's choice.
    state.ControlMask = optOut ? PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION |
                                     PROCESS_POWER_THROTTLING_EXECUTION_SPEED
                               : 0;
    state.StateMask = 0;
    return set(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state) != 0;
}

class TickClock final : public Clock {
  public:
    // A 1 ms count: GetTickCount's 15.625 ms steps would make the pacing's lag jump by a tick.
    uint32_t TickCount() override { return ::timeGetTime(); }
    void Sleep(uint32_t ms) override { ::Sleep(ms); }
    void BeginFineTimer() override {
        std::lock_guard guard(m_);
        if (holders_++ == 0) SetThrottlingOptOut(true);
        ::timeBeginPeriod(1);
    }
    void EndFineTimer() override {
        std::lock_guard guard(m_);
        ::timeEndPeriod(1);
        if (holders_ > 0 && --holders_ == 0) SetThrottlingOptOut(false);
    }

  private:
    std::mutex m_;
    int holders_ = 0;
};

}  // namespace

Clock& SystemClock() {
    static TickClock clock;
    return clock;
}

}  // namespace platform
