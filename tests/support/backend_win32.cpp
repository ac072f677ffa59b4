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
