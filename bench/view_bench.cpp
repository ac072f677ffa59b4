// The live view's cost: pirax-host's view window, with its real taking loop and drawing, on a
// block that a feeder process fills at a given rate while the mode byte asks for values. After
// a warm-up it counts the plot's paints and the CPU time of this process (both threads) and of
// its GUI thread over the seconds asked, and prints them on one line:
//   view-bench rate=R seconds=S frames=F cpu=C gui=G
//
//   pirax-view-bench RATE SECONDS [WARMUP_SECONDS] [SECONDS_SHOWN]
//
// The window is 1600 x 1000 on whatever display Qt gets (bench/view.sh gives it a private Xvfb);
// PIRAX_VIEW_SHOT=FILE.png saves it at the end.
// Written against the view's interface that older builds have too, so bench/view.sh can build it
// from an older commit for a before-and-after.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "exchange/SMem.h"
#include "host/Host.h"
#include "host/ViewWindow.h"
#include "platform/Process.h"

namespace {

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The driver's part: creates the block and puts `rate` values a second while the mode byte is
// 2, a sine of 25 mV at 0.5 Hz with a little noise, until the parent has gone.
[[noreturn]] void Feed(const TSharedNames& names, double rate, int ready, pid_t parent) {
    TSharedMem mem(names);
    const char ok = mem.Block ? 'y' : 'n';
    if (write(ready, &ok, 1) != 1 || !mem.Block) _exit(1);
    close(ready);
    std::mt19937 noise(1);
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::duration<double>(1.0 / rate);
    for (long i = 0; getppid() == parent; ++i) {
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * i));
        if (mem.GetMode(0) != 2) continue;
        const double t = double(i) / rate;
        mem.PutSample(0, 25.0 * std::sin(2 * M_PI * 0.5 * t) + jitter(noise));
    }
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: pirax-view-bench RATE SECONDS [WARMUP_SECONDS] [SECONDS_SHOWN]\n");
        return 1;
    }
    const double rate = std::atof(argv[1]), seconds = std::atof(argv[2]);
    const double warmup = argc > 3 ? std::atof(argv[3]) : 3;
    const double shown = argc > 4 ? std::atof(argv[4]) : 10;
    if (!(rate > 0) || !(seconds > 0) || warmup < 0 || !(shown > 0)) {
        std::fprintf(stderr, "pirax-view-bench: RATE, SECONDS and SECONDS_SHOWN above 0\n");
        return 1;
    }
    const std::string id = std::to_string(getpid());
    const std::string map = "PiraxViewBench" + id + "M", mutex = "PiraxViewBench" + id + "X";
    const TSharedNames names{map.c_str(), mutex.c_str(), "view bench 2002 v. 0.99"};

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 1;
    const pid_t parent = getpid();
    const pid_t feeder = fork();
    if (feeder == 0) {
        close(pipeFds[0]);
        Feed(names, rate, pipeFds[1], parent);
    }
    close(pipeFds[1]);
    char ok = 0;
    if (read(pipeFds[0], &ok, 1) != 1 || ok != 'y') {
        std::fprintf(stderr, "pirax-view-bench: the feeder could not create the block\n");
        return 1;
    }

    {
        TSharedMem mem(names, TSharedMem::OpenExisting{});
        if (!mem.Block) {
            std::fprintf(stderr, "pirax-view-bench: cannot open the feeder's block\n");
            kill(feeder, SIGTERM);
            return 1;
        }
        QApplication app(argc, argv);
        ViewSettings settings;
        settings.SecondsShown = shown;
        settings.Title = "pirax-view-bench";
        host::Options o;
        o.map = map;
        o.mutex = mutex;
        Viewer viewer(mem, settings, [&](LiveFeed& feed) {
            host::RecordSettings rs;
            rs.feed = &feed;
            rs.statusLine = false;
            return host::Record(o, mem, rs);
        });
        viewer.Window().resize(1600, 1000);
        viewer.Window().show();

        // A loop of its own: the application's quit would close the window.
        auto run = [&](double s) {
            QEventLoop loop;
            QTimer::singleShot(int(s * 1000), &loop, &QEventLoop::quit);
            loop.exec();
        };
        run(warmup);
        const int frames0 = viewer.Window().Plot().Paints();
        const double cpu0 = CpuSeconds(RUSAGE_SELF), gui0 = CpuSeconds(RUSAGE_THREAD);
        const auto t0 = std::chrono::steady_clock::now();
        run(seconds);
        const double cpu1 = CpuSeconds(RUSAGE_SELF), gui1 = CpuSeconds(RUSAGE_THREAD);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const int frames = viewer.Window().Plot().Paints() - frames0;
        std::printf("view-bench rate=%g seconds=%.3f frames=%d cpu=%.4f gui=%.4f\n", rate, wall,
                    frames, cpu1 - cpu0, gui1 - gui0);
        std::fflush(stdout);
        // What was measured, for a look (PIRAX_VIEW_SHOT=FILE.png).
        if (const char* shot = std::getenv("PIRAX_VIEW_SHOT"); shot && *shot)
            viewer.Window().grab().save(shot);
        viewer.Window().close();
        viewer.Stop();
    }
    kill(feeder, SIGTERM);
    waitpid(feeder, nullptr, 0);
    platform::UnlinkNamedObject(map);
    platform::UnlinkNamedObject(mutex);
    return 0;
}
