// Benchmark, not a test: how the platform's millisecond tick advances and what Sleep(4) takes,
// as the pacing at period 4 sees them. Prints medians over a few seconds.
//   pirax-tick-step [SECONDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/Clock.h"

namespace {

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds / 2);

    // Steps of the tick: the difference between successive distinct values.
    std::vector<double> steps;
    uint32_t last = platform::GetTickCount();
    while (Clock::now() < end) {
        const uint32_t now = platform::GetTickCount();
        if (now != last) {
            steps.push_back(double(uint32_t(now - last)));
            last = now;
        }
    }
    steps.erase(steps.begin());  // the first one started at an arbitrary point

    // Sleep(4) measured on the steady clock and on the tick.
    std::vector<double> sleepMs, sleepTicks;
    const auto end2 = Clock::now() + std::chrono::duration<double>(seconds / 2);
    while (Clock::now() < end2) {
        const auto t0 = Clock::now();
        const uint32_t k0 = platform::GetTickCount();
        platform::Sleep(4);
        sleepTicks.push_back(double(uint32_t(platform::GetTickCount() - k0)));
        sleepMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const auto [minStep, maxStep] = std::minmax_element(steps.begin(), steps.end());
    double sum = 0;
    for (double s : steps) sum += s;
    std::printf("tick step: median %.1f ms, mean %.1f, min %.0f, max %.0f, %zu steps\n",
                Median(steps), steps.empty() ? 0.0 : sum / double(steps.size()),
                steps.empty() ? 0.0 : *minStep, steps.empty() ? 0.0 : *maxStep, steps.size());
    std::printf("Sleep(4): median %.2f ms on the steady clock, %.1f ms on the tick, %zu sleeps\n",
                Median(sleepMs), Median(sleepTicks), sleepMs.size());
    return 0;
}
