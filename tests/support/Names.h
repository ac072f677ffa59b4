#pragma once
// Names unique to one test: for files and folders, and for a shared block's objects, which are
// removed from the system when the test ends.
#include <atomic>
#include <random>
#include <string>

#include "exchange/SMem.h"
#include "platform/NamedObjects.h"
#include "platform/Process.h"

namespace testsupport {

// The stem, this process's id and a number no earlier call in this process got. A random part
// keeps apart processes that get the same id one after the other (Wine hands ids out again at
// once), should one of them have left something behind.
inline std::string UniqueName(const std::string& stem) {
    static std::atomic<int> serial{0};
    static const unsigned run = std::random_device{}() % 100000u;
    return stem + std::to_string(platform::CurrentProcessId()) + "_" + std::to_string(run) + "_" +
           std::to_string(serial++);
}

// A block's names (mapping, mutex, signature) that no other test uses.
class TestNames {
  public:
    explicit TestNames(const char* signature = "Test block 2002 v. 0.99")
        : map_(UniqueName("PiraxTest") + "M"),
          mutex_(UniqueName("PiraxTest") + "X"),
          signature_(signature) {}
    ~TestNames() {
        platform::UnlinkNamedObject(map_);
        platform::UnlinkNamedObject(mutex_);
        platform::UnlinkNamedObject(DriverMarkName(map_));
    }
    TestNames(const TestNames&) = delete;
    TestNames& operator=(const TestNames&) = delete;

    const TSharedNames& Names() const { return names_; }
    const std::string& Map() const { return map_; }
    const std::string& Mutex() const { return mutex_; }
    const std::string& Signature() const { return signature_; }

  private:
    std::string map_, mutex_, signature_;
    TSharedNames names_{map_.c_str(), mutex_.c_str(), signature_.c_str()};
};

}  // namespace testsupport
