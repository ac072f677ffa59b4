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

// How an attempt to reach a named object ended.
enum class NamedStatus {
    Ok,
    Missing,  // open-only: no object of that name
    Unused,   // open-only: the object exists but no live process holds it
    Denied,   // no permission (another user's object)
    Failed,   // any other failure (bad name, wrong size, no memory)
};

// How a named object is reached: created or joined as Windows does, or only joined when a live
// process already holds it (a host must never create the driver's objects).
enum class NamedAccess { CreateOrOpen, OpenExisting };

// A named shared-memory object that lives while any process holds it, zero-filled when new.
// Windows: CreateFileMappingA(INVALID_HANDLE_VALUE, ...) + MapViewOfFile, a kernel object.
// POSIX: shared memory with the fcntl lock protocol of docs/exchange.md (every holder keeps a
// read lock on all of it; whether anyone does is asked with F_GETLK), mode 0600; within one
// process every holder of a name shares one descriptor, as that protocol needs.
class NamedMapping {
  public:
    NamedMapping() = default;
    ~NamedMapping();
    NamedMapping(const NamedMapping&) = delete;
    NamedMapping& operator=(const NamedMapping&) = delete;

    // Creates "/<name>" of the given size, or joins it when a live process holds it, and maps
    // it read/write; beside a host's probe or a second creator it waits (at most a few
    // seconds) until it can tell which. False on failure.
    bool CreateOrOpen(const std::string& name, size_t size);
    // Opens "/<name>" only when a live process holds it; never creates or resets it and never
    // takes a write lock.
    bool OpenExisting(const std::string& name, size_t size);
    void* Data() const { return data_; }
    size_t Size() const { return size_; }
    bool Existed() const { return existed_; }
    NamedStatus Status() const { return status_; }
    // Code of the call that failed, 0 when none did: GetLastError on Windows, errno on POSIX.
    int Error() const { return error_; }
    // True while another process holds the object too. POSIX: F_GETLK; Windows: the mapping's
    // handle count (NtQueryObject) is above this process's one handle.
    bool HeldByOthers() const;

  private:
    friend class NamedMutex;
    // onNew runs on a new object before any other process can reach it; such an object (the
    // mutex) stays out of their reach until Publish.
    bool Attach(const std::string& name, size_t size, NamedAccess access, void (*onNew)(void*));
    bool Publish();
    void* object_ = nullptr;  // the process-wide entry of this name
    void* data_ = nullptr;
    size_t size_ = 0;
    bool existed_ = false;
    NamedStatus status_ = NamedStatus::Failed;
    int error_ = 0;
};

// A named mutex with the lifetime rules of NamedMapping. Windows: CreateMutexA and
// WaitForSingleObject; POSIX: a process-shared robust mutex.
class NamedMutex {
  public:
    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates or opens the mutex; lastError is 0 when this call created it, 183 when it existed.
    // A mutex this call created stays out of other processes' reach until Publish, so that the
    // creator can first prepare what the mutex guards: POSIX keeps the object from joiners,
    // Windows creates it owned by the calling thread (a joiner's wait waits for Publish; the
    // creator's own waits meanwhile nest).
    bool CreateOrOpen(const std::string& name, uint32_t& lastError);
    // Lets other processes join a mutex that CreateOrOpen created; does nothing otherwise. On
    // Windows it must come from the thread that created the mutex.
    bool Publish();
    // Opens the mutex only when a live process holds it.
    bool OpenExisting(const std::string& name);
    bool Valid() const { return mutex_ != nullptr; }
    NamedStatus Status() const { return map_.Status(); }
    int Error() const { return map_.Error(); }
    // kWaitObject0, kWaitAbandoned (now held, made consistent), kWaitTimeout or kWaitFailed
    // (also for a mutex that a peer left unrecoverable). The limit runs on the monotonic clock.
    uint32_t Wait(uint32_t timeoutMs);
    bool Release();

  private:
    NamedMapping map_;
    void* mutex_ = nullptr;
    bool owned_ = false;  // Windows: created owned, not yet published
};

// Size of the mutex object.
constexpr size_t kNamedMutexSize = 64;

// Removes the named object "/<name>" from the system (tests and tools only; nothing to do on
// Windows, where an object ends with its last handle).
void UnlinkNamedObject(const std::string& name);

}  // namespace platform
