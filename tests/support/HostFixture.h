#pragma once
// A fixture for tests that run pirax-host against a block they create: the block's names of the
// test's own, and a folder of its own (named after the suite and the case) where the hosts run and
// write, removed at the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/Child.h"
#include "support/Names.h"

namespace testsupport {

class HostFixture : public ::testing::Test {
  protected:
    TestNames names;
    std::filesystem::path dir;

    HostFixture() {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::path(::testing::TempDir()) /
              UniqueName(std::string(test->test_suite_name()) + "_" + test->name() + "_");
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    // An ended host's output may still be in use for a moment under Windows.
    ~HostFixture() override { RemoveWhenFree(dir.string()); }

    // pirax-host on this test's block with the given arguments, in the folder, its output into
    // the folder's file `output`.
    std::unique_ptr<Child> Host(std::vector<std::string> args,
                                const std::string& output = "host.txt") {
        std::vector<std::string> argv{ProgramPath("pirax-host"), "--names", names.Map(),
                                      names.Mutex()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Child>(argv, std::map<std::string, std::string>{}, dir.string(),
                                       (dir / output).string());
    }
};

}  // namespace testsupport
