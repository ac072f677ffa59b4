// The other process of the named-object contract tests. Commands:
//   join MAP MUTEX SIGNATURE  open both objects and report what it found, then join the block
//   hold MUTEX MS             take the mutex, hold it MS ms, release it
//   abandon MUTEX             take the mutex and end holding it (exit code 3)
//   open MAP MS               open the mapping as a host does, keep it MS ms
//   make MAP MS               create (or join) the mapping as the driver does, keep it MS ms
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "SMem.h"
#include "platform/NamedObjects.h"

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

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

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "join" && argc == 5) return Join(argv[2], argv[3], argv[4]);
    if (cmd == "hold" && argc == 4) return Hold(argv[2], std::atoi(argv[3]), false);
    if (cmd == "abandon" && argc == 3) return Hold(argv[2], 0, true);
    if (cmd == "open" && argc == 4) return Open(argv[2], std::atoi(argv[3]), false);
    if (cmd == "make" && argc == 4) return Open(argv[2], std::atoi(argv[3]), true);
    std::fprintf(stderr,
                 "usage: pirax-named-peer join MAP MUTEX SIG | hold MUTEX MS | abandon MUTEX | "
                 "open MAP MS | make MAP MS\n");
    return 2;
}
