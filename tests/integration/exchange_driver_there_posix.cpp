// A host asks whether a driver is there while the machine's other processes take and drop their
// locks by the hundred (a full test run beside it): the answer never says "gone" while the
// driver holds its mark. The system's list of locks is read in pieces, and a count taken from it
// passed over the driver now and then.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "exchange/SMem.h"
#include "support/Names.h"

namespace {

namespace fs = std::filesystem;

// Takes and drops a read lock on each of its files, over and over, until it is ended.
[[noreturn]] void Churn(const fs::path& dir, int id) {
    std::vector<int> fds;
    for (int k = 0; k < 20; ++k) {
        const std::string file = (dir / (std::to_string(id) + "_" + std::to_string(k))).string();
        fds.push_back(open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
    }
    for (;;) {
        for (short type : {short(F_RDLCK), short(F_UNLCK)}) {
            for (int fd : fds) {
                struct flock fl {};
                fl.l_type = type;
                fl.l_whence = SEEK_SET;
                fcntl(fd, F_SETLK, &fl);
            }
        }
    }
}

TEST(DriverThere, NoOtherProcessesLocksHideTheDriver) {
    const testsupport::TestNames names;
    TSharedMem driver(names.Names());
    ASSERT_NE(driver.Block, nullptr);
    const fs::path dir = fs::path(::testing::TempDir()) / testsupport::UniqueName("driver_there_");
    fs::create_directories(dir);
    std::vector<pid_t> churners;
    for (int i = 0; i < 12; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) Churn(dir, i);
        churners.push_back(pid);
    }
    // The host: another process, as a host is (this process holds the mark itself).
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        TSharedMem mem(names.Names(), TSharedMem::OpenExisting{});
        // Asked over and over for a while, with the churn going on all along.
        int gone = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (mem.Block && std::chrono::steady_clock::now() < end) gone += !mem.DriverThere();
        _exit(!mem.Block ? 2 : gone > 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(host, &status, 0), host);
    for (pid_t pid : churners) kill(pid, SIGKILL);
    for (pid_t pid : churners) waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the host took the driver for gone; 2: no block";
}

}  // namespace
