// The Qt memo keeps its last lines only: the oldest go once it holds kMemoMaxLines.
#include <gtest/gtest.h>

#include <string>

#include "app/FormDesign.h"
#include "support/QtForm.h"

using apptest::IniBeside;
using apptest::MemoLines;

namespace {

TEST(MainWindowMemo, KeepsItsLastLinesOnly) {
    IniBeside ini;
    TQtMainFrm f(false);
    const int extra = 50;
    for (int i = 0; i < kMemoMaxLines + extra; ++i)
        f.Form().AddLogLine("line " + std::to_string(i));
    QStringList memo = MemoLines(f);
    ASSERT_EQ(memo.size(), kMemoMaxLines);
    EXPECT_EQ(memo.front().toStdString(), "line " + std::to_string(extra));
    EXPECT_EQ(memo.back().toStdString(), "line " + std::to_string(kMemoMaxLines + extra - 1));
    // Extending the last line keeps the count; the next line pushes out one more.
    f.Form().ExtendLastLogLine(".");
    f.Form().AddLogLine("last");
    memo = MemoLines(f);
    ASSERT_EQ(memo.size(), kMemoMaxLines);
    EXPECT_EQ(memo.front().toStdString(), "line " + std::to_string(extra + 1));
    EXPECT_EQ(memo[memo.size() - 2].toStdString(),
              "line " + std::to_string(kMemoMaxLines + extra - 1) + ".");
    EXPECT_EQ(memo.back().toStdString(), "last");
}

}  // namespace
