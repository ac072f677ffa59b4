// pirax-host --help speaks of the stop requests of the system it runs on: SIGINT/SIGTERM on
// POSIX, Ctrl+C and the console's close on Windows (no signal names there).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "platform/Termination.h"
#include "support/Backend.h"
#include "support/Child.h"
#include "support/Names.h"

namespace {

using namespace std::chrono_literals;

TEST(HostHelp, SpeaksOfThisSystemsStopRequests) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / testsupport::UniqueName("host_help_");
    std::filesystem::create_directories(dir);
    testsupport::Child host({testsupport::ProgramPath("pirax-host"), "--help"},
                            std::map<std::string, std::string>{}, dir.string(),
                            (dir / "help.txt").string());
    ASSERT_TRUE(host.WaitExit(20s));
    EXPECT_EQ(host.ExitCode(), 0);
    const std::string help = host.Output();
    const std::string words = platform::TerminationRequestWords();
    // In each place that names the requests (record, the default run, the exit codes), and no
    // placeholder left.
    size_t count = 0;
    for (size_t at = help.find(words); at != std::string::npos; at = help.find(words, at + 1))
        ++count;
    EXPECT_EQ(count, 3u) << help;
    EXPECT_EQ(help.find('@'), std::string::npos) << help;
    if (BackendIsWindows()) {
        EXPECT_EQ(help.find("SIG"), std::string::npos) << help;
        EXPECT_NE(help.find("Ctrl+C"), std::string::npos) << help;
    } else {
        EXPECT_NE(help.find("SIGINT/SIGTERM"), std::string::npos) << help;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
