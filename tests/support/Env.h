#pragma once
// Small helpers of the test programs that run as their own peers: an environment variable as a
// string ("" when unset), and a line to standard output that the parent reads at once.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

inline std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The line and a flush: the parent waits for it.
inline void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace testsupport
