// pirax-boardsim: the converter's interface board, simulated on a pseudo-terminal.
//
// The slave side is the "serial port" the driver opens. The board notices the open by watching
// the master: with no slave descriptor open the master reports a hang-up, and that report goes
// away once someone opens the slave. So the simulator opens and closes the slave once at start
// (to set it raw and to get into the "closed" state) and never holds it open itself.
// Board speaks the protocol (docs/board.md); this file is the line, the loop and the trace file.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tools/boardsim/Board.h"
#include "tools/boardsim/Options.h"

namespace {

volatile sig_atomic_t gStop = 0;
void OnSignal(int) {
    gStop = 1;
}

double NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// What the last user left unread stays in the slave's input queue across a close; a board that
// was switched off would not replay it. Drop it through a short open.
void DropUnread(const std::string& slave) {
    const int s = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s >= 0) {
        tcflush(s, TCIOFLUSH);
        close(s);
    }
}

// Runs the board on the master until it hangs up or a signal comes.
void Serve(boardsim::Board& board, int master, const std::string& slave) {
    while (!gStop) {
        double now = NowMs();
        if (board.HangUp(now)) return;
        // With nothing due, look again now and then (the hang-up state reports at once anyway).
        const double until = std::min(board.NextWake(now), now + (board.IsOpen() ? 100 : 20));
        const double ms = until - now;
        const bool sending = !board.Output(now).empty();
        pollfd p{master, short(POLLIN | (sending ? POLLOUT : 0)), 0};
        const int r = poll(&p, 1, ms <= 0 ? 0 : int(std::ceil(ms)));
        if (r < 0) continue;  // EINTR: the loop checks the stop flag
        if (r > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) {
            if (board.IsOpen()) {
                board.Closed(NowMs());
                DropUnread(slave);
            }
            // The hang-up state reports at once: look again a little later.
            timespec ts{0, 20 * 1000000L};
            nanosleep(&ts, nullptr);
            continue;
        }
        now = NowMs();
        if (!board.IsOpen()) board.Opened(now);
        if (p.revents & POLLIN) {
            char buf[256];
            const ssize_t n = read(master, buf, sizeof buf);
            // n <= 0: EIO while the slave closes; the next poll shows the hang-up.
            if (n > 0) board.Received(std::string_view(buf, size_t(n)), now);
        }
        board.Advance(now);
        now = NowMs();
        for (std::string_view out = board.Output(now); !out.empty(); out = board.Output(now)) {
            const ssize_t n = write(master, out.data(), out.size());
            if (n <= 0) break;  // full (EAGAIN) or closing: try again on the next pass
            board.Consumed(size_t(n));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    boardsim::Options o;
    const boardsim::ParseResult parsed =
        boardsim::ParseArgs(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), o);
    if (parsed.outcome == boardsim::ParseResult::Help) {
        std::fputs(boardsim::kUsage, stdout);
        return 0;
    }
    if (parsed.outcome == boardsim::ParseResult::Version) {
        std::printf("pirax-boardsim %s\n", PIRAX_VERSION);
        return 0;
    }
    if (parsed.outcome == boardsim::ParseResult::Bad) {
        std::fprintf(stderr, "pirax-boardsim: %s (see pirax-boardsim --help)\n",
                     parsed.error.c_str());
        return 2;
    }

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pirax-boardsim: pseudo-terminal");
        return 1;
    }
    const char* name = ptsname(master);
    if (!name) {
        std::perror("pirax-boardsim: ptsname");
        return 1;
    }
    const std::string slave = name;

    // Raw line from the start, so that nothing the board sends before the driver has set the
    // line up is echoed or translated. Opening and closing the slave also puts the master into
    // its "no one has the slave open" state, which is how an open is noticed.
    const int s = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        std::perror("pirax-boardsim: slave");
        return 1;
    }
    termios tio{};
    tcgetattr(s, &tio);
    cfmakeraw(&tio);
    cfsetispeed(&tio, B57600);
    cfsetospeed(&tio, B57600);
    tcsetattr(s, TCSANOW, &tio);
    close(s);

    std::FILE* trace = nullptr;
    if (!o.trace.empty()) {
        trace = std::fopen(o.trace.c_str(), "w");
        if (!trace) {
            std::fprintf(stderr, "pirax-boardsim: cannot write the trace file %s: %s\n",
                         o.trace.c_str(), std::strerror(errno));
            return 1;
        }
    }
    if (!o.link.empty()) {
        struct stat st {};
        if (lstat(o.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(o.link.c_str());
        if (symlink(slave.c_str(), o.link.c_str()) != 0) {
            std::fprintf(stderr, "pirax-boardsim: cannot make the link %s to %s: %s\n",
                         o.link.c_str(), slave.c_str(), std::strerror(errno));
            return 1;
        }
    }

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    std::printf("%s\n", slave.c_str());
    std::fflush(stdout);

    const double t0 = o.traceMonotonic ? 0 : NowMs();
    boardsim::Board::TraceSink sink;
    if (trace) {
        sink = [trace, t0](double nowMs, const std::string& event) {
            std::fprintf(trace, "%.3f %s\n", nowMs - t0, event.c_str());
            std::fflush(trace);
        };
    }
    {
        boardsim::Board board(o, NowMs(), sink);
        Serve(board, master, slave);
    }

    close(master);
    if (!o.link.empty()) unlink(o.link.c_str());
    if (trace) std::fclose(trace);
    return 0;
}
