/*
 * Answers for POSIX: a named object exists when /dev/shm holds its file; CPU time is the calling
 * thread's alone.
 */
#include <time.h>

#include <filesystem>

#include "support/Backend.h"

bool BackendIsWindows() {
    return false;
}

bool testsupport::NamedObjectExists(const std::string& name) {
    return std::filesystem::exists("/dev/shm/" + name);
}

double testsupport::ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
