// pirax-floor: what one pass of the acquisition loop costs at the least, measured beside the
// driver. Its main thread sleeps the period and then takes one 9-byte conversion line from its
// own pseudo-terminal in one read; a second thread plays the board and writes the lines at the
// board's rate. Only the main thread's CPU time counts.
//
//   pirax-floor --period MS --rate HZ --seconds S [--every S] [--watch PID]
//       one line per window of --every seconds (default: the whole run):
//         T0_MS T1_MS PASSES CPU_MS SWITCHES [PROCESS_MS THREAD_MS THREAD_SWITCHES]
//       times on the monotonic clock; CPU_MS and SWITCHES (voluntary context switches) of the
//       reading thread; with --watch, the CPU of process PID over the same window and of its
//       thread that switched most (the one that sleeps on every pass)
//   pirax-floor --capacity
//       bytes a pseudo-terminal holds for a reader that does not read, before a write blocks
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace {

double MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

long ThreadSwitches() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_nvcsw;
}

[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "pirax-floor: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// A pseudo-terminal pair, the slave raw; the master does not block.
void OpenPair(int& master, int& slave, int vmin) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) Die("pseudo-terminal");
    slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) Die("slave");
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = cc_t(vmin);
    tio.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &tio);
}

int Capacity() {
    int master = -1, slave = -1;
    OpenPair(master, slave, 1);
    const char line[] = "F800000\r\n";
    long total = 0;
    // The line discipline takes bytes over in the background: stop once a pause adds nothing.
    for (int idle = 0; idle < 5;) {
        const ssize_t n = write(master, line, 9);
        if (n > 0) {
            total += n;
            idle = 0;
            continue;
        }
        if (n < 0 && errno != EAGAIN) Die("write");
        ++idle;
        usleep(50000);
    }
    std::printf("%ld\n", total);
    return 0;
}

struct TaskTimes {
    double cpuMs = 0;
    long switches = 0;
};

// CPU time (schedstat, ns) and voluntary switches of every thread of pid.
std::map<long, TaskTimes> Snapshot(long pid) {
    std::map<long, TaskTimes> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string t = dir + "/" + e->d_name;
        TaskTimes tt;
        std::ifstream sched(t + "/schedstat");
        double ns = 0;
        if (!(sched >> ns)) continue;
        tt.cpuMs = ns / 1e6;
        std::ifstream status(t + "/status");
        std::string key;
        while (status >> key) {
            if (key == "voluntary_ctxt_switches:") {
                status >> tt.switches;
                break;
            }
        }
        out[std::strtol(e->d_name, nullptr, 10)] = tt;
    }
    closedir(d);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    double period = 4, rate = 256, seconds = 10, every = 0;
    long watch = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--capacity") return Capacity();
        if (i + 1 >= argc) {
            std::fprintf(stderr, "pirax-floor: %s needs a value\n", a.c_str());
            return 2;
        }
        const double v = std::strtod(argv[++i], nullptr);
        if (a == "--period") {
            period = v;
        } else if (a == "--rate") {
            rate = v;
        } else if (a == "--seconds") {
            seconds = v;
        } else if (a == "--every") {
            every = v;
        } else if (a == "--watch") {
            watch = long(v);
        } else {
            std::fprintf(stderr, "pirax-floor: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (!(period >= 1 && rate > 0 && seconds > 0)) return 2;
    if (every <= 0) every = seconds;

    int master = -1, slave = -1;
    OpenPair(master, slave, 9);  // a read returns once a whole line is there

    std::atomic<bool> stop{false};
    std::thread board([&] {
        const char line[] = "F800000\r\n";
        const long stepNs = long(1e9 / rate);
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stop) {
            next.tv_nsec += stepNs;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            if (write(master, line, 9) < 0 && errno != EAGAIN) break;  // full: the line is lost
        }
    });

    const timespec sleep{time_t(period / 1000), long(std::fmod(period, 1000.0) * 1e6)};
    char buf[9];
    const double end = MonotonicMs() + seconds * 1000;
    double t0 = MonotonicMs(), cpu0 = ThreadCpuMs();
    long sw0 = ThreadSwitches(), passes = 0;
    auto drv0 = watch ? Snapshot(watch) : std::map<long, TaskTimes>{};
    for (;;) {
        nanosleep(&sleep, nullptr);
        if (read(slave, buf, sizeof buf) != 9) Die("read");
        ++passes;
        const double now = MonotonicMs();
        if (now < t0 + every * 1000 && now < end) continue;
        // The window's own figures first: reading /proc for the driver costs this thread too.
        const double cpu = ThreadCpuMs() - cpu0;
        const long sw = ThreadSwitches() - sw0;
        std::printf("%.3f %.3f %ld %.3f %ld", t0, now, passes, cpu, sw);
        if (watch) {
            const auto drv1 = Snapshot(watch);
            double process = 0, thread = 0;
            long most = -1;
            for (const auto& [tid, t1] : drv1) {
                const auto at = drv0.find(tid);
                if (at == drv0.end()) continue;
                process += t1.cpuMs - at->second.cpuMs;
                const long s = t1.switches - at->second.switches;
                if (s > most) {
                    most = s;
                    thread = t1.cpuMs - at->second.cpuMs;
                }
            }
            std::printf(" %.3f %.3f %ld", process, thread, most);
            drv0 = drv1;
        }
        std::printf("\n");
        std::fflush(stdout);
        if (now >= end) break;
        t0 = MonotonicMs();
        cpu0 = ThreadCpuMs();
        sw0 = ThreadSwitches();
        passes = 0;
    }
    stop = true;
    board.join();
    return 0;
}
