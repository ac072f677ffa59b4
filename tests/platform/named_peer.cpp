// The other process of the named-object contract tests. Commands:
//   join MAP MUTEX SIGNATURE  open both objects and report what it found, then join the block
//   hold MUTEX MS             take the mutex, hold it MS ms, release it
//   abandon MUTEX             take the mutex and end holding it (exit code 3)
//   open MAP MS               open the mapping as a host does, keep it MS ms
//   make MAP MS               create (or join) the mapping as the driver does, keep it MS ms
//   race MAP MUTEX SIG N AT GAP HOLD
//                             N rounds of a driver's start: round k constructs the block on
//                             names MAP<k>/MUTEX<k> at AT + k*GAP ms of the wall clock (shared
//                             by every process), keeps every block, says "done", holds them
//                             HOLD ms more
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exchange/SMem.h"
#include "platform/NamedObjects.h"
#include "support/Env.h"

namespace {

using testsupport::Say;

uint64_t Hash(const void* data, size_t n) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (size_t i = 0; i < n; ++i)
        h = (h ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
    return h;
}

int Join(const char* map, const char* mutex, const char* signature) {
    platform::NamedMutex m;
    uint32_t code = 0;
    if (!m.CreateOrOpen(mutex, code)) return 1;
    m.Publish();
    Say("mutex " + std::to_string(code));
    platform::NamedMapping mapping;
    if (!mapping.CreateOrOpen(map, sizeof(TSharedBlock))) return 1;
    char hash[32];
    std::snprintf(hash, sizeof hash, "%016" PRIx64, Hash(mapping.Data(), sizeof(TSharedBlock)));
    Say(std::string("mapping existed ") + (mapping.Existed() ? "1" : "0") + " hash " + hash);
    TSharedMem mem(TSharedNames{map, mutex, signature});
    Say("attach " + std::to_string(mem.GetInfo(1)));
    double v = 0;
    const int32_t left = mem.GetSample(0, v);
    char text[64];
    std::snprintf(text, sizeof text, "take %d %g", int(left), v);
    Say(text);
    return 0;
}

int Hold(const char* mutex, int ms, bool abandon) {
    platform::NamedMutex m;
    uint32_t code = 0;
    if (!m.CreateOrOpen(mutex, code)) return 1;
    m.Publish();
    const uint32_t r = m.Wait(10000);
    if (r != platform::kWaitObject0 && r != platform::kWaitAbandoned) return 1;
    Say("held");
    // Ends with the mutex held: the system abandons it.
    if (abandon) std::_Exit(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    m.Release();
    Say("released");
    return 0;
}

int Open(const char* map, int ms, bool create) {
    platform::NamedMapping mapping;
    if (!(create ? mapping.CreateOrOpen(map, sizeof(TSharedBlock))
                 : mapping.OpenExisting(map, sizeof(TSharedBlock))))
        return 1;
    Say(create ? "made" : "opened");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
}

int64_t WallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int Race(const std::string& map, const std::string& mutex, const char* signature, int rounds,
         int64_t at, int gapMs, int holdMs) {
    std::vector<std::string> maps, mutexes;
    std::vector<std::unique_ptr<TSharedMem>> blocks;
    for (int k = 0; k < rounds; ++k) {
        maps.push_back(map + std::to_string(k));
        mutexes.push_back(mutex + std::to_string(k));
    }
    for (int k = 0; k < rounds; ++k) {
        // Sleep to just before the moment, then spin, so that both peers start within
        // microseconds of each other.
        const int64_t due = at + int64_t(k) * gapMs;
        if (due - WallMs() > 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(due - WallMs() - 5));
        while (WallMs() < due) {
        }
        blocks.push_back(std::make_unique<TSharedMem>(
            TSharedNames{maps[size_t(k)].c_str(), mutexes[size_t(k)].c_str(), signature}));
    }
    Say("done");
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "join" && argc == 5) return Join(argv[2], argv[3], argv[4]);
    if (cmd == "hold" && argc == 4) return Hold(argv[2], std::atoi(argv[3]), false);
    if (cmd == "abandon" && argc == 3) return Hold(argv[2], 0, true);
    if (cmd == "open" && argc == 4) return Open(argv[2], std::atoi(argv[3]), false);
    if (cmd == "make" && argc == 4) return Open(argv[2], std::atoi(argv[3]), true);
    if (cmd == "race" && argc == 9)
        return Race(argv[2], argv[3], argv[4], std::atoi(argv[5]), std::atoll(argv[6]),
                    std::atoi(argv[7]), std::atoi(argv[8]));
    std::fprintf(stderr,
                 "usage: pirax-named-peer join MAP MUTEX SIG | hold MUTEX MS | abandon MUTEX | "
                 "open MAP MS | make MAP MS | race MAP MUTEX SIG N AT GAP HOLD\n");
    return 2;
}
