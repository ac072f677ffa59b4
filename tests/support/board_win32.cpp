#include <cstdlib>
#include <stdexcept>

#include "support/BoardSim.h"

// CTest's allocation reads "id:<n>,slots:1" for the group's "com" resource.
int testsupport::BoardPort() {
    const char* given = std::getenv("CTEST_RESOURCE_GROUP_0_COM");
    if (!given) return 9;
    const std::string text = given;
    const size_t id = text.find("id:");
    if (id == std::string::npos) throw std::runtime_error("no port id in " + text);
    return std::stoi(text.substr(id + 3));
}

std::string testsupport::BoardPortName() {
    return "COM" + std::to_string(BoardPort());
}

// Wine opens $WINEPREFIX/dosdevices/com<n> for "COM<n>": the prefix has one link per port, so a
// test has a port of the pool to itself.
std::string testsupport::BoardLinkIn(const std::string&) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (!prefix || !*prefix) throw std::runtime_error("WINEPREFIX is not set: not under Wine");
    return std::string(prefix) + "/dosdevices/com" + std::to_string(BoardPort());
}

void testsupport::NameBoardLink(const std::string&) {}

void testsupport::ForgetBoardLink() {}

// A port is missing unless the prefix links it: nothing to do.
void testsupport::NameMissingPort(int) {}
