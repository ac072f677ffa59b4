#pragma once
// Which platform backend this test program is built with (backend_posix.cpp, backend_win32.cpp),
// for the few expectations where the two backends are known to differ.
#include <string>

bool BackendIsWindows();

namespace testsupport {

// Whether the system still has an object of that name: POSIX keeps a named object's file in
// /dev/shm after its last holder ended; Windows drops a kernel object with its last handle.
bool NamedObjectExists(const std::string& name);

// CPU seconds the calling thread has used so far.
double ThreadCpuSeconds();

}  // namespace testsupport

namespace testsupport {

// Sets an environment variable for this process and the programs it starts.
void SetEnv(const std::string& name, const std::string& value);

}  // namespace testsupport
