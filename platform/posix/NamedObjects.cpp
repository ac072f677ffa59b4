#include "platform/NamedObjects.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

#include "platform/posix/TsanMutex.h"

// Named objects as Windows has them, on POSIX shared memory. Every process that uses an object
// holds an fcntl read lock on all of it, so "is anyone using it" is F_GETLK. A creator holds a
// write lock while it makes a new object ready; a host that follows an older text takes one
// for a moment to probe. So a write lock seen on an object means "wait and look again", a
// read lock "in use", none "stale: start afresh". fcntl locks belong to the process and drop
// when any of its descriptors of the file closes, hence one shared descriptor per name here.
// /dev/shm is shared by every user of the machine: an object is used only when it is the
// caller's own (owner, mode, size), so that nobody else can read or write what passes through.

static_assert(sizeof(pthread_mutex_t) <= platform::kNamedMutexSize);

namespace platform {
namespace {

struct SharedObject {
    int fd = -1;
    void* data = nullptr;
    size_t size = 0;
    int users = 0;
    bool unpublished = false;  // created here and still write-locked
    int guard = -1;            // its entry in the SIGBUS guard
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

// ---- The SIGBUS guard ----
// A process of the same user can cut an object short (ftruncate) while it is mapped here; the
// next access to the lost pages would end the process with SIGBUS. The handler puts private
// zero pages in place of that whole mapping, so the access completes, and marks it broken.

struct Guarded {
    std::atomic<uintptr_t> start{0};
    std::atomic<size_t> length{0};
    std::atomic<bool> broken{false};
};
constexpr int kGuarded = 64;
Guarded gGuarded[kGuarded];
struct sigaction gPreviousBus {};

void OnBus(int sig, siginfo_t* info, void* context) {
    const auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
    if (info->si_code > 0) {  // a fault, not a signal someone sent
        for (Guarded& g : gGuarded) {
            const uintptr_t start = g.start.load(std::memory_order_acquire);
            const size_t length = g.length.load(std::memory_order_relaxed);
            if (start == 0 || addr < start || addr - start >= length) continue;
            const int saved = errno;
            mmap(reinterpret_cast<void*>(start), length, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            errno = saved;
            g.broken.store(true, std::memory_order_release);
            return;  // the access is made again, on the zero pages
        }
    }
    // Not one of ours: as without this handler.
    if (gPreviousBus.sa_flags & SA_SIGINFO) {
        gPreviousBus.sa_sigaction(sig, info, context);
        return;
    }
    if (gPreviousBus.sa_handler != SIG_DFL && gPreviousBus.sa_handler != SIG_IGN) {
        gPreviousBus.sa_handler(sig);
        return;
    }
    signal(sig, SIG_DFL);
    if (info->si_code <= 0) raise(sig);  // a fault happens again by itself
}

// Under the registry's lock. -1 when the table is full (the mapping is then unguarded).
int Guard(void* data, size_t size) {
    static bool installed = false;
    if (!installed) {
        struct sigaction sa {};
        sa.sa_sigaction = OnBus;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        installed = sigaction(SIGBUS, &sa, &gPreviousBus) == 0;
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (int i = 0; i < kGuarded; ++i) {
        Guarded& g = gGuarded[i];
        if (g.start.load(std::memory_order_relaxed) != 0) continue;
        g.broken.store(false, std::memory_order_relaxed);
        g.length.store((size + page - 1) / page * page, std::memory_order_relaxed);
        g.start.store(reinterpret_cast<uintptr_t>(data), std::memory_order_release);
        return i;
    }
    return -1;
}

void Unguard(int i) {
    if (i >= 0) gGuarded[i].start.store(0, std::memory_order_release);
}

// ---- Whose object it is ----

std::string UserName(uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[1024];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || !found) return {};
    return found->pw_name;
}

NamedOwner OwnerOf(const struct stat& st) {
    NamedOwner owner;
    owner.Known = true;
    owner.Uid = st.st_uid;
    owner.User = UserName(st.st_uid);
    owner.Mode = st.st_mode & 07777;
    owner.Size = static_cast<uint64_t>(st.st_size);
    return owner;
}

// The caller's own: its effective user's, nobody else may open it, and the size asked for, or 0
// while its creator is still sizing it (the lock protocol then tells new from in use).
bool IsOurs(const struct stat& st, size_t size) {
    return st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
           (st.st_size == 0 || static_cast<size_t>(st.st_size) == size);
}

// Opens "/<name>" read/write: a creator makes it new with O_EXCL when it is missing, else
// opens the one there (which the caller then checks). -1 with errno on failure.
int OpenObject(const std::string& path, bool create) {
    for (int tries = 0;; ++tries) {
        if (create) {
            const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0 || errno != EEXIST) return fd;
        }
        const int fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
        // Removed between the two opens: make it afresh.
        if (fd >= 0 || !create || errno != ENOENT || tries >= 100) return fd;
    }
}

// ---- Who holds it ----

// Processes other than this one with a lock on fd's object, from /proc/locks (Linux); -1 when
// that cannot be read.
int LockHolders(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return -1;
    std::ifstream in("/proc/locks");
    if (!in) return -1;
    char where[64];
    std::snprintf(where, sizeof where, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    // "1: POSIX  ADVISORY  READ 1234 00:1a:5678 0 EOF"; a waiter's line has "->" after the id.
    std::set<long> pids;
    const long self = getpid();
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, kind, advisory, type, pid, object;
        fields >> id >> kind;
        if (kind != "POSIX") continue;
        fields >> advisory >> type >> pid >> object;
        const long p = std::strtol(pid.c_str(), nullptr, 10);
        if (object == where && p > 0 && p != self) pids.insert(p);
    }
    return static_cast<int>(pids.size());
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
            Unguard(it->second.guard);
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
    owner_ = {};
    const int fd = OpenObject(path, create);
    if (fd < 0) {
        error_ = errno;
        status_ = StatusOf(error_);
        // Another user's object that we may not open: what stat tells of it.
        struct stat st {};
        if (status_ == NamedStatus::Denied && stat(("/dev/shm" + path).c_str(), &st) == 0)
            owner_ = OwnerOf(st);
        return false;
    }
    auto fail = [&](NamedStatus status, int err) {
        close(fd);
        status_ = status;
        error_ = err;
        return false;
    };
    struct stat st {};
    if (fstat(fd, &st) != 0) return fail(NamedStatus::Failed, errno);
    if (!IsOurs(st, size)) {
        owner_ = OwnerOf(st);
        return fail(NamedStatus::Denied, EACCES);
    }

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
        // Ours, and whatever it holds is left over from processes that ended. Mode 0600
        // whatever the umask.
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
    object.guard = Guard(data, size);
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

int NamedMapping::OtherHolders() const {
    if (!object_) return -1;
    return LockHolders(static_cast<SharedObject*>(object_)->fd);
}

bool NamedMapping::Broken() const {
    if (!object_) return false;
    const int guard = static_cast<SharedObject*>(object_)->guard;
    return guard >= 0 && gGuarded[guard].broken.load(std::memory_order_acquire);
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
    tsan::BeforeTimedLock(m);
    do {
        rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
    } while (rc == EINTR);
    tsan::AfterTimedLock(m, rc == 0 || rc == EOWNERDEAD, rc == EOWNERDEAD);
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

int NamedObjectHolders(const std::string& name) {
    std::lock_guard guard(RegistryLock());
    // Held here already: that descriptor, since closing another one would drop its locks.
    if (auto it = Registry().find(Key{getpid(), name}); it != Registry().end())
        return LockHolders(it->second.fd);
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    struct stat st {};
    // Only our own object's holders mean anything.
    const int n = fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0
                      ? LockHolders(fd)
                      : -1;
    close(fd);
    return n;
}

void UnlinkNamedObject(const std::string& name) {
    shm_unlink(("/" + name).c_str());
}

}  // namespace platform
