#include <windows.h>

#include "support/Backend.h"

bool BackendIsWindows() {
    return true;
}

bool testsupport::NamedObjectExists(const std::string& name) {
    // A mapping or a mutex: either name is taken in the one namespace of kernel objects.
    HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (!h) h = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    if (!h) return false;
    CloseHandle(h);
    return true;
}

double testsupport::ThreadCpuSeconds() {
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) return 0;
    auto seconds = [](FILETIME t) {
        return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

void testsupport::SetEnv(const std::string& name, const std::string& value) {
    // The C runtime's copy and the process's block both: getenv here, CreateProcess's children.
    _putenv_s(name.c_str(), value.c_str());
}
