// Two drivers starting at the same moment on fresh names, on both backends: whichever creates
// the mutex writes the header before the other can count itself in, so every round ends with one
// header and an attach count of 2. Both are pirax-named-peer processes released by the wall
// clock, many rounds each, so that the two starts overlap closely in some of them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "exchange/SMem.h"
#include "platform/NamedObjects.h"
#include "support/Child.h"
#include "support/Names.h"

using testsupport::TestNames;

namespace {

int64_t WallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The round names the peers use, removed from the system at the end.
struct RoundNames {
    RoundNames(const TestNames& base, int rounds) {
        for (int k = 0; k < rounds; ++k) {
            maps.push_back(base.Map() + std::to_string(k));
            mutexes.push_back(base.Mutex() + std::to_string(k));
        }
    }
    ~RoundNames() {
        for (size_t k = 0; k < maps.size(); ++k) {
            platform::UnlinkNamedObject(maps[k]);
            platform::UnlinkNamedObject(mutexes[k]);
            platform::UnlinkNamedObject(DriverMarkName(maps[k]));
        }
    }
    std::vector<std::string> maps, mutexes;
};

TEST(NamedObjects, TwoDriversStartingTogetherCountTwoOverOneHeader) {
    constexpr int kRounds = 60;
    constexpr int kGapMs = 30;
    TestNames names;
    RoundNames rounds(names, kRounds);
    // Both have surely started by then, under Wine too.
    const std::string at = std::to_string(WallMs() + 3000);
    const std::vector<std::string> argv = {testsupport::ProgramPath("pirax-named-peer"),
                                           "race",
                                           names.Map(),
                                           names.Mutex(),
                                           names.Signature(),
                                           std::to_string(kRounds),
                                           at,
                                           std::to_string(kGapMs),
                                           "60000"};
    testsupport::Child first(argv);
    testsupport::Child second(argv);
    ASSERT_EQ(first.ReadLine(std::chrono::milliseconds(60000)), "done");
    ASSERT_EQ(second.ReadLine(std::chrono::milliseconds(60000)), "done");

    std::string wrong;
    for (int k = 0; k < kRounds; ++k) {
        const size_t i = size_t(k);
        TSharedMem host(TSharedNames{rounds.maps[i].c_str(), rounds.mutexes[i].c_str(),
                                     names.Signature().c_str()},
                        TSharedMem::OpenExisting{});
        ASSERT_NE(host.Block, nullptr) << "round " << k;
        TSharedHeader h{};
        ASSERT_TRUE(host.GetHeader(h)) << "round " << k;
        EXPECT_STREQ(h.Signature, names.Signature().c_str()) << "round " << k;
        EXPECT_EQ(h.Version, 99) << "round " << k;
        EXPECT_EQ(h.Mode[0], 1) << "round " << k;
        EXPECT_EQ(h.Mode[1], 1) << "round " << k;
        if (h.AttachCount != 2)
            wrong += " " + std::to_string(k) + ":" + std::to_string(h.AttachCount);
    }
    EXPECT_EQ(wrong, "") << "rounds (round:attach count) that did not count both drivers";
}

}  // namespace
