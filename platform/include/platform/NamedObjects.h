#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Windows-style wait results.
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitAbandoned = 128;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
constexpr uint32_t kErrorAlreadyExists = 183;

// A named shared-memory object that lives while any process holds it (fcntl lock protocol).
// A new one is zero-filled. Mode 0600.
class NamedMapping {
public:
    NamedMapping() = default;
    ~NamedMapping();
    NamedMapping(const NamedMapping&) = delete;
    NamedMapping& operator=(const NamedMapping&) = delete;

    // Creates or opens "/<name>" of the given size and maps it read/write. False on failure.
    bool CreateOrOpen(const std::string& name, size_t size);
    void* Data() const { return data_; }
    size_t Size() const { return size_; }
    bool Existed() const { return existed_; }

private:
    int fd_ = -1;
    void* data_ = nullptr;
    size_t size_ = 0;
    bool existed_ = false;
};

// A named process-shared robust mutex with the lifetime rules of NamedMapping.
class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates or opens the mutex; lastError is 0 when this call created it, 183 when it existed.
    bool CreateOrOpen(const std::string& name, uint32_t& lastError);
    bool Valid() const { return mutex_ != nullptr; }
    // kWaitObject0, kWaitAbandoned (now held, made consistent), kWaitTimeout or kWaitFailed.
    uint32_t Wait(uint32_t timeoutMs);
    bool Release();

private:
    int fd_ = -1;
    void* mutex_ = nullptr;
};

// Removes the named object "/<name>" from the system (tests and tools only).
void UnlinkNamedObject(const std::string& name);

}  // namespace platform
