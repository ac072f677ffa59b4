/*
 * Points port 9 at a test's simulated board through the PIRAX_COM9 environment variable, which
 * child processes started afterwards inherit.
 */
#include <stdlib.h>

#include <filesystem>

#include "support/BoardSim.h"

std::string testsupport::BoardLinkIn(const std::string& dir) {
    return (std::filesystem::path(dir) / "com").string();
}

void testsupport::NameBoardLink(const std::string& link) {
    setenv("PIRAX_COM9", link.c_str(), 1);
}

void testsupport::ForgetBoardLink() {
    unsetenv("PIRAX_COM9");
}

void testsupport::NameMissingPort(int port) {
    // The path names nothing, so opening this port finds no device.
    setenv(("PIRAX_COM" + std::to_string(port)).c_str(), "/nonexistent/pirax-port", 1);
}

// PIRAX_COM9 names each test's own link: one port number serves every test.
int testsupport::BoardPort() {
    return 9;
}

std::string testsupport::BoardPortName() {
    return "COM9";
}
