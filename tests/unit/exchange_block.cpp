// The block's header, mode bytes, GetInfo and the named objects, within one process.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "exchange/SMem.h"
#include "support/Backend.h"
#include "support/Names.h"

using testsupport::TestNames;

namespace {

// Checks the shared block byte by byte against the methods that work on it. Each test builds a
// TSharedMem on names of its own, changes the block through methods or directly through Block, and
// then compares raw offsets with what the methods report. The raw view matters because separate
// programs share this memory, so a moved field would break them even if both accessors still
// agreed. Names are declared before the objects that use them and so outlive them.
const unsigned char* Bytes(const TSharedMem& mem) {
    return reinterpret_cast<const unsigned char*>(mem.Block);
}

// Copies the four bytes out instead of casting the pointer, so the offset needs no alignment and
// no aliasing rule is broken.
int32_t Int32At(const TSharedMem& mem, size_t offset) {
    int32_t v;
    std::memcpy(&v, Bytes(mem) + offset, sizeof v);
    return v;
}

// Takes the whole block, padding included, without the mutex; that works here because no other
// thread writes meanwhile.
std::vector<unsigned char> Snapshot(const TSharedMem& mem) {
    return {Bytes(mem), Bytes(mem) + sizeof(TSharedBlock)};
}

TEST(ExchangeBlock, FirstConstructionWritesTheHeaderOnly) {
    TestNames names;
    TSharedMem mem(names.Names());
    ASSERT_NE(mem.Block, nullptr);
    const std::string& sig = names.Signature();
    // The extra byte compares the terminating zero too; the loop below then requires the rest of
    // the 32-byte field to be zero.
    EXPECT_EQ(0, std::memcmp(Bytes(mem), sig.c_str(), sig.size() + 1));
    for (size_t i = sig.size() + 1; i < 32; ++i) EXPECT_EQ(Bytes(mem)[i], 0) << "offset " << i;
    EXPECT_EQ(Int32At(mem, 32), 99);
    EXPECT_EQ(Int32At(mem, 36), 1);
    EXPECT_EQ(Bytes(mem)[40], 1);
    EXPECT_EQ(Bytes(mem)[41], 1);
    // Everything after the mode bytes is zero: reserved bytes, indices, counts, values, inputs.
    for (size_t i = 42; i < sizeof(TSharedBlock); ++i)
        ASSERT_EQ(Bytes(mem)[i], 0) << "offset " << i;
    EXPECT_EQ(mem.GetInfo(0), 99);
    EXPECT_EQ(mem.GetInfo(1), 1);
    EXPECT_EQ(mem.GetInputs(), 0);
}

TEST(ExchangeBlock, SecondConstructionJoinsAndCountsOnlyTheAttach) {
    TestNames names;
    TSharedMem first(names.Names());
    first.SetMode(0, 2);
    // The sample and the mode give the block contents that a second initialisation would wipe.
    ASSERT_GE(first.PutSample(0, 4.25), 0);
    std::vector<unsigned char> before = Snapshot(first);

    TSharedMem second(names.Names());
    ASSERT_NE(second.Block, nullptr);
    EXPECT_EQ(first.GetInfo(1), 2);
    EXPECT_EQ(second.GetInfo(1), 2);
    std::vector<unsigned char> after = Snapshot(second);
    for (size_t i = 0; i < before.size(); ++i) {
        // Bytes 36 to 39 hold the attach count, which goes from 1 to 2 here; every other byte must
        // survive the join.
        if (i < 36 || i >= 40) {
            ASSERT_EQ(before[i], after[i]) << "offset " << i;
        }
    }
    double v = 0;
    EXPECT_EQ(second.GetSample(0, v), 0);
    EXPECT_EQ(v, 4.25);
}

TEST(ExchangeBlock, NextStartAfterEveryHolderEndedGetsAFreshBlock) {
    TestNames names;
    {
        TSharedMem a(names.Names());
        TSharedMem b(names.Names());
        a.SetMode(0, 7);
        a.SetInputs(255);
        ASSERT_EQ(a.PutSample(1, 3.5), 0);
        ASSERT_EQ(a.GetInfo(1), 2);
    }
    // On POSIX the names outlive their holders, so this constructor must start over instead of
    // joining what is left, which would show mode 7, inputs 255 and the sample 3.5.
    TSharedMem fresh(names.Names());
    ASSERT_NE(fresh.Block, nullptr);
    EXPECT_EQ(fresh.GetInfo(1), 1);
    EXPECT_EQ(fresh.GetMode(0), 1);
    EXPECT_EQ(fresh.GetInputs(), 0);
    EXPECT_EQ(fresh.GetCount(1), 0);
    // Read directly, because a count of 0 alone would hide an old value still lying in the slot.
    EXPECT_EQ(fresh.Block->Channel[1].Values[0], 0.0);
}

TEST(ExchangeBlock, ModeBytesSitAtOffsets40And41) {
    TestNames names;
    TSharedMem mem(names.Names());
    struct Case {
        int32_t channel;
        size_t offset;
    };
    // Channel 0 writes offset 40; every other channel value writes offset 41.
    for (Case c : {Case{0, 40}, Case{1, 41}, Case{5, 41}, Case{-1, 41}, Case{1000, 41}}) {
        // Two different start values show both a write to the wrong byte and a write that spills
        // into its neighbour.
        mem.Block->Mode[0] = 0x11;
        mem.Block->Mode[1] = 0x22;
        mem.SetMode(c.channel, 0x93);
        EXPECT_EQ(Bytes(mem)[c.offset], 0x93) << "channel " << c.channel;
        EXPECT_EQ(Bytes(mem)[c.offset == 40 ? 41 : 40], c.offset == 40 ? 0x22 : 0x11)
            << "channel " << c.channel;
        for (size_t i = 42; i < 48; ++i) EXPECT_EQ(Bytes(mem)[i], 0);
    }
    // Set directly, so the reads are tested independently of SetMode.
    mem.Block->Mode[0] = 3;
    mem.Block->Mode[1] = 18;
    EXPECT_EQ(mem.GetMode(0), 3);
    EXPECT_EQ(mem.GetMode(1), 18);
    EXPECT_EQ(mem.GetMode(9), 18);  // above 1 reads channel 1, never past the mode bytes
}

TEST(ExchangeBlock, GetInfoKindsAndTheirShortcuts) {
    TestNames names;
    TSharedMem mem(names.Names());
    // Planted values, all different, so a kind that reads the wrong field cannot pass by chance.
    // No samples back the two counts; they are reported as stored.
    mem.Block->Version = 41;
    mem.Block->AttachCount = 7;
    mem.Block->Channel[0].Count = 12;
    mem.Block->Channel[1].Count = 1024;
    mem.SetInputs(-255);
    // The inputs follow a 48-byte header and two channels of 8208 bytes each: 48 + 2 * 8208 =
    // 16464.
    EXPECT_EQ(Int32At(mem, 16464), -255);
    struct Case {
        uint8_t kind;
        int32_t expected;
    };
    // Kinds 0 to 4 are version, attach count, the two channel counts and inputs; a higher kind
    // gives 0, not an error.
    for (Case c : {Case{0, 41}, Case{1, 7}, Case{2, 12}, Case{3, 1024}, Case{4, -255}, Case{5, 0},
                   Case{9, 0}, Case{255, 0}})
        EXPECT_EQ(mem.GetInfo(c.kind), c.expected) << "kind " << int(c.kind);
    EXPECT_EQ(mem.GetCount(0), 12);
    EXPECT_EQ(mem.GetCount(1), 1024);
    EXPECT_EQ(mem.GetCount(200), 1024);
    EXPECT_EQ(mem.GetInputs(), -255);
}

TEST(ExchangeBlock, InstanceNamesAndSignatures) {
    // Literal on purpose: programs meet by these strings, so one built with a changed name would
    // open a different object.
    EXPECT_STREQ(SharedNames[0].Map, "Qdxmem");
    EXPECT_STREQ(SharedNames[0].Mutex, "QdxMtx");
    EXPECT_STREQ(SharedNames[0].Signature, "VantriX 2002 v. 0.99");
    EXPECT_STREQ(SharedNames[1].Map, "Qdxmem1");
    EXPECT_STREQ(SharedNames[1].Mutex, "QdxMtx1");
    EXPECT_STREQ(SharedNames[1].Signature, "VantriX1 2002 v. 0.99");
}

// Without a mapping, or without a mutex, every operation fails with its failure result and
// nothing is written.
TEST(ExchangeBlock, MissingObjectsMakeEveryOperationFail) {
    struct Case {
        const char* what;
        bool badMap, badMutex;
    };
    for (Case c : {Case{"no mapping", true, false}, Case{"no mutex", false, true},
                   Case{"neither", true, true}}) {
        SCOPED_TRACE(c.what);
        TestNames names;
        // A name no backend takes: shm_open refuses a slash inside it, Windows a backslash
        // that names no namespace.
        std::string map = c.badMap ? "bad/\\" + names.Map() : names.Map();
        std::string mutex = c.badMutex ? "bad/\\" + names.Mutex() : names.Mutex();
        // TSharedNames holds bare pointers, so both strings must stay alive as long as it is used.
        TSharedNames bad{map.c_str(), mutex.c_str(), "x"};
        TSharedMem mem(bad);
        // The two objects fail independently: without a mutex the block is still mapped, yet no
        // operation may touch it.
        EXPECT_EQ(mem.Block == nullptr, c.badMap);
        EXPECT_EQ(mem.MutexHandle.Valid(), !c.badMutex);
        double v = 8.5;
        EXPECT_EQ(mem.PutSample(0, 1.0), -1);
        EXPECT_EQ(mem.GetSample(0, v), -4);
        EXPECT_EQ(v, 8.5);
        // The setters' results are not looked at here; the byte loop at the end shows that they
        // wrote nothing.
        mem.SetMode(0, 2);
        mem.SetInputs(255);
        EXPECT_EQ(mem.GetMode(0), 0);
        for (uint8_t kind = 0; kind < 5; ++kind) EXPECT_EQ(mem.GetInfo(kind), 0);
        EXPECT_EQ(mem.GetCount(0), 0);
        EXPECT_EQ(mem.GetInputs(), 0);
        TSharedHeader header{};
        EXPECT_FALSE(mem.GetHeader(header));
        if (mem.Block) {
            // The header was never initialised and nothing was written since.
            for (size_t i = 0; i < sizeof(TSharedBlock); ++i)
                ASSERT_EQ(Bytes(mem)[i], 0) << "offset " << i;
        }
    }
}

TEST(ExchangeBlock, OpenExistingNeverCreatesAndNeverCountsAsAJoin) {
    TestNames names;
    {
        // Opening must leave no object behind, or a later look would find a block that no driver
        // started.
        TSharedMem host(names.Names(), TSharedMem::OpenExisting{});
        EXPECT_EQ(host.Block, nullptr);
        EXPECT_EQ(host.MapHandle.Status(), platform::NamedStatus::Missing);
        EXPECT_EQ(host.GetMode(0), 0);
        EXPECT_FALSE(testsupport::NamedObjectExists(names.Map()));
    }
    {
        TSharedMem driver(names.Names());
        TSharedMem host(names.Names(), TSharedMem::OpenExisting{});
        ASSERT_NE(host.Block, nullptr);
        EXPECT_EQ(host.MapHandle.Status(), platform::NamedStatus::Ok);
        EXPECT_EQ(host.GetInfo(1), 1);
        // An opener that is not counted still has full access: its write reaches the driver
        // through the same memory.
        host.SetMode(0, 2);
        EXPECT_EQ(driver.GetMode(0), 2);
        TSharedHeader header{};
        ASSERT_TRUE(host.GetHeader(header));
        EXPECT_STREQ(header.Signature, names.Signature().c_str());
        EXPECT_EQ(header.Version, 99);
        EXPECT_EQ(header.AttachCount, 1);
        EXPECT_EQ(header.Mode[0], 2);
        EXPECT_EQ(header.Mode[1], 1);
        // Nobody else holds it: this process's own lock does not count.
        EXPECT_FALSE(host.MapHandle.HeldByOthers());
    }
    // Nobody holds the objects now. POSIX still names them in /dev/shm: a stale block; Windows
    // dropped them with their last handle.
    TSharedMem host(names.Names(), TSharedMem::OpenExisting{});
    // A leftover block is not mapped even where its name still exists, so old values cannot pass
    // for those of a running driver.
    EXPECT_EQ(host.Block, nullptr);
    EXPECT_EQ(host.MapHandle.Status(),
              BackendIsWindows() ? platform::NamedStatus::Missing : platform::NamedStatus::Unused);
}

}  // namespace
