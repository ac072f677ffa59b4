// The pacing loop on Windows' timer, simulated in virtual time (tests/support/WindowsPacing.h):
// passes and values per second at each period against the converter's rate, with the default
// 15.625 ms timer, with 1 ms interrupts but GetTickCount's 15.625 ms count, and as the Windows
// backend runs it (1 ms interrupts, timeGetTime). Deterministic: the figures do not depend on
// the machine.
//   pirax-windows-timer [WARMUP_S [MEASURED_S]]   (default 300 and 100)
#include <cstdio>
#include <cstdlib>

#include "support/WindowsPacing.h"

int main(int argc, char** argv) {
    winsim::PacingRun run;
    if (argc > 1) run.warmupS = std::atof(argv[1]);
    if (argc > 2) run.measuredS = std::atof(argv[2]);
    std::printf("Windows timer, simulated: %.0f s measured after %.0f s from the thread's start\n",
                run.measuredS, run.warmupS);
    std::printf("%7s %6s  %-30s %9s %8s %9s %8s %6s %6s\n", "period", "board", "timer", "passes/s",
                "of nom.", "values/s", "of nom.", "lost", "behind");
    for (uint16_t period : {4, 10, 20, 50, 100}) {
        for (winsim::Timer t :
             {winsim::Timer::Default, winsim::Timer::FineSleeps, winsim::Timer::Backend}) {
            run.period = period;
            run.timer = t;
            const winsim::PacingResult r = winsim::RunPacing(run);
            std::printf("%4u ms %6.0f  %-30s %9.2f %7.1f%% %9.2f %7.1f%% %6llu %6llu\n",
                        unsigned(period), winsim::ConverterRate(period), winsim::TimerName(t),
                        r.passesPerS, 100.0 * r.passesPerS / r.nominalPassesPerS, r.valuesPerS,
                        100.0 * r.valuesPerS / r.nominalValuesPerS,
                        static_cast<unsigned long long>(r.linesLost),
                        static_cast<unsigned long long>(r.linesWaiting));
        }
    }
    return 0;
}
