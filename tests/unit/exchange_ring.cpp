// The channel rings: the ring rule, guards against a corrupted ring, and the locked-access frame
// against a holder in another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "exchange/SMem.h"
#include "support/Names.h"

using testsupport::TestNames;

namespace {

// Exercises the two sample rings through PutSample and GetSample, from normal filling and wrapping
// to damaged indices and a mutex held elsewhere. A put returns the count before it, a take the
// count left after it, and negative results tell failures apart. For a take, -1 is an empty ring,
// -2 a wait that ran out, -3 a mutex whose holder ended, and -4 a ring out of range. The fixture
// serves the plain ring tests; the corruption tests supply their own block, and the lock tests use
// MutexHolder to occupy the mutex from a second thread.
class ExchangeRing : public ::testing::Test {
  protected:
    // Must stay above mem, whose initialiser uses it: members are built in declaration order and
    // destroyed in reverse.
    TestNames names;
    TSharedMem mem{names.Names()};
    TSharedChannel& Ch(int i) { return mem.Block->Channel[i]; }
};

TEST_F(ExchangeRing, FillsTo1024ThenRefusesAndKeepsTheOldest) {
    ASSERT_NE(mem.Block, nullptr);
    for (int i = 0; i < kRingSize; ++i) ASSERT_EQ(mem.PutSample(0, i * 0.5), i);
    // A full ring returns 1024, the unchanged count, so a caller recognises refusal by a result
    // equal to the ring size, not by a negative one.
    EXPECT_EQ(mem.PutSample(0, -99.0), 1024);
    EXPECT_EQ(Ch(0).Count, 1024);
    // After 1024 puts the write index is back at 0, equal to the read index, just as in an empty
    // ring; only Count tells the two apart.
    EXPECT_EQ(Ch(0).WriteIdx, 0);
    EXPECT_EQ(Ch(0).ReadIdx, 0);
    EXPECT_EQ(Ch(0).Values[0], 0.0);  // the refused value overwrote nothing
    double v = -1;
    EXPECT_EQ(mem.GetSample(0, v), 1023);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(mem.GetSample(0, v), 1022);
    EXPECT_EQ(v, 0.5);
    EXPECT_EQ(mem.GetCount(0), 1022);
    EXPECT_EQ(mem.GetCount(1), 0);
}

TEST_F(ExchangeRing, BothIndicesWrapAround) {
    double v = 0;
    // One put and one take per turn keep the ring nearly empty while both indices walk through all
    // 1024 slots and return to 0.
    for (int i = 0; i < kRingSize; ++i) {
        ASSERT_EQ(mem.PutSample(0, i), 0);
        ASSERT_EQ(mem.GetSample(0, v), 0);
        ASSERT_EQ(v, i);
    }
    EXPECT_EQ(Ch(0).WriteIdx, 0);
    EXPECT_EQ(Ch(0).ReadIdx, 0);
    EXPECT_EQ(Ch(0).Count, 0);

    // Values that straddle the end of the ring come out in the order they went in.
    for (int i = 0; i < 1020; ++i) {
        mem.PutSample(0, 0);
        mem.GetSample(0, v);
    }
    // The 1020 pairs above moved both indices to 1020, so these eight values fill slots 1020 to
    // 1023 and then 0 to 3.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(mem.PutSample(0, 100 + i), i);
    EXPECT_EQ(Ch(0).WriteIdx, 4);
    EXPECT_EQ(Ch(0).ReadIdx, 1020);
    // The ring rule itself, here (1020 + 8) % 1024 = 4.
    EXPECT_EQ(Ch(0).WriteIdx, (Ch(0).ReadIdx + Ch(0).Count) % kRingSize);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(mem.GetSample(0, v), 7 - i);
        EXPECT_EQ(v, 100 + i);
    }
    EXPECT_EQ(Ch(0).ReadIdx, 4);
}

TEST_F(ExchangeRing, TakeFromAnEmptyRingLeavesTheValueAlone) {
    double v = 42.125;
    EXPECT_EQ(mem.GetSample(0, v), -1);
    EXPECT_EQ(v, 42.125);
    // Repeats the check on a ring that has been used, where a taken value may still lie in its
    // slot; emptiness must follow from the count.
    ASSERT_EQ(mem.PutSample(0, 1.0), 0);
    ASSERT_EQ(mem.GetSample(0, v), 0);
    v = 42.125;
    EXPECT_EQ(mem.GetSample(0, v), -1);
    EXPECT_EQ(v, 42.125);
    // One successful take moved the index to 1; the failed ones must not move it.
    EXPECT_EQ(Ch(0).ReadIdx, 1);
}

