// The slot counters: each take returns what was counted and starts again at 0; the operations
// touch only their own counter; past the 32-bit limits they wrap without undefined behaviour.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "diagnostics/Global.h"

// Sets the counters directly, because counting up to the 32-bit limits one step at a time would
// take about 2^31 calls.
struct TGlobalVarProbe {
    static void Set(TGlobalVar& g, int32_t pushed, int32_t extra) {
        g.pushed_ = pushed;
        g.extra_ = extra;
    }
};

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(SlotCounters, TakesReturnWhatWasCountedAndStartAgainAtZero) {
    TGlobalVar g;
    EXPECT_EQ(g.TakePushed(), 0);
    EXPECT_EQ(g.TakeExtra(), 0);
    g.AddPushed();
    g.AddPushed();
    EXPECT_EQ(g.TakePushed(), 2);
    EXPECT_EQ(g.TakePushed(), 0);
    // The extra counter is signed: one subtraction from 0 gives -1, not a clamp at 0.
    g.SubExtra();
    EXPECT_EQ(g.TakeExtra(), -1);
    EXPECT_EQ(g.TakeExtra(), 0);
}

TEST(SlotCounters, EachOperationTouchesItsOwnCounterOnly) {
    TGlobalVar g;
    g.AddExtra();
    g.AddExtra();
    g.SubExtra();
    // Taking the pushed count here must leave the extra count alone: 2 additions less 1
    // subtraction still give 1 below.
    EXPECT_EQ(g.TakePushed(), 0);
    g.AddPushed();
    EXPECT_EQ(g.TakeExtra(), 1);
    EXPECT_EQ(g.TakePushed(), 1);
}

TEST(SlotCounters, WrapAsThirtyTwoBitIntegersAtTheirLimits) {
    enum Op { AddPushed, AddExtra, SubExtra };
    // start goes into the counter that op changes and the other begins at 0; pushed and extra are
    // the values expected from both takes afterwards.
    const struct {
        Op op;
        int32_t start, pushed, extra;
    } cases[] = {
        {AddPushed, kMax, kMin, 0},      // 2^31 values published
        {AddPushed, -1, 0, 0},           // 2^32: a full turn
        {AddPushed, kMax - 1, kMax, 0},  // just below the limit
        {AddExtra, kMax, 0, kMin},      {SubExtra, kMin, 0, kMax}, {SubExtra, kMin + 1, 0, kMin},
    };
    for (const auto& c : cases) {
        TGlobalVar g;
        const bool onPushed = c.op == AddPushed;
        // The untouched counter starts at 0 and must still read 0, so a carry into it would show
        // up as well.
        TGlobalVarProbe::Set(g, onPushed ? c.start : 0, onPushed ? 0 : c.start);
        switch (c.op) {
            case AddPushed:
                g.AddPushed();
                break;
            case AddExtra:
                g.AddExtra();
                break;
            case SubExtra:
                g.SubExtra();
                break;
        }
        EXPECT_EQ(g.TakePushed(), c.pushed) << "op " << c.op << " from " << c.start;
        EXPECT_EQ(g.TakeExtra(), c.extra) << "op " << c.op << " from " << c.start;
    }
}

TEST(SlotCounters, CountsFromSeveralThreadsAreNotLostAcrossTheLimit) {
    TGlobalVar g;
    TGlobalVarProbe::Set(g, kMax - 1000, kMin + 1000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                g.AddPushed();
                g.SubExtra();
            }
        });
    // The takes come after every join, so they see all 4 x 1000 steps of each counter.
    for (auto& t : threads) t.join();
    // 4000 steps from 1000 below the limit end 3000 past it.
    EXPECT_EQ(g.TakePushed(), kMin + 2999);
    // The mirror case going down: 1000 steps reach kMin, the next wraps to kMax, and the remaining
    // 2999 end at kMax - 2999. A lost step would leave the result nearer its start.
    EXPECT_EQ(g.TakeExtra(), kMax - 2999);
}

}  // namespace
