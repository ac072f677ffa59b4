// An instance's fixed objects: /dev/shm/Qdxmem and QdxMtx (Qdxmem1 and QdxMtx1 for Pirax_1),
// with its signature. A driver of the same instance may be running on this machine: then the block
// is joined and only the attach count differs, which these checks allow for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "exchange/SMem.h"
#include "support/Child.h"
#include "support/Names.h"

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
    const std::string out =
        ::testing::TempDir() + "exchange_instance_host_" + std::to_string(getpid()) + ".txt";
    std::string text;
    {
        testsupport::Child host({testsupport::ProgramPath("pirax-host"), "--instance",
                                 std::to_string(instance), "info"},
                                {}, "", out);
        EXPECT_TRUE(host.WaitExit(20s));
        EXPECT_EQ(host.ExitCode(), 0) << host.Output();
        text = host.Output();
    }
    std::remove(out.c_str());
    return text;
}

// Built once per instance (PIRAX_TEST_INSTANCE), each holding that instance's lock only.
constexpr int kInstance = PIRAX_TEST_INSTANCE;

struct Expected {
    const char* map;
    const char* mutex;
    const char* signature;
};
constexpr Expected kExpected[2] = {{"Qdxmem", "QdxMtx", "VantriX 2002 v. 0.99"},
                                   {"Qdxmem1", "QdxMtx1", "VantriX1 2002 v. 0.99"}};

// A suite name of its own per instance keeps the two programs' test names apart.
#define PIRAX_SUITE_NAME(n) PIRAX_SUITE_NAME2(n)
#define PIRAX_SUITE_NAME2(n) ExchangeInstance##n
TEST(PIRAX_SUITE_NAME(PIRAX_TEST_INSTANCE), CreatesItsOwnObjectsWithItsSignature) {
    const Expected& e = kExpected[kInstance];
    CreateSharedMem(kInstance);
    ASSERT_NE(SharedMem, nullptr);
    TSharedMem* first = SharedMem;
    CreateSharedMem(kInstance);
    EXPECT_EQ(SharedMem, first);  // created once, never replaced
    ExpectHeader(*SharedMem, e.signature);
    ExpectObject(e.map, 16472);
    ExpectObject(e.mutex, 64);
    const std::string info = HostInfo(kInstance);
    EXPECT_NE(info.find(std::string("signature  ") + e.signature + "\n"), std::string::npos)
        << info;
    EXPECT_NE(info.find(std::string("block      ") + e.map + " (mutex " + e.mutex + ")\n"),
              std::string::npos)
        << info;
}

}  // namespace