TEST_F(ExchangeRing, ChannelsAreSeparateAndAboveOneMeansChannelOne) {
    EXPECT_EQ(mem.PutSample(1, 1.5), 0);
    EXPECT_EQ(mem.PutSample(5, 2.5), 1);
    EXPECT_EQ(mem.PutSample(255, 3.5), 2);
    EXPECT_EQ(mem.GetCount(0), 0);
    EXPECT_EQ(mem.GetCount(1), 3);
    double v = 0;
    EXPECT_EQ(mem.GetSample(0, v), -1);
    // Channel 7 also means channel 1, so this take gets the oldest of the three values and leaves
    // 2.
    EXPECT_EQ(mem.GetSample(7, v), 2);
    EXPECT_EQ(v, 1.5);
    EXPECT_EQ(mem.GetSample(1, v), 1);
    EXPECT_EQ(v, 2.5);
}

// The caller's block sits in its own heap allocation: a write through a bad index would land
// outside it, where AddressSanitizer sees it.
struct CorruptRing {
    const char* what;
    // In range means 0 to 1023 for an index and 0 to 1024 for the count. Each case breaks at least
    // one of these limits, and both operations must check all three fields, even the index they do
    // not use themselves.
    int32_t writeIdx, readIdx, count;
};

// The case's name, not the object's bytes (a pointer), which differ from one build to the next.
void PrintTo(const CorruptRing& c, std::ostream* os) {
    *os << c.what;
}

class ExchangeCorruptRing : public ::testing::TestWithParam<CorruptRing> {};

