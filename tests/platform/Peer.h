#pragma once
// Another process of the test: a program of the build started with arguments, its standard
// output read line by line (each backend has its own file).
#include <memory>
#include <string>
#include <vector>

class Peer {
  public:
    // Starts the program named `program` in the test program's own folder.
    Peer(const std::string& program, const std::vector<std::string>& args);
    ~Peer();  // ends it when it still runs
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // The next line it printed, without its end; "" after timeoutMs or at its end.
    std::string ReadLine(int timeoutMs);
    // Its exit code once it has ended; -1 when it is still running after timeoutMs.
    int Wait(int timeoutMs);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
