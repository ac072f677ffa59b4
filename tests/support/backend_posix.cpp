/*
 * Answers the platform questions of support/Backend.h with POSIX calls and the /dev/shm folder.
 */
#include <stdlib.h>
#include <time.h>

#include <filesystem>

#include "support/Backend.h"

bool BackendIsWindows() {
    return false;
}

bool testsupport::NamedObjectExists(const std::string& name) {
    // Linux shows shared memory objects as files here, so nothing need be opened.
    return std::filesystem::exists("/dev/shm/" + name);
}

double testsupport::ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void testsupport::SetEnv(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}
