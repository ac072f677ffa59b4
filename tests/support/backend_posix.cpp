#include <filesystem>

#include "support/Backend.h"

bool BackendIsWindows() {
    return false;
}

bool testsupport::NamedObjectExists(const std::string& name) {
    return std::filesystem::exists("/dev/shm/" + name);
}
