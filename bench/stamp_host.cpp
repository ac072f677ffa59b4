// pirax-stamp-host: a host that stamps every value it takes from channel 0 of instance 0 with
// the monotonic clock, to compare with the board's trace times (pirax-boardsim
// --trace-monotonic). Sets acquire, looks at the ring every POLL ms, sets stop at the end.
//
//   pirax-stamp-host --seconds S --csv FILE [--poll-ms MS]    (poll default 1 ms)
//   CSV: time_ms,value_mV
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "exchange/SMem.h"

namespace {

double MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10, pollMs = 1;
    std::string csvPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--seconds") {
            seconds = std::strtod(argv[i + 1], nullptr);
        } else if (a == "--poll-ms") {
            pollMs = std::strtod(argv[i + 1], nullptr);
        } else if (a == "--csv") {
            csvPath = argv[i + 1];
        } else {
            std::fprintf(stderr, "pirax-stamp-host: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (csvPath.empty() || !(seconds > 0) || !(pollMs > 0)) {
        std::fprintf(stderr, "usage: pirax-stamp-host --seconds S --csv FILE [--poll-ms MS]\n");
        return 2;
    }
    TSharedMem mem(SharedNames[0], TSharedMem::OpenExisting{});
    if (!mem.Block) {
        std::fprintf(stderr, "pirax-stamp-host: the block of instance 0 cannot be opened\n");
        return 2;
    }
    std::FILE* csv = std::fopen(csvPath.c_str(), "w");
    if (!csv) {
        std::fprintf(stderr, "pirax-stamp-host: cannot write %s\n", csvPath.c_str());
        return 3;
    }
    std::fprintf(csv, "time_ms,value_mV\n");
    mem.SetMode(0, 2);
    const timespec pause{time_t(pollMs / 1000), long(std::fmod(pollMs, 1000.0) * 1e6)};
    const double end = MonotonicMs() + seconds * 1000;
    long taken = 0;
    while (MonotonicMs() < end) {
        double v = 0;
        while (mem.GetSample(0, v) >= 0) {
            std::fprintf(csv, "%.3f,%.9f\n", MonotonicMs(), v);
            ++taken;
        }
        nanosleep(&pause, nullptr);
    }
    mem.SetMode(0, 1);
    std::fclose(csv);
    std::printf("pirax-stamp-host: %ld values\n", taken);
    return 0;
}
