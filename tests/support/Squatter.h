#pragma once
// A process that makes a block's two objects before any driver does, the way someone who wants
// to read or steer another user's run would: its own header and a working mutex, the mode it
// chooses, optionally as another user (the test must run as root for that), optionally holding
// the read locks of a live user. At the end it tells whether anybody changed its objects.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace testsupport {

// The uid of the other user in these tests: nobody's. Any uid will do for root.
constexpr uid_t kOtherUid = 65534;

inline bool IsRoot() {
    return geteuid() == 0;
}

// A new, unlocked mutex at `at`, as the driver makes it (process-shared, robust).
inline void InitRobustMutex(void* at) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(static_cast<pthread_mutex_t*>(at), &attr);
    pthread_mutexattr_destroy(&attr);
}

// In a child of a process running as root: become that user for good.
inline bool BecomeUser(uid_t uid) {
    if (uid == geteuid()) return true;
    return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

struct SquatSpec {
    uid_t uid = geteuid();
    mode_t mode = 0666;
    off_t mapSize = 16472;  // 0: left at size 0
    off_t mutexSize = 64;
    bool live = true;  // holds read locks on both, as a user of the block does
    // >0: a creator at work: write-locked at size 0 this long, then sized, its mutex and header
    // made, and turned into a live user.
    int sizeAfterMs = 0;
};

class Squatter {
  public:
    Squatter(const std::string& map, const std::string& mutex, const SquatSpec& squat) {
        int ready[2], done[2];
        // Not inherited by programs the test starts later: the end must come when we close it.
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(done, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(done[1]);
            Run(map, mutex, squat, ready[1], done[0]);
        }
        close(ready[1]);
        close(done[0]);
        out_ = ready[0];
        done_ = done[1];
        ready_ = ReadLine(10000) == "ready";
    }
    ~Squatter() { Finish(); }
    Squatter(const Squatter&) = delete;
    Squatter& operator=(const Squatter&) = delete;

    bool Ready() const { return ready_; }
    // Ends it; its last word: "untouched", or what was changed.
    std::string Finish() {
        if (pid_ <= 0) return verdict_;
        close(done_);
        verdict_ = ReadLine(10000);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(out_);
        pid_ = -1;
        return verdict_;
    }

    // The header it writes: signature, version, attach count, both mode bytes.
    static constexpr char kSignature[] = "Intruder";
    static constexpr int32_t kAttach = 7;

  private:
    struct Object {
        int fd = -1;
        void* data = nullptr;
        off_t size = 0;
    };

    static bool Lock(int fd, short type) {
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        return fcntl(fd, F_SETLK, &fl) == 0;
    }

    static Object Make(const std::string& name, mode_t mode) {
        Object o;
        o.fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        if (o.fd < 0 || fchmod(o.fd, mode) != 0) std::_Exit(3);
        return o;
    }

    static void Fill(Object& o, off_t size, bool mutex) {
        if (ftruncate(o.fd, size) != 0) std::_Exit(3);
        o.size = size;
        if (size == 0) return;
        o.data = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, o.fd, 0);
        if (o.data == MAP_FAILED) std::_Exit(3);
        auto* bytes = static_cast<uint8_t*>(o.data);
        if (mutex && size_t(size) >= sizeof(pthread_mutex_t)) {
            InitRobustMutex(o.data);
        } else if (!mutex && size >= 42) {  // 42: the header
            std::memcpy(bytes, kSignature, sizeof kSignature);
            const int32_t version = 99, attach = kAttach;
            std::memcpy(bytes + 32, &version, 4);
            std::memcpy(bytes + 36, &attach, 4);
            bytes[40] = bytes[41] = 1;
        }
    }

    // What the object is now, to be compared at the end.
    static std::string State(const Object& o) {
        struct stat st {};
        if (fstat(o.fd, &st) != 0) return "gone";
        uint64_t h = 1469598103934665603ull;
        const auto* p = static_cast<const uint8_t*>(o.data);
        for (off_t i = 0; o.data && i < o.size && i < st.st_size; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
        return "uid " + std::to_string(st.st_uid) + " mode " + std::to_string(st.st_mode & 07777) +
               " size " + std::to_string(st.st_size) + " hash " + std::to_string(h);
    }

    [[noreturn]] static void Run(const std::string& map, const std::string& mutex,
                                 const SquatSpec& squat, int ready, int done) {
        if (!BecomeUser(squat.uid)) std::_Exit(3);
        Object objects[2] = {Make(map, squat.mode), Make(mutex, squat.mode)};
        const off_t sizes[2] = {squat.mapSize, squat.mutexSize};
        auto say = [ready](const std::string& line) {
            const std::string text = line + "\n";
            if (write(ready, text.data(), text.size()) < 0) std::_Exit(3);
        };
        if (squat.sizeAfterMs > 0) {
            for (Object& o : objects)
                if (!Lock(o.fd, F_WRLCK)) std::_Exit(3);
            say("ready");
            std::this_thread::sleep_for(std::chrono::milliseconds(squat.sizeAfterMs));
        }
        for (int i = 0; i < 2; ++i) Fill(objects[i], sizes[i], i == 1);
        if (squat.live || squat.sizeAfterMs > 0)
            for (Object& o : objects)
                if (!Lock(o.fd, F_RDLCK)) std::_Exit(3);
        const std::string before[2] = {State(objects[0]), State(objects[1])};
        if (squat.sizeAfterMs == 0) say("ready");
        char c;
        while (read(done, &c, 1) > 0) {
        }
        std::string verdict;
        for (int i = 0; i < 2; ++i) {
            const std::string now = State(objects[i]);
            if (now != before[i])
                verdict += std::string(verdict.empty() ? "changed: " : ", ") +
                           (i == 0 ? map : mutex) + " " + before[i] + " -> " + now;
        }
        say(verdict.empty() ? "untouched" : verdict);
        std::_Exit(0);
    }

    std::string ReadLine(int timeoutMs) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char c;
            if (read(out_, &c, 1) <= 0) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }

    pid_t pid_ = -1;
    int out_ = -1, done_ = -1;
    bool ready_ = false;
    std::string verdict_;
};

}  // namespace testsupport
