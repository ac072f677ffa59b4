// The log sink: call order across threads, never blocking, the memo's line rules.
#include <gtest/gtest.h>

#include <QPalette>
#include <mutex>
#include <thread>

#include "app_support.h"

using apptest::IniBeside;
using apptest::MemoLines;
using apptest::PumpUntil;

namespace {

TEST(MainWindowLog, TheWindowIsTheProcessWideSink) {
    IniBeside ini;
    {
        TQtMainFrm f(false);
        EXPECT_EQ(LogSink(), &f.Form());
        EXPECT_EQ(MainFrm, &f.Form());
    }
    EXPECT_EQ(LogSink(), nullptr);
    EXPECT_EQ(MainFrm, nullptr);
}

TEST(MainWindowLog, ExtendLastLogLine) {
    IniBeside ini;
    const struct {
        std::vector<std::pair<char, std::string>> ops;  // 'A' add, 'E' extend
        QStringList lines;
    } cases[] = {
        {{{'E', "."}}, {"."}},
        {{{'A', "abc"}, {'E', "."}}, {"abc."}},
        {{{'A', "abc"}, {'E', "."}, {'E', "."}}, {"abc.."}},
        {{{'A', "a"}, {'A', "b"}, {'E', "x"}}, {"a", "bx"}},
        {{{'E', "x"}, {'A', "y"}}, {"x", "y"}},
        {{{'A', "first"}, {'A', ""}, {'A', "third"}}, {"first", "", "third"}},
        // An empty line on an empty memo is a line of its own.
        {{{'A', ""}}, {""}},
        {{{'A', ""}, {'A', "abc"}}, {"", "abc"}},
        {{{'A', ""}, {'A', ""}}, {"", ""}},
        {{{'A', ""}, {'E', "."}, {'A', "x"}}, {".", "x"}},
    };
    for (const auto& c : cases) {
        TQtMainFrm f(false);
        for (const auto& [op, text] : c.ops) {
            if (op == 'A')
                f.Form().AddLogLine(text);
            else
                f.Form().ExtendLastLogLine(text);
        }
        EXPECT_EQ(MemoLines(f), c.lines);
    }
}

TEST(MainWindowLog, LinesFromTheBoardShowTheirReturnOnTheSameLine) {
    IniBeside ini;
    TQtMainFrm f(false);
    f.Form().AddLogLine("OutOrder: w d2 86\r");
    f.Form().AddLogLine("OutOrder: ma");
    f.Form().AddLogLine("two\nhalves");
    EXPECT_EQ(MemoLines(f),
              QStringList({QStringLiteral("OutOrder: w d2 86\u21B5"),
                           QStringLiteral("OutOrder: ma"), QStringLiteral("two\u240Ahalves")}));
}

// Both threads number their calls under one lock, so the call order is known; the memo must
// show every line in that order.
TEST(MainWindowLog, CallsFromAnotherThreadInterleaveInCallOrder) {
    IniBeside ini;
    TQtMainFrm f(false);
    std::mutex order;
    int next = 0;
    constexpr int kPerThread = 400;
    auto call = [&](const char* who, int i) {
        std::lock_guard guard(order);
        const int n = next++;
        if (i % 3 == 0) {
            f.Form().AddLogLine(std::to_string(n) + who);
            f.Form().ExtendLastLogLine("+");
            ++next;  // the extension is a call of its own
        } else {
            f.Form().AddLogLine(std::to_string(n) + who);
        }
    };
    std::thread worker([&] {
        for (int i = 0; i < kPerThread; ++i) {
            call("w", i);
            if (i % 50 == 0) std::this_thread::yield();
        }
    });
    for (int i = 0; i < kPerThread; ++i) {
        call("g", i);
        if (i % 20 == 0) QCoreApplication::processEvents();
    }
    worker.join();
    ASSERT_TRUE(PumpUntil([&] { return MemoLines(f).size() == 2 * kPerThread; }));
    const QStringList lines = MemoLines(f);
    int expected = 0;
    for (const QString& line : lines) {
        SCOPED_TRACE(line.toStdString());
        QString body = line;
        const bool extended = body.endsWith('+');
        if (extended) body.chop(1);
        ASSERT_TRUE(body.endsWith('w') || body.endsWith('g'));
        body.chop(1);
        EXPECT_EQ(body.toInt(), expected);
        expected += extended ? 2 : 1;
    }
    EXPECT_EQ(expected, next);
}

TEST(MainWindowLog, AnotherThreadNeverWaitsForTheGuiThread) {
    IniBeside ini;
    TQtMainFrm f(false);
    constexpr int kLines = 2000;
    // The GUI thread runs no events while the worker logs: the calls must still return.
    std::thread worker([&] {
        for (int i = 0; i < kLines; ++i) f.Form().AddLogLine("line " + std::to_string(i));
        f.Form().SetLogAlert();
    });
    worker.join();
    EXPECT_TRUE(MemoLines(f).isEmpty());
    // A call on the GUI thread applies what is queued first, then its own.
    f.Form().AddLogLine("own");
    const QStringList lines = MemoLines(f);
    ASSERT_EQ(lines.size(), kLines + 1);
    EXPECT_EQ(lines.front(), "line 0");
    EXPECT_EQ(lines[kLines - 1], QStringLiteral("line %1").arg(kLines - 1));
    EXPECT_EQ(lines.back(), "own");
    EXPECT_EQ(f.Memo1->palette().color(QPalette::Text), QColor(Qt::red));
}

TEST(MainWindowLog, AlertTurnsTheTextRedForTheRestOfTheRun) {
    IniBeside ini;
    TQtMainFrm f(false);
    EXPECT_NE(f.Memo1->palette().color(QPalette::Text), QColor(Qt::red));
    std::thread([&] { f.Form().SetLogAlert(); }).join();
    ASSERT_TRUE(
        PumpUntil([&] { return f.Memo1->palette().color(QPalette::Text) == QColor(Qt::red); }));
    f.Form().AddLogLine("after");
    f.Form().ExtendLastLogLine(".");
    QCoreApplication::processEvents();
    EXPECT_EQ(f.Memo1->palette().color(QPalette::Text), QColor(Qt::red));
    EXPECT_EQ(MemoLines(f), QStringList({"after."}));
}

}  // namespace
