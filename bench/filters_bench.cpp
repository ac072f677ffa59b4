/*
 * Times one AddValue plus GetValue on each filter at sizes 5 and 32, fed a sawtooth that rises by
 * 1.25 and restarts past 100.
 */
#include <benchmark/benchmark.h>

#include "acquisition/Filtry.h"

namespace {

template <class Filter>
void BM_Filter(benchmark::State& state) {
    Filter f(static_cast<uint16_t>(state.range(0)));
    double v = 0.0;
    for (auto _ : state) {
        v = v > 100.0 ? 0.0 : v + 1.25;
        f.AddValue(v);
        benchmark::DoNotOptimize(f.GetValue());
    }
}
BENCHMARK(BM_Filter<TMediana>)->Name("BM_Median")->Arg(5)->Arg(32);
BENCHMARK(BM_Filter<TSrednia>)->Name("BM_Mean")->Arg(5)->Arg(32);

}  // namespace
