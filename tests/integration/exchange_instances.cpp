// The two instances' fixed objects: /dev/shm/Qdxmem(1) and QdxMtx(1), each with its signature.
// A driver of the same instance may be running on this machine: then the block is joined and
// only the attach count differs, which these checks allow for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>

#include "SMem.h"
#include "support/Child.h"
#include "unit/exchange_names.h"

namespace {

using namespace std::chrono_literals;

void ExpectObject(const std::string& name, off_t size) {
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    EXPECT_EQ(st.st_size, size) << name;
}

void ExpectHeader(TSharedMem& mem, const char* signature) {
    ASSERT_NE(mem.Block, nullptr);
    EXPECT_EQ(0, std::memcmp(mem.Block->Signature, signature, std::strlen(signature) + 1));
    EXPECT_EQ(mem.GetInfo(0), 99);
    EXPECT_GE(mem.GetInfo(1), 1);
}

std::string HostInfo(int instance) {
    testsupport::Child host({ProgramDir() + "/pirax-host", "--instance",
                             std::to_string(instance), "info"},
                            {}, "", ::testing::TempDir() + "exchange_instances_host.txt");
    EXPECT_TRUE(host.WaitExit(20s));
    EXPECT_EQ(host.ExitCode(), 0) << host.Output();
    return host.Output();
}

TEST(ExchangeInstances, SecondInstanceCreatesItsOwnObjectsAndSignature) {
    CreateSharedMem(1);
    ASSERT_NE(SharedMem, nullptr);
    TSharedMem* first = SharedMem;
    CreateSharedMem(1);
    EXPECT_EQ(SharedMem, first);  // created once, never replaced
    ExpectHeader(*SharedMem, "VantriX1 2002 v. 0.99");
    ExpectObject("Qdxmem1", 16472);
    ExpectObject("QdxMtx1", 64);
    EXPECT_NE(HostInfo(1).find("signature  VantriX1 2002 v. 0.99\n"), std::string::npos);
}

TEST(ExchangeInstances, FirstInstanceBesideTheSecond) {
    TSharedMem mem(SharedNames[0]);
    ExpectHeader(mem, "VantriX 2002 v. 0.99");
    ExpectObject("Qdxmem", 16472);
    ExpectObject("QdxMtx", 64);
    std::string info = HostInfo(0);
    EXPECT_NE(info.find("signature  VantriX 2002 v. 0.99\n"), std::string::npos) << info;
    EXPECT_NE(info.find("block      Qdxmem (mutex QdxMtx)\n"), std::string::npos) << info;
}

}  // namespace
