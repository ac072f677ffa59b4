/*
 * Times CodeToMilliVolts on a code that changes with each pass.
 */
#include <benchmark/benchmark.h>

#include "device/PiraxIO.h"

namespace {

void BM_CodeToMilliVolts(benchmark::State& state) {
    // 134 (0x86) has bit 3 clear: bipolar, index 6; 70 doubles the full scale.
    const uint8_t image[6] = {96, 134, 137, 0, 0, 70};
    uint32_t code = 0;
    for (auto _ : state) {
        code = (code + 7919) & 0xFFFFFF;
        benchmark::DoNotOptimize(CodeToMilliVolts(code, image));
    }
}
BENCHMARK(BM_CodeToMilliVolts);

}  // namespace
