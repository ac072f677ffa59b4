#include "platform/Clock.h"

#include <windows.h>
// After <windows.h>, whose types it uses.
#include <mmsystem.h>

namespace platform {
namespace {

// Windows 11 lets a process whose windows are hidden or minimised keep the default timer even
// when it asked for 1 ms, unless it opts out. SetProcessInformation is missing before Windows 8
// and the flag before Windows 11: looked up at run time, and a refusal changes nothing.
void KeepTimerResolutionWhenHidden() {
    using SetInfo = BOOL(WINAPI*)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto set = kernel ? reinterpret_cast<SetInfo>(reinterpret_cast<void*>(
                                  GetProcAddress(kernel, "SetProcessInformation")))
                            : nullptr;
    if (!set) return;
    PROCESS_POWER_THROTTLING_STATE state{};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    state.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
    state.StateMask = 0;  // never ignore this process's timer requests
    set(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
}

class TickClock final : public Clock {
  public:
    // A 1 ms count: GetTickCount's 15.625 ms steps would make the pacing's lag jump by a tick.
    uint32_t TickCount() override { return ::timeGetTime(); }
    void Sleep(uint32_t ms) override { ::Sleep(ms); }
    void BeginFineTimer() override {
        static const bool optedOut = (KeepTimerResolutionWhenHidden(), true);
        (void)optedOut;
        ::timeBeginPeriod(1);
    }
    void EndFineTimer() override { ::timeEndPeriod(1); }
};

}  // namespace

Clock& SystemClock() {
    static TickClock clock;
    return clock;
}

}  // namespace platform
