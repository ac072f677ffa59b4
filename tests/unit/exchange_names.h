#pragma once
// Object names unique to one test, removed from the system when the test ends.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "SMem.h"
#include "platform/Process.h"

class TestNames {
  public:
    explicit TestNames(const char* signature = "Test block 2002 v. 0.99")
        : map_(Unique("M")), mutex_(Unique("X")), signature_(signature) {}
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
    static std::string Unique(const char* kind) {
        static std::atomic<int> serial{0};
        return "PiraxTest" + std::to_string(platform::CurrentProcessId()) + "_" +
               std::to_string(serial++) + kind;
    }
    std::string map_, mutex_, signature_;
    TSharedNames names_{map_.c_str(), mutex_.c_str(), signature_.c_str()};
};

// Folder of the programs: $PIRAX_BIN, else this test program's own folder (they share build/bin).
inline std::string ProgramDir() {
    if (const char* bin = std::getenv("PIRAX_BIN"); bin && *bin) return bin;
    return std::filesystem::path(platform::ExecutablePath()).parent_path().string();
}
