// The Windows live view's cost: pirax-host's Win32 view window, with its real taking loop and
// GDI drawing, on a block that a feeder thread fills at a given rate while the mode byte asks
// for values. After a warm-up it counts the plot's paints, the CPU time of the process without
// the feeder (GUI thread and taking thread) and of the GUI thread over the seconds asked:
//   view-bench-win32 rate=R seconds=S frames=F cpu=C gui=G
//
//   pirax-view-bench-win32 RATE SECONDS [WARMUP_SECONDS] [SECONDS_SHOWN]
//
// It prints "view-bench-win32 measuring" when the seconds asked begin. The window is 1600 x 1000
// at the screen's top left corner (bench/view_win32.sh runs it under Wine on a private Xvfb).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <thread>

#include "exchange/SMem.h"
#include "host/Host.h"
#include "host/win32/WicPng.h"
#include "host/win32/WinView.h"

namespace {

double Seconds(const FILETIME& kernel, const FILETIME& user) {
    auto v = [](const FILETIME& f) {
        return double((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime) * 1e-7;
    };
    return v(kernel) + v(user);
}

double ThreadCpu(HANDLE thread) {
    FILETIME c, e, k, u;
    return GetThreadTimes(thread, &c, &e, &k, &u) ? Seconds(k, u) : 0;
}

double ProcessCpu() {
    FILETIME c, e, k, u;
    return GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u) ? Seconds(k, u) : 0;
}

void Pump(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(std::max<long long>(left.count(), 0)),
                                  QS_ALLINPUT);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: pirax-view-bench-win32 RATE SECONDS [WARMUP_SECONDS] "
                     "[SECONDS_SHOWN]\n");
        return 1;
    }
    const double rate = std::atof(argv[1]), seconds = std::atof(argv[2]);
    const double warmup = argc > 3 ? std::atof(argv[3]) : 3;
    const double shown = argc > 4 ? std::atof(argv[4]) : 10;
    if (!(rate > 0) || !(seconds > 0) || warmup < 0 || !(shown > 0)) {
        std::fprintf(stderr, "pirax-view-bench-win32: RATE, SECONDS and SECONDS_SHOWN above 0\n");
        return 1;
    }
    const std::string id = std::to_string(GetCurrentProcessId());
    const std::string map = "PiraxViewBench" + id + "M", mutex = "PiraxViewBench" + id + "X";
    const TSharedNames names{map.c_str(), mutex.c_str(), "view bench 2002 v. 0.99"};
    TSharedMem driver(names);
    TSharedMem mem(names, TSharedMem::OpenExisting{});
    if (!driver.Block || !mem.Block) {
        std::fprintf(stderr, "pirax-view-bench-win32: cannot make the block\n");
        return 1;
    }

    // The driver's part: `rate` values a second while the mode byte is 2, a sine of 25 mV at
    // 0.5 Hz with a little noise.
    std::atomic<bool> stop{false};
    std::atomic<DWORD> feederId{0};
    std::thread feeder([&] {
        feederId = GetCurrentThreadId();
        std::mt19937 noise(1);
        std::uniform_real_distribution<double> jitter(-0.2, 0.2);
        const auto start = std::chrono::steady_clock::now();
        const auto period = std::chrono::duration<double>(1.0 / rate);
        for (long i = 0; !stop; ++i) {
            std::this_thread::sleep_until(
                start +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * i));
            if (driver.GetMode(0) != 2) continue;
            driver.PutSample(
                0, 25.0 * std::sin(2 * std::numbers::pi * 0.5 * i / rate) + jitter(noise));
        }
    });
    while (!feederId) Sleep(1);
    HANDLE feederThread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, feederId);

    {
        ViewSettings settings;
        settings.SecondsShown = shown;
        settings.Title = "pirax-view-bench-win32";
        host::Options o;
        o.map = map;
        o.mutex = mutex;
        winhost::Viewer viewer(mem, settings, [&](LiveFeed& feed) {
            host::RecordSettings rs;
            rs.feed = &feed;
            rs.statusLine = false;
            return host::Record(o, mem, rs);
        });
        HWND w = viewer.Window().Hwnd();
        if (!w) {
            std::fprintf(stderr, "pirax-view-bench-win32: no window\n");
            return 1;
        }
        viewer.Window().Show();
        SetWindowPos(w, nullptr, 0, 0, 1600, 1000, SWP_NOZORDER);
        Pump(warmup);
        // For a caller that measures the X server and the wineserver meanwhile.
        std::printf("view-bench-win32 measuring\n");
        std::fflush(stdout);
        const int frames0 = viewer.Window().Plot().Paints();
        const double cpu0 = ProcessCpu() - ThreadCpu(feederThread);
        const double gui0 = ThreadCpu(GetCurrentThread());
        const auto t0 = std::chrono::steady_clock::now();
        Pump(seconds);
        const double cpu1 = ProcessCpu() - ThreadCpu(feederThread);
        const double gui1 = ThreadCpu(GetCurrentThread());
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const int frames = viewer.Window().Plot().Paints() - frames0;
        std::printf("view-bench-win32 rate=%g seconds=%.3f frames=%d cpu=%.4f gui=%.4f\n", rate,
                    wall, frames, cpu1 - cpu0, gui1 - gui0);
        std::fflush(stdout);
        // What was measured, for a look (PIRAX_VIEW_SHOT=FILE.png): the window's client area.
        if (const char* shot = std::getenv("PIRAX_VIEW_SHOT"); shot && *shot) {
            RECT r{};
            GetClientRect(w, &r);
            winhost::Dib dib;
            HDC screen = GetDC(w);
            std::string error;
            if (dib.Resize(r.right, r.bottom) &&
                BitBlt(dib.Dc(), 0, 0, r.right, r.bottom, screen, 0, 0, SRCCOPY) && GdiFlush() &&
                !winhost::WritePng(shot, r.right, r.bottom, dib.Pixels(), error))
                std::fprintf(stderr, "pirax-view-bench-win32: %s\n", error.c_str());
            ReleaseDC(w, screen);
        }
        viewer.Window().Close();
        viewer.Stop();
    }
    stop = true;
    feeder.join();
    CloseHandle(feederThread);
    return 0;
}
