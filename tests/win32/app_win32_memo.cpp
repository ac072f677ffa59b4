// The Win32 memo keeps its last lines only: the oldest go once it holds kMemoMaxLines (lines of
// the log, not the control's wrapped lines).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app/FormDesign.h"
#include "support/Win32Form.h"

using wintest::IniBeside;
using wintest::MemoLines;

namespace {

TEST(Win32Memo, KeepsItsLastLinesOnly) {
    IniBeside ini;
    TWin32MainFrm f(false);
    const int extra = 50;
    // Long enough to wrap in the narrow memo.
    const std::string tail(60, 'x');
    for (int i = 0; i < kMemoMaxLines + extra; ++i)
        f.Form()->AddLogLine("line " + std::to_string(i) + " " + tail);
    std::vector<std::string> memo = MemoLines(f.Window(TCtl::Memo1));
    ASSERT_EQ(memo.size(), size_t(kMemoMaxLines));
    EXPECT_EQ(memo.front(), "line " + std::to_string(extra) + " " + tail);
    EXPECT_EQ(memo.back(), "line " + std::to_string(kMemoMaxLines + extra - 1) + " " + tail);
    f.Form()->ExtendLastLogLine(".");
    f.Form()->AddLogLine("last");
    memo = MemoLines(f.Window(TCtl::Memo1));
    ASSERT_EQ(memo.size(), size_t(kMemoMaxLines));
    EXPECT_EQ(memo.front(), "line " + std::to_string(extra + 1) + " " + tail);
    EXPECT_EQ(memo[memo.size() - 2],
              "line " + std::to_string(kMemoMaxLines + extra - 1) + " " + tail + ".");
    EXPECT_EQ(memo.back(), "last");
}

}  // namespace
