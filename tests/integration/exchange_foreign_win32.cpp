// A Windows host in C, written from docs/exchange.md ("Windows") alone, joins a block that this
// Windows test creates with the driver's own code, locks it with a limit, reads the header, gets
// past an abandoned mutex, asks for acquisition and takes every value in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exchange/SMem.h"
#include "platform/Process.h"
#include "support/Child.h"
#include "support/Names.h"

using testsupport::TestNames;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::WaitUntil;

TEST(ExchangeForeignWin32, AHostFromTheDocTakesEveryValueInOrder) {
    TestNames names;
    TSharedMem driver(names.Names());
    driver.SetInputs(255);
    // A holder that ends without releasing: the host's first wait sees WAIT_ABANDONED.
    std::thread([&] { ASSERT_EQ(driver.MutexHandle.Wait(150), platform::kWaitObject0); }).join();

    const fs::path out = fs::path(::testing::TempDir()) /
                         ("foreign_" + std::to_string(platform::CurrentProcessId()) + ".txt");
    const int n = 3000;  // about three rings
    testsupport::Child host({testsupport::ProgramPath("exchange_foreign_win32_host"), names.Map(),
                             names.Mutex(), std::to_string(n)},
                            {}, "", out.string());
    // The block is left alone until the host has read the header, so that the host meets the
    // abandoned mutex.
    ASSERT_TRUE(WaitUntil([&] { return host.Output().find("inputs") != std::string::npos; }, 10s))
        << host.Output();
    ASSERT_TRUE(WaitUntil([&] { return driver.GetMode(0) == 2; }, 10s)) << host.Output();
    auto value = [](int i) { return i * 0.125 - 100.0; };
    for (int i = 0; i < n; ++i)
        while (driver.PutSample(0, value(i)) >= kRingSize) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(host.WaitExit(20s)) << host.Output();
    EXPECT_EQ(host.ExitCode(), 0);
    EXPECT_EQ(driver.GetMode(0), 1);  // stop on the way out
    EXPECT_EQ(driver.GetInfo(1), 1);  // a host is not a join

    std::string text = host.Output();
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    for (std::string line :
         {"signature " + names.Signature(), std::string("version 99"), std::string("attached 1"),
          std::string("mode 1"), std::string("inputs 255"), std::string("abandoned 1"),
          "took " + std::to_string(n)})
        EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text.substr(0, 300);
    std::istringstream in(text);
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
        if (line.rfind("value ", 0) != 0) continue;
        std::istringstream f(line.substr(6));
        int k;
        double v;
        f >> k >> v;
        ASSERT_EQ(k, seen + 1) << line;
        ASSERT_EQ(v, value(seen)) << line;
        ++seen;
    }
    EXPECT_EQ(seen, n);
    std::error_code ec;
    fs::remove(out, ec);
}

}  // namespace