TEST_P(ExchangeCorruptRing, IsNotTouchedAndTheOperationFails) {
    const CorruptRing& c = GetParam();
    TestNames names;
    // Declared before mem, which works on this block without owning it, so the block is still
    // there when mem is destroyed.
    auto block = std::make_unique<TSharedBlock>();
    TSharedMem mem(block.get(), names.Names());
    ASSERT_EQ(mem.GetInfo(0), 99);
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        TSharedChannel& bad = block->Channel[ch];
        bad.WriteIdx = c.writeIdx;
        bad.ReadIdx = c.readIdx;
        bad.Count = c.count;
        // Gives every slot a known value, so a stray write of 1.0 shows up in the comparison.
        for (int i = 0; i < kRingSize; ++i) bad.Values[i] = i + 0.25;
        TSharedBlock before;
        std::memcpy(&before, block.get(), sizeof before);

        double v = -7.0;
        // The range check comes before the full and empty checks: a count of 1025 gives -1 rather
        // than "full", and a write index of 1024 with count 0 gives -4 rather than "empty".
        EXPECT_EQ(mem.PutSample(ch, 1.0), -1);
        EXPECT_EQ(mem.GetSample(ch, v), -4);
        EXPECT_EQ(v, -7.0);
        EXPECT_EQ(0, std::memcmp(&before, block.get(), sizeof before));

        // The other channel goes on working.
        int other = 1 - ch;
        // Starts from an empty ring, so the put below must return 0 whatever an earlier turn left
        // there.
        block->Channel[other] = TSharedChannel{};
        EXPECT_EQ(mem.PutSample(other, 9.0), 0);
        EXPECT_EQ(mem.GetSample(other, v), 0);
        EXPECT_EQ(v, 9.0);
        bad = TSharedChannel{};
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExchangeCorruptRing,
                         ::testing::Values(CorruptRing{"write index at 1024", 1024, 0, 0},
                                           CorruptRing{"write index negative", -1, 0, 1},
                                           CorruptRing{"read index at 1024", 0, 1024, 1},
                                           CorruptRing{"read index far negative", 0, INT32_MIN, 1},
                                           CorruptRing{"count above 1024", 0, 0, 1025},
                                           CorruptRing{"count negative", 5, 5, -1},
                                           CorruptRing{"everything huge", INT32_MAX, INT32_MAX,
                                                       INT32_MAX}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores here, so
                             // "write index at 1024" becomes "write_index_at_1024".
                             std::string n = info.param.what;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Indices in range but not following the ring rule stay inside the block and are used as found.
TEST(ExchangeRingAsFound, InRangeButInconsistentIndicesAreUsedAsFound) {
    TestNames names;
    auto block = std::make_unique<TSharedBlock>();
    TSharedMem mem(block.get(), names.Names());
    TSharedChannel& ch = block->Channel[0];
    // By the ring rule, read index 10 and count 1 call for write index 11. The put still uses slot
    // 1023 and wraps to 0, and the take still reads slot 10.
    ch.WriteIdx = 1023;
    ch.ReadIdx = 10;
    ch.Count = 1;
    ch.Values[10] = 6.5;
    EXPECT_EQ(mem.PutSample(0, 2.0), 1);
    EXPECT_EQ(ch.Values[1023], 2.0);
    EXPECT_EQ(ch.WriteIdx, 0);
    double v = 0;
    EXPECT_EQ(mem.GetSample(0, v), 1);
    EXPECT_EQ(v, 6.5);
    EXPECT_EQ(ch.ReadIdx, 11);
}

// Another thread of this process takes the mutex and keeps it until told, or ends holding it.
class MutexHolder {
  public:
    // Returns only once the thread has reported its wait, so the caller can rely on Held(). That
    // also keeps the captured reference to names valid while the thread builds its peer from it.
    MutexHolder(const TSharedNames& names, bool endHolding) {
        thread_ = std::thread([this, &names, endHolding] {
            TSharedMem peer(names);
            uint32_t r = peer.MutexHandle.Wait(1000);
            {
                std::lock_guard g(m_);
                // Set together with ready_ under the lock, so whoever sees ready_ also sees the
                // final held_.
                held_ = r == platform::kWaitObject0;
                ready_ = true;
            }
            cv_.notify_all();
            if (endHolding || !held_) return;  // a robust mutex held by a thread that ends
            std::unique_lock g(m_);
            cv_.wait(g, [this] { return release_; });
            // Released by the thread that took it, since a mutex belongs to its owning thread;
            // this is why the destructor only signals.
            peer.MutexHandle.Release();
        });
        std::unique_lock g(m_);
        cv_.wait(g, [this] { return ready_; });
    }
    // Join is needed in both modes, because destroying a joinable std::thread ends the program. A
    // thread that has already returned ignores release_.
    ~MutexHolder() {
        {
            std::lock_guard g(m_);
            release_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    bool Held() const { return held_; }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool ready_ = false, held_ = false, release_ = false;
    std::thread thread_;
};

TEST(ExchangeLock, AHolderBeyond150msMakesPutAndTakeFail) {
    TestNames names;
    TSharedMem mem(names.Names());
    ASSERT_EQ(mem.PutSample(0, 1.0), 0);
    {
        // The inner scope decides when the mutex comes free: its end joins the holder, so the
        // checks after it can take the lock.
        MutexHolder holder(names.Names(), false);
        ASSERT_TRUE(holder.Held());
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(mem.PutSample(0, 2.0), -1);
        double v = 5.0;
        EXPECT_EQ(mem.GetSample(0, v), -2);
        EXPECT_EQ(v, 5.0);
        // Free of the holder, these two would give 1 and 99; 0 is their failure result.
        EXPECT_EQ(mem.GetMode(0), 0);
        EXPECT_EQ(mem.GetInfo(0), 0);
        // Four waits of 150 ms each; only a lower bound, the machine may be slow.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4 * 140));
    }
    // Nothing was written while the waits failed.
    EXPECT_EQ(mem.GetCount(0), 1);
    double v = 0;
    EXPECT_EQ(mem.GetSample(0, v), 0);
    EXPECT_EQ(v, 1.0);
}

// A thread that ends while holding the mutex may have left the block half changed. The next
// operation therefore fails once, and the one after it works again, which needs the mutex to be
// usable after that failure.
TEST(ExchangeLock, AHolderThatEndsCostsExactlyOneOperation) {
    struct Case {
        const char* name;
        std::function<void(TSharedMem&)> failing;
    };
    const Case cases[] = {
        {"GetSample",
         [](TSharedMem& m) {
             double v = 8.0;
             EXPECT_EQ(m.GetSample(0, v), -3);
             EXPECT_EQ(v, 8.0);
         }},
        {"PutSample", [](TSharedMem& m) { EXPECT_EQ(m.PutSample(0, 4.0), -1); }},
        {"GetMode", [](TSharedMem& m) { EXPECT_EQ(m.GetMode(0), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestNames names;
        TSharedMem mem(names.Names());
        ASSERT_EQ(mem.PutSample(0, 3.0), 0);
        // May return while the thread is still ending; the operation under test then waits for
        // that within its own time limit.
        MutexHolder holder(names.Names(), true);
        ASSERT_TRUE(holder.Held());
        c.failing(mem);
        EXPECT_EQ(mem.GetCount(0), 1);  // the failed operation did no work
        double v = 0;
        EXPECT_EQ(mem.GetSample(0, v), 0);
        EXPECT_EQ(v, 3.0);
        // The initial mode 1, as opposed to the 0 of a failed read, shows that the lock works
        // again.
        EXPECT_EQ(mem.GetMode(0), 1);
    }
}

}  // namespace
