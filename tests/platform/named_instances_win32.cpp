// The two instances' fixed names in the Windows kernel: Pirax_1's objects are its own. (Under
// Wine they live in this build's own wineserver; on Linux the exchange integration tests hold
// the machine-wide names.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "exchange/SMem.h"
#include "support/Child.h"

constexpr std::chrono::milliseconds kLine{10000};

TEST(NamedInstances, PiraxOneHasObjectsOfItsOwn) {
    TSharedMem first(SharedNames[0]);
    TSharedMem second(SharedNames[1]);
    ASSERT_NE(first.Block, nullptr);
    ASSERT_NE(second.Block, nullptr);
    EXPECT_NE(static_cast<void*>(first.Block), static_cast<void*>(second.Block));
    EXPECT_STREQ(first.Block->Signature, "VantriX 2002 v. 0.99");
    EXPECT_STREQ(second.Block->Signature, "VantriX1 2002 v. 0.99");
    EXPECT_EQ(first.GetInfo(1), 1);
    EXPECT_EQ(second.GetInfo(1), 1);

    first.SetMode(0, 5);
    ASSERT_EQ(first.PutSample(0, 2.5), 0);
    EXPECT_EQ(second.GetMode(0), 1);
    EXPECT_EQ(second.GetCount(0), 0);

    testsupport::Child peer({testsupport::ProgramPath("pirax-named-peer"), "join", "Qdxmem1",
                             "QdxMtx1", "VantriX1 2002 v. 0.99"});
    EXPECT_EQ(peer.ReadLine(kLine), "mutex 183");
    peer.ReadLine(kLine);  // the mapping and its hash
    EXPECT_EQ(peer.ReadLine(kLine), "attach 2");
    EXPECT_EQ(peer.Wait(kLine), 0);
    EXPECT_EQ(second.GetInfo(1), 2);
    EXPECT_EQ(first.GetInfo(1), 1) << "instance 0 saw no join";
    EXPECT_EQ(first.GetCount(0), 1);
}
