// The block's named objects as POSIX shared memory: files of /dev/shm, owner only, of their
// sizes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "exchange/SMem.h"
#include "support/Names.h"

using testsupport::TestNames;

namespace {

TEST(ExchangeBlock, ObjectsAreOwnerOnlyWithTheirSizesWhateverTheUmask) {
    TestNames names;
    const mode_t old = umask(0277);  // would leave an object read-only for its owner
    auto mem = std::make_unique<TSharedMem>(names.Names());
    umask(old);
    ASSERT_NE(mem->Block, nullptr);
    struct Case {
        std::string name;
        off_t size;
    };
    // stat only: opening the object here and closing it would drop this process's lock.
    for (const Case& c : {Case{names.Map(), 16472}, Case{names.Mutex(), 64}}) {
        struct stat st {};
        ASSERT_EQ(stat(("/dev/shm/" + c.name).c_str(), &st), 0) << c.name;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
        EXPECT_EQ(st.st_size, c.size) << c.name;
    }
}

}  // namespace
