#pragma once
#include <atomic>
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
    Denied,   // not this user's own: no permission, or (POSIX) owned by another user, open to
              // group or others, or held by a live process at another size; Owner() tells
              // what it is
    Failed,   // any other failure (bad name, wrong size, no memory)
};

// What an object that was refused is, as far as the system tells: POSIX fills it from fstat
// (or stat when it could not be opened); Windows tells nothing (Known stays false).
struct NamedOwner {
    bool Known = false;
    uint32_t Uid = 0;
    std::string User;   // the user's name; "" when the system has none for the uid
    uint32_t Mode = 0;  // permission bits
    uint64_t Size = 0;
};

// How a named object is reached: created or joined as Windows does, or only joined when a live
// process already holds it (a host must never create the driver's objects).
enum class NamedAccess { CreateOrOpen, OpenExisting };

// A named shared-memory object that lives while any process holds it, zero-filled when new.
// Windows: CreateFileMappingA(INVALID_HANDLE_VALUE, ...) + MapViewOfFile, a kernel object in the
// session's own namespace. POSIX: shared memory with the fcntl lock protocol of docs/exchange.md
// (every holder keeps a read lock on all of it; whether anyone does is asked with F_GETLK);
// created with O_EXCL and mode 0600, and an existing one used only when it is the caller's own:
// owned by its effective user and no group or other access bits. One that nobody holds is left
// over and made afresh whatever its size (its pages reserved at once, so that a full /dev/shm
// fails there); one that a live process holds is joined only at the size asked for (or waited
// for while its creator sizes it). Within one process every holder of a name shares one
// descriptor, as that protocol needs. An object cut short under its mapping (ftruncate by
// another process) does not end the process with SIGBUS: the mapping turns into private zero
// pages and Broken() says so from then on (should that remap fail, SIGBUS ends it as usual).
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
    // The refused object, when Status() is Denied.
    const NamedOwner& Owner() const { return owner_; }
    // True while another process holds the object too. POSIX: F_GETLK; Windows: the mapping's
    // handle count (NtQueryObject) is above this process's own handles of it.
    bool HeldByOthers() const;
    // How many other processes hold the object now; -1 when that cannot be told. POSIX: the
    // holders of its locks in /proc/locks (Linux); Windows: the handle count less this
    // process's own.
    int OtherHolders() const;
    // True once the object was found cut short under the mapping (never on Windows).
    bool Broken() const;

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
    NamedOwner owner_;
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
    const NamedOwner& Owner() const { return map_.Owner(); }
    // Cut short under the mapping, or (POSIX) found no longer the robust, process-shared mutex
    // it was made as: an object cut and grown again holds a plain mutex of zeros, private to
    // each process. From then on every wait fails.
    bool Broken() const { return map_.Broken() || changed_.load(std::memory_order_acquire); }
    // kWaitObject0, kWaitAbandoned (now held, made consistent), kWaitTimeout or kWaitFailed
    // (also for a mutex that a peer left unrecoverable). The limit runs on the monotonic clock.
    uint32_t Wait(uint32_t timeoutMs);
    bool Release();

  private:
    NamedMapping map_;
    void* mutex_ = nullptr;
    bool owned_ = false;  // Windows: created owned, not yet published
    std::atomic<bool> changed_{false};
};

// Size of the mutex object.
constexpr size_t kNamedMutexSize = 64;

// How many processes other than this one hold the named mapping "/<name>" now, asked without
// joining it (for an object this process does not hold itself; Windows would count its own
// handles): nothing is locked, and nothing is kept open. 0 when there is no such object, -1
// when that cannot be told (POSIX: also for an object that is not this user's own).
int NamedObjectHolders(const std::string& name);

// Whether a process other than this one holds the named mapping "/<name>" now: 1 yes, 0 no (or
// no such object), -1 when that cannot be told. Asked as NamedObjectHolders is, but in one step
// of the system, so that a busy machine's other objects coming and going never hide a holder
// (a count may, on POSIX, where it is read from the system's list of locks in pieces).
int NamedObjectInUse(const std::string& name);

// The system's text for an Error() code of this backend ("No space left on device"); "" when it
// has none.
std::string NamedErrorText(int error);

// Removes the named object "/<name>" from the system (tests and tools only; nothing to do on
// Windows, where an object ends with its last handle).
void UnlinkNamedObject(const std::string& name);

}  // namespace platform
