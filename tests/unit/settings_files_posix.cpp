// The settings file's reader against things in its place that are no settings file: a device
// behind a symbolic link, a FIFO, a file far larger than any settings file. Each read runs in
// a child process that the test ends when it takes too long or too much memory, so a reader
// that waits or reads without end fails here instead of holding up or exhausting the machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/ProfileString.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Resident memory of a process in KiB; 0 when it cannot be read.
long ResidentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long kib = 0;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> kib;
            return kib;
        }
        in.ignore(1 << 16, '\n');
    }
    return 0;
}

struct Bounded {
    std::string outcome;  // "done", "too slow", "too much memory" or "crashed"
    std::string output;
};

// Runs work in a child process: ended after `limit`, or once it holds 256 MiB more than this
// process does.
Bounded RunBounded(const std::function<std::string()>& work, std::chrono::milliseconds limit) {
    int fds[2];
    if (pipe(fds) != 0) return {"crashed", "no pipe"};
    const long baseKiB = ResidentKiB(getpid());
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string out = work();
        if (write(fds[1], out.data(), out.size()) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    Bounded result{"", ""};
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        char buf[256];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) result.output.append(buf, size_t(n));
        if (waitpid(pid, &status, WNOHANG) == pid) {
            while ((n = read(fds[0], buf, sizeof buf)) > 0) result.output.append(buf, size_t(n));
            result.outcome = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "done" : "crashed";
            break;
        }
        const bool late = std::chrono::steady_clock::now() > end;
        const bool big = ResidentKiB(pid) > baseKiB + 256 * 1024;
        if (late || big) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.outcome = late ? "too slow" : "too much memory";
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    close(fds[0]);
    return result;
}

class SettingsFile : public ::testing::Test {
  protected:
    fs::path dir = fs::path(::testing::TempDir()) /
                   ("settings_files_" + std::to_string(getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path ini = dir / "Pirax.Ini";
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

// What the reader makes of the file: COM of [Pirax] and Late, a key further on.
std::string Read(const std::string& path) {
    platform::ProfileReader reader(path);
    return reader.ReadString("Pirax", "COM", "none") + "|" +
           reader.ReadString("Pirax", "Late", "none");
}

TEST_F(SettingsFile, WhatIsNoRegularFileOrLargerThanTheBoundReadsAsMissing) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* read;
    };
    const Case cases[] = {
        {"a symbolic link to /dev/zero",
         [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "none|none"},
        {"a FIFO that nobody writes",
         [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "none|none"},
        {"a file of 1 GiB (sparse) with the settings at its start and a key after 2 MiB",
         [](const fs::path& p) {
             std::ofstream(p) << "[Pirax]\nCOM=7\n";
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(2 << 20);
             f << "\nLate=1\n";
             f.close();
             fs::resize_file(p, uintmax_t(1) << 30);
         },
         "none|none"},
        {"a file of just under 1 MiB whose last line is a key",
         [](const fs::path& p) {
             std::ofstream f(p, std::ios::binary);
             f << "[Pirax]\nCOM=7\n";
             const std::string pad = ";" + std::string(1022, '-') + "\n";
             for (size_t n = 14; n + pad.size() + 8 <= platform::kProfileFileMax; n += pad.size())
                 f << pad;
             f << "Late=1\n";
         },
         "7|1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(ini);
        c.make(ini);
        const auto t0 = std::chrono::steady_clock::now();
        const Bounded r = RunBounded([&] { return Read(ini.string()); }, 10s);
        EXPECT_EQ(r.outcome, "done");
        EXPECT_EQ(r.output, c.read);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "loosely: one read of 1 MiB";
    }
}

}  // namespace
