#include "platform/NamedObjects.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>

// Named objects as Windows has them, on POSIX shared memory. Every process that uses an object
// holds an fcntl read lock on all of it, so "is anyone using it" is F_GETLK. A creator holds a
// write lock while it makes a new object ready; a host that follows an older text takes one
// for a moment to probe. So a write lock seen on an object means "wait and look again", a
// read lock "in use", none "stale: start afresh". fcntl locks belong to the process and drop
// when any of its descriptors of the file closes, hence one shared descriptor per name here.

static_assert(sizeof(pthread_mutex_t) <= platform::kNamedMutexSize);

namespace platform {
namespace {

struct SharedObject {
    int fd = -1;
    void* data = nullptr;
    size_t size = 0;
    int users = 0;
    bool unpublished = false;  // created here and still write-locked
};

// How long a start waits beside write locks (a creator at work, probes) before it gives up.
constexpr int kSettleMs = 5000;
constexpr int kRetryMs = 1;

// Keyed by process as well: a forked child inherits the parent's entries but none of its locks.
using Key = std::pair<pid_t, std::string>;

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

std::map<Key, SharedObject>& Registry() {
    // Never destroyed: holders with static lifetime may let go during exit.
    static auto* registry = new std::map<Key, SharedObject>();
    return *registry;
}

int SetLock(int fd, short type, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // the whole object, whatever its size
    int rc;
    do {
        rc = fcntl(fd, wait ? F_SETLKW : F_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

// The strongest lock another process holds on all of fd's object: F_UNLCK, F_RDLCK or
// F_WRLCK; -1 when it cannot be asked. This process's own locks never count.
int HeldByOther(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    if (fcntl(fd, F_GETLK, &fl) != 0) return -1;
    return fl.l_type;
}

bool SizeIs(int fd, size_t size) {
    struct stat st {};
    return fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) == size;
}

void Pause(int ms) {
    timespec ts{0, ms * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

NamedStatus StatusOf(int err) {
    switch (err) {
        case ENOENT:
            return NamedStatus::Missing;
        case EACCES:
        case EPERM:
            return NamedStatus::Denied;
        default:
            return NamedStatus::Failed;
    }
}

void InitRobustMutex(void* data) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(static_cast<pthread_mutex_t*>(data), &attr);
    pthread_mutexattr_destroy(&attr);
}

}  // namespace

NamedMapping::~NamedMapping() {
    if (!object_) return;
    std::lock_guard guard(RegistryLock());
    auto& registry = Registry();
    for (auto it = registry.begin(); it != registry.end(); ++it) {
        if (&it->second != object_) continue;
        if (--it->second.users == 0) {
            munmap(it->second.data, it->second.size);
            close(it->second.fd);  // drops this process's lock
            registry.erase(it);
        }
        break;
    }
}

bool NamedMapping::CreateOrOpen(const std::string& name, size_t size) {
    return Attach(name, size, NamedAccess::CreateOrOpen, nullptr);
}

bool NamedMapping::OpenExisting(const std::string& name, size_t size) {
    return Attach(name, size, NamedAccess::OpenExisting, nullptr);
}

bool NamedMapping::Attach(const std::string& name, size_t size, NamedAccess access,
                          void (*onNew)(void*)) {
    if (object_ || size == 0) {
        status_ = NamedStatus::Failed;
        error_ = EINVAL;
        return false;
    }
    std::lock_guard guard(RegistryLock());
    auto& registry = Registry();
    const Key key{getpid(), name};
    if (auto it = registry.find(key); it != registry.end()) {
        // This process holds it already: the same object, as a second Windows handle would be.
        if (it->second.size != size) {
            status_ = NamedStatus::Failed;
            error_ = EINVAL;
            return false;
        }
        ++it->second.users;
        object_ = &it->second;
        data_ = it->second.data;
        size_ = size;
        existed_ = true;
        status_ = NamedStatus::Ok;
        error_ = 0;
        return true;
    }

    const std::string path = "/" + name;
    const bool create = access == NamedAccess::CreateOrOpen;
    int fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        error_ = errno;
        status_ = StatusOf(error_);
        return false;
    }
    auto fail = [&](NamedStatus status, int err) {
        close(fd);
        status_ = status;
        error_ = err;
        return false;
    };

    // Nobody holds it: new. Someone reads it: join. A write lock: look again shortly. A read
    // lock is taken only after another's was seen, and kept only while another's still is, so
    // a stale object is never joined for a probe's sake.
    bool fresh = false;
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleMs);
    for (;; Pause(kRetryMs)) {
        const bool late = std::chrono::steady_clock::now() >= settled;
        if (create) {
            const int err = SetLock(fd, F_WRLCK, false);
            if (err == 0) {
                fresh = true;
                break;
            }
            if (err != EACCES && err != EAGAIN) return fail(NamedStatus::Failed, err);
        }
        const int held = HeldByOther(fd);
        if (held < 0) return fail(NamedStatus::Failed, errno);
        if (held == F_UNLCK) {
            if (!create) return fail(NamedStatus::Unused, 0);
            continue;  // the lock went in between: try again
        }
        if (held == F_RDLCK && SetLock(fd, F_RDLCK, false) == 0) {
            const int still = HeldByOther(fd);
            if (still == F_RDLCK && SizeIs(fd, size)) break;
            SetLock(fd, F_UNLCK, false);
            // The user ended in between; a wrong size is a peer not yet decided, or foreign.
            if (still == F_UNLCK && !create) return fail(NamedStatus::Unused, 0);
            if (still == F_RDLCK && late) return fail(NamedStatus::Failed, EINVAL);
            if (still == F_UNLCK) continue;
        }
        if (late) return fail(NamedStatus::Failed, EBUSY);
    }

    if (fresh) {
        // Whatever it holds is left over from processes that ended. Mode 0600 whatever the
        // umask; an object left by another user stays theirs.
        if (fchmod(fd, 0600) != 0) return fail(StatusOf(errno), errno);
        if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
            return fail(NamedStatus::Failed, errno);
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return fail(NamedStatus::Failed, errno);
    if (fresh) {
        if (onNew) onNew(data);
        // Converting the write lock lets the others in: they see a reader now. What onNew
        // prepared waits for Publish, when its creator has done the rest.
        if (!onNew) {
            if (int err = SetLock(fd, F_RDLCK, false); err != 0) {
                munmap(data, size);
                return fail(NamedStatus::Failed, err);
            }
        }
    }

    SharedObject& object = registry[key];
    object.fd = fd;
    object.data = data;
    object.size = size;
    object.users = 1;
    object.unpublished = fresh && onNew;
    object_ = &object;
    data_ = data;
    size_ = size;
    existed_ = !fresh;
    status_ = NamedStatus::Ok;
    error_ = 0;
    return true;
}

bool NamedMapping::Publish() {
    if (!object_) return false;
    std::lock_guard guard(RegistryLock());
    auto* object = static_cast<SharedObject*>(object_);
    if (!object->unpublished) return true;
    if (SetLock(object->fd, F_RDLCK, false) != 0) return false;
    object->unpublished = false;
    return true;
}

bool NamedMapping::HeldByOthers() const {
    if (!object_) return false;
    const int held = HeldByOther(static_cast<SharedObject*>(object_)->fd);
    return held == F_RDLCK || held == F_WRLCK;
}

NamedMutex::~NamedMutex() = default;

bool NamedMutex::CreateOrOpen(const std::string& name, uint32_t& lastError) {
    if (!map_.Attach(name, kNamedMutexSize, NamedAccess::CreateOrOpen, InitRobustMutex))
        return false;
    mutex_ = map_.Data();
    lastError = map_.Existed() ? kErrorAlreadyExists : 0;
    return true;
}

bool NamedMutex::Publish() {
    return map_.Publish();
}

bool NamedMutex::OpenExisting(const std::string& name) {
    if (!map_.Attach(name, kNamedMutexSize, NamedAccess::OpenExisting, nullptr)) return false;
    mutex_ = map_.Data();
    return true;
}

uint32_t NamedMutex::Wait(uint32_t timeoutMs) {
    if (!mutex_) return kWaitFailed;
    auto* m = static_cast<pthread_mutex_t*>(mutex_);
    // No trylock first: on a mutex left unrecoverable, glibc's trylock reports it but keeps
    // the lock word, after which every other waiter only times out.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc;
    do {
        rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
    } while (rc == EINTR);
    switch (rc) {
        case 0:
            return kWaitObject0;
        case EOWNERDEAD:
            // Held now; the holder died. Marked usable again so that only this wait fails.
            pthread_mutex_consistent(m);
            return kWaitAbandoned;
        case ETIMEDOUT:
            return kWaitTimeout;
        default:
            return kWaitFailed;  // ENOTRECOVERABLE among others
    }
}

bool NamedMutex::Release() {
    return mutex_ && pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex_)) == 0;
}

void UnlinkNamedObject(const std::string& name) {
    shm_unlink(("/" + name).c_str());
}

}  // namespace platform
