// Any number of hosts on one block end when the driver ends: each host holds the block too, so
// only the driver's mark tells whether a driver is still there. The same on both backends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "exchange/SMem.h"
#include "support/Child.h"
#include "support/HostFixture.h"
#include "support/Names.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::WaitUntil;

// The values of a CSV as the host writes it (a comment line and the column names first).
size_t CsvRows(const fs::path& csv) {
    std::ifstream in(csv);
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) lines += !line.empty();
    return lines >= 2 ? lines - 2 : 0;
}

using HostsDriverEnds = testsupport::HostFixture;

// Two, then three recorders on the block; the driver ends; every one of them ends, having told
// why, and none waits out its time.
TEST_F(HostsDriverEnds, EveryHostEndsWhenTheDriverEnds) {
    for (int hosts : {2, 3}) {
        SCOPED_TRACE(std::to_string(hosts) + " hosts");
        auto driver = std::make_unique<TSharedMem>(names.Names());
        std::vector<std::unique_ptr<testsupport::Child>> running;
        for (int i = 0; i < hosts; ++i)
            running.push_back(
                Host({"record", "--seconds", "120", "--csv",
                      "h" + std::to_string(hosts) + "_" + std::to_string(i) + ".csv"},
                     "host" + std::to_string(hosts) + "_" + std::to_string(i) + ".txt"));
        ASSERT_TRUE(WaitUntil([&] { return driver->Users().Hosts == hosts; }, 20s))
            << "hosts on the block: " << driver->Users().Hosts;
        // A host that begins drops what it finds in the ring as stale: the values come only
        // once every one has begun.
        for (auto& h : running)
            ASSERT_TRUE(WaitUntil(
                [&] { return h->Output().find("recording channel 0") != std::string::npos; }, 20s))
                << h->Output();
        ASSERT_EQ(driver->GetMode(0), 2);
        for (int i = 0; i < 20; ++i) ASSERT_GE(driver->PutSample(0, i * 0.5), 0);
        // With the driver there, the hosts keep recording: they take every value.
        ASSERT_TRUE(WaitUntil([&] { return driver->GetCount(0) == 0; }, 10s))
            << "values not taken: " << driver->GetCount(0);
        for (auto& h : running) EXPECT_TRUE(h->Running()) << h->Output();
        driver.reset();  // the driver ends; the hosts still hold the block between them
        size_t rows = 0;
        for (int i = 0; i < hosts; ++i) {
            auto& h = running[size_t(i)];
            ASSERT_TRUE(h->WaitExit(10s)) << "a host did not notice the driver was gone";
            EXPECT_NE(h->Output().find("went away"), std::string::npos) << h->Output();
            // The hosts share the ring: each value went to one of them. The driver ended their
            // recordings before their time (6); one that got no value says so instead (4).
            const size_t got =
                CsvRows(dir / ("h" + std::to_string(hosts) + "_" + std::to_string(i) + ".csv"));
            EXPECT_EQ(h->ExitCode(), got ? 6 : 4) << h->Output();
            rows += got;
        }
        EXPECT_EQ(rows, 20u);
    }
}

}  // namespace
