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
#include <system_error>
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
            const void* at = mmap(reinterpret_cast<void*>(start), length, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            errno = saved;
            // Without the zero pages the access would fault again for ever: end as unguarded.
            if (at == MAP_FAILED) break;
            g.broken.store(true, std::memory_order_release);
            return;  // the access is made again, on the zero pages
        }
    }
    // Not one of ours, or not to be saved: as without this handler.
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

// The caller's own: its effective user's, and nobody else may open it. Its size matters only
// while someone holds it: one that nobody holds is left over and made afresh.
bool IsOurs(const struct stat& st) {
    return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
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
    char where[64];
    std::snprintf(where, sizeof where, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    // The list comes in pieces, each read where the last one ended: locks of others that come
    // and go in between can make a read pass over a line, never add a holder that was not there.
    // So the holders of three reads together.
    std::set<long> pids;
    const long self = getpid();
    for (int read = 0; read < 3; ++read) {
        std::ifstream in("/proc/locks");
        if (!in) return -1;
        // "1: POSIX  ADVISORY  READ 1234 00:1a:5678 0 EOF"; a waiter's line has "->" after the id.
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

// The kind word (glibc) of a mutex that InitRobustMutex made. An object cut short and grown again
// holds zeros there instead: a plain mutex, private to each process.
int RobustKind() {
    static const int kind = [] {
        pthread_mutex_t m;
        InitRobustMutex(&m);
        const int k = m.__data.__kind;
        pthread_mutex_destroy(&m);
        return k;
    }();
    return kind;
}

bool StillRobust(const pthread_mutex_t* m) {
    return *static_cast<const volatile int*>(&m->__data.__kind) == RobustKind();
}

// ---- Reaching an object, step by step ----

// How a step ended: Ok, or what to report.
struct Outcome {
    NamedStatus status = NamedStatus::Ok;
    int error = 0;
    bool Ok() const { return status == NamedStatus::Ok; }
};

// Opens "/<name>" and checks that it is the caller's own; fd stays -1 when not. For a refused
// object, owner tells what it is (stat when it could not even be opened).
Outcome OpenOwn(const std::string& path, bool create, int& fd, NamedOwner& owner) {
    const int opened = OpenObject(path, create);
    if (opened < 0) {
        const Outcome out{StatusOf(errno), errno};
        struct stat st {};
        if (out.status == NamedStatus::Denied && stat(("/dev/shm" + path).c_str(), &st) == 0)
            owner = OwnerOf(st);
        return out;
    }
    struct stat st {};
    Outcome out;
    if (fstat(opened, &st) != 0) {
        out = {NamedStatus::Failed, errno};
    } else if (!IsOurs(st)) {
        owner = OwnerOf(st);
        out = {NamedStatus::Denied, EACCES};
    }
    if (out.Ok())
        fd = opened;
    else
        close(opened);
    return out;
}

// The lock protocol. Nobody holds it: fresh (write-locked now). Someone reads it: joined (read
// lock now). A write lock: look again shortly. A read lock is taken only after another's was
// seen, and kept only while another's still is, so a stale object is never joined for a
// probe's sake. A live user's object of another size is refused; size 0 is its creator at work.
Outcome Settle(int fd, size_t size, bool create, bool& fresh, NamedOwner& owner) {
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleMs);
    for (;; Pause(kRetryMs)) {
        const bool late = std::chrono::steady_clock::now() >= settled;
        if (create) {
            const int err = SetLock(fd, F_WRLCK, false);
            if (err == 0) {
                fresh = true;
                return {};
            }
            if (err != EACCES && err != EAGAIN) return {NamedStatus::Failed, err};
        }
        const int held = HeldByOther(fd);
        if (held < 0) return {NamedStatus::Failed, errno};
        if (held == F_UNLCK) {
            if (!create) return {NamedStatus::Unused, 0};
            continue;  // the lock went in between: try again
        }
        if (held == F_RDLCK && SetLock(fd, F_RDLCK, false) == 0) {
            const int still = HeldByOther(fd);
            struct stat st {};
            if (fstat(fd, &st) != 0) return {NamedStatus::Failed, errno};
            if (still == F_RDLCK && static_cast<size_t>(st.st_size) == size) return {};
            SetLock(fd, F_UNLCK, false);
            if (still == F_RDLCK && st.st_size != 0) {
                owner = OwnerOf(st);
                return {NamedStatus::Denied, EACCES};
            }
            // The user ended in between.
            if (still == F_UNLCK && !create) return {NamedStatus::Unused, 0};
            if (still == F_RDLCK && late) return {NamedStatus::Failed, EINVAL};
            if (still == F_UNLCK) continue;
        }
        if (late) return {NamedStatus::Failed, EBUSY};
    }
}

// A fresh object is ours, and whatever it holds is left over from processes that ended: emptied
// and sized anew, mode 0600 whatever the umask. Its pages are reserved now, so that a full
// /dev/shm fails here, with its reason, and not at some later first touch of a page (SIGBUS).
Outcome MakeFresh(int fd, size_t size) {
    if (fchmod(fd, 0600) != 0) return {StatusOf(errno), errno};
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
        return {NamedStatus::Failed, errno};
    int err;
    do {
        err = posix_fallocate(fd, 0, static_cast<off_t>(size));
    } while (err == EINTR);
    if (err == 0) return {};
    // What it did reserve goes back; an object of size 0 that nobody holds is stale.
    [[maybe_unused]] const int emptied = ftruncate(fd, 0);
    return {NamedStatus::Failed, err};
}

// Maps it and guards the mapping at once: from now on another process may cut it short.
Outcome MapGuarded(int fd, size_t size, void*& data, int& guard) {
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return {NamedStatus::Failed, errno};
    data = mapped;
    guard = Guard(data, size);
    return {};
}

// A fresh object: onNew prepares it before any other process can reach it, and it waits for
// Publish; without onNew it is ready at once, and converting the write lock lets the others in
// (they see a reader now).
Outcome Prepare(int fd, void* data, void (*onNew)(void*)) {
    if (onNew) {
        onNew(data);
        return {};
    }
    if (const int err = SetLock(fd, F_RDLCK, false); err != 0) return {NamedStatus::Failed, err};
    return {};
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

bool NamedMapping::Attach(const std::string& name, size_t size, NamedAccess access,
                          void (*onNew)(void*)) {
    auto finish = [&](const Outcome& out) {
        status_ = out.status;
        error_ = out.error;
        return out.Ok();
    };
    if (object_ || size == 0) return finish({NamedStatus::Failed, EINVAL});
    std::lock_guard guard(RegistryLock());
    auto& registry = Registry();
    const Key key{getpid(), name};
    owner_ = {};
    SharedObject* object = nullptr;
    if (auto it = registry.find(key); it != registry.end()) {
        // This process holds it already: the same object, as a second Windows handle would be.
        if (it->second.size != size) return finish({NamedStatus::Failed, EINVAL});
        object = &it->second;
        ++object->users;
        existed_ = true;
    } else {
        const bool create = access == NamedAccess::CreateOrOpen;
        int fd = -1, guarded = -1;
        bool fresh = false;
        void* data = nullptr;
        Outcome out = OpenOwn("/" + name, create, fd, owner_);
        if (out.Ok()) out = Settle(fd, size, create, fresh, owner_);
        if (out.Ok() && fresh) out = MakeFresh(fd, size);
        if (out.Ok()) out = MapGuarded(fd, size, data, guarded);
        if (out.Ok() && fresh) out = Prepare(fd, data, onNew);
        if (!out.Ok()) {
            Unguard(guarded);
            if (data) munmap(data, size);
            if (fd >= 0) close(fd);
            return finish(out);
        }
        object = &registry[key];
        *object = SharedObject{fd, data, size, 1, fresh && onNew, guarded};
        existed_ = !fresh;
    }
    object_ = object;
    data_ = object->data;
    size_ = size;
    return finish({});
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
            if (StillRobust(m)) return kWaitObject0;
            // Not the mutex the others share (cut and grown again): the block is broken.
            pthread_mutex_unlock(m);
            changed_.store(true, std::memory_order_release);
            return kWaitFailed;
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

int NamedObjectInUse(const std::string& name) {
    std::lock_guard guard(RegistryLock());
    // Held here already: that descriptor, since closing another one would drop its locks.
    if (auto it = Registry().find(Key{getpid(), name}); it != Registry().end()) {
        const int held = HeldByOther(it->second.fd);
        return held < 0 ? -1 : held != F_UNLCK;
    }
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    struct stat st {};
    const int held = fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0
                         ? HeldByOther(fd)
                         : -1;
    close(fd);
    return held < 0 ? -1 : held != F_UNLCK;
}

std::string NamedErrorText(int error) {
    return error ? std::generic_category().message(error) : std::string();
}

void UnlinkNamedObject(const std::string& name) {
    shm_unlink(("/" + name).c_str());
}

}  // namespace platform
