// The host start on Windows: FindExecutableA, then ShellExecuteA only when it found the
// program; a name that cannot be found starts nothing and reports nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "acquisition/PiraxTh.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"

namespace {

namespace fs = std::filesystem;

// A started probe is a separate process, so the tests learn of it through a file: SetUp passes its
// path in the environment, Mark polls it, and boxes_ collects error texts.
class HostStart : public testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        // Two random numbers keep the name apart from other runs, whose leftover file would read
        // as a start.
        mark_ = fs::temp_directory_path() /
                ("pirax-probe-" + std::to_string(rd()) + std::to_string(rd()) + ".txt");
        // The started program inherits the environment.
        ASSERT_TRUE(SetEnvironmentVariableA("PIRAX_PROBE_MARK", mark_.string().c_str()));
        // The handler holds this, so TearDown has to unset it before the fixture is destroyed.
        platform::SetMessageBoxHandler(
            [this](const std::string& text, const std::string&) { boxes_.push_back(text); });
    }
    void TearDown() override {
        platform::SetMessageBoxHandler(nullptr);
        SetEnvironmentVariableA("PIRAX_PROBE_MARK", nullptr);
        std::error_code ec;
        // With an error code nothing is thrown, and a missing file, normal when nothing started,
        // is no error.
        fs::remove(mark_, ec);
    }
    // What the probe wrote, once it has; "" when nothing came within limitMs.
    std::string Mark(int limitMs) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in(mark_);
            std::string line;
            // The file can exist before its text does; an empty line means another try after 20
            // ms.
            if (in && std::getline(in, line) && !line.empty()) return line;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }
    static std::string Probe() {
        return (fs::path(platform::ExecutablePath()).parent_path() / "pirax-start-probe.exe")
            .string();
    }
    fs::path mark_;
    std::vector<std::string> boxes_;
};

TEST_F(HostStart, FoundProgramIsStartedWithoutArguments) {
    const std::string found = platform::FindExecutable(Probe());
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(fs::path(found).filename().string(), "pirax-start-probe.exe");
    EXPECT_TRUE(StartHostProgram(Probe()));
    // The true result alone does not show that the probe ran; its line does. The 15 s are only a
    // ceiling, as Mark returns once the line is there.
    EXPECT_EQ(Mark(15000), "started 1") << "started by the shell, no parameters";
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(HostStart, NameThatCannotBeFoundStartsAndReportsNothing) {
    const std::string missing =
        (fs::path(platform::ExecutablePath()).parent_path() / "pirax-no-such-host.exe").string();
    EXPECT_EQ(platform::FindExecutable(missing), "");
    EXPECT_EQ(platform::FindExecutable("Vantrix"), "") << "the default name, not installed here";
    EXPECT_FALSE(StartHostProgram(missing));
    EXPECT_FALSE(StartHostProgram("Vantrix"));
    // Absence can only be shown by waiting, so this takes the whole second.
    EXPECT_EQ(Mark(1000), "") << "nothing started";
    EXPECT_TRUE(boxes_.empty()) << "nothing reported";
}

}  // namespace
