#include <cstdlib>
#include <stdexcept>

#include "support/BoardSim.h"

// Wine opens $WINEPREFIX/dosdevices/com9 for "COM9": only one board at a time, which the tests
// that use it say with their lock (wine_com9).
std::string testsupport::BoardLinkIn(const std::string&) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (!prefix || !*prefix) throw std::runtime_error("WINEPREFIX is not set: not under Wine");
    return std::string(prefix) + "/dosdevices/com9";
}

void testsupport::NameBoardLink(const std::string&) {}

void testsupport::ForgetBoardLink() {}

// A port is missing unless the prefix links it: nothing to do.
void testsupport::NameMissingPort(int) {}
