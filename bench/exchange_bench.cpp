// Cost of the block operations, next to the bare primitives they are built on.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "exchange/SMem.h"

namespace {

// The process id in the names keeps concurrent runs on separate blocks. The strings must stay
// declared before names and mem: members initialise in declaration order, and names is built from
// their c_str() pointers.
struct BenchBlock {
    std::string map = "PiraxBenchMem" + std::to_string(getpid());
    std::string mutex = "PiraxBenchMtx" + std::to_string(getpid());
    std::string signature = "bench";
    TSharedNames names{map.c_str(), mutex.c_str(), signature.c_str()};
    TSharedMem mem{names};
    ~BenchBlock() {
        platform::UnlinkNamedObject(map);
        platform::UnlinkNamedObject(mutex);
    }
};

BenchBlock& Block() {
    static BenchBlock block;
    return block;
}

void BM_PutGetPair(benchmark::State& state) {
    TSharedMem& mem = Block().mem;
    double v = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mem.PutSample(0, 1.5));
        benchmark::DoNotOptimize(mem.GetSample(0, v));
    }
}
BENCHMARK(BM_PutGetPair);

// A second process hammers the same block (channel 1) while this one measures channel 0.
void BM_PutGetPairContended(benchmark::State& state) {
    // Block() must run before the fork: the child then inherits the built object and its names,
    // which carry the parent's process id.
    TSharedMem& mem = Block().mem;
    pid_t child = fork();
    if (child == 0) {
        TSharedMem peer(Block().names);
        double w = 0.0;
        // Never returns, so the child neither goes on into the benchmark library nor runs the
        // static block's destructor, which would unlink the parent's names.
        for (;;) {
            peer.PutSample(1, 2.5);
            peer.GetSample(1, w);
        }
    }
    double v = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mem.PutSample(0, 1.5));
        benchmark::DoNotOptimize(mem.GetSample(0, v));
    }
    kill(child, SIGKILL);
    // Waits for the peer's end, so the operation below starts after its last access.
    waitpid(child, nullptr, 0);
    // The killed peer may have died holding the mutex: one operation repairs it.
    mem.GetMode(0);
}
// Measured in wall time, because a thread blocked on the mutex uses no CPU time.
BENCHMARK(BM_PutGetPairContended)->UseRealTime();

void BM_GetMode(benchmark::State& state) {
    TSharedMem& mem = Block().mem;
    for (auto _ : state) benchmark::DoNotOptimize(mem.GetMode(0));
}
BENCHMARK(BM_GetMode);

void BM_BarePthreadMutexPair(benchmark::State& state) {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    for (auto _ : state) {
        pthread_mutex_lock(&m);
        benchmark::ClobberMemory();
        pthread_mutex_unlock(&m);
    }
}
BENCHMARK(BM_BarePthreadMutexPair);

void BM_BareMemcpy8(benchmark::State& state) {
    double src = 1.5, dst = 0.0;
    for (auto _ : state) {
        // Lets the address escape, so the compiler cannot fold the copy into a constant.
        benchmark::DoNotOptimize(&src);
        std::memcpy(&dst, &src, sizeof dst);
        benchmark::DoNotOptimize(dst);
    }
}
BENCHMARK(BM_BareMemcpy8);

}  // namespace
