// The log on the Qt memo: its line rules, the board's control characters, the red text. (The
// form's side, call order across threads and never blocking: FormLog in app_form.cpp.)
#include <gtest/gtest.h>

#include <QPalette>
#include <thread>

#include "support/FormCases.h"
#include "support/QtForm.h"

using apptest::IniBeside;
using apptest::MemoLines;
using apptest::PumpUntil;

namespace {

QStringList Lines(const std::vector<std::string>& lines) {
    QStringList out;
    for (const std::string& l : lines) out << QString::fromStdString(l);
    return out;
}

TEST(MainWindowLog, ExtendLastLogLine) {
    IniBeside ini;
    for (const auto& c : formcases::MemoCases()) {
        TQtMainFrm f(false);
        for (const auto& [op, text] : c.ops) {
            if (op == 'A')
                f.Form().AddLogLine(text);
            else
                f.Form().ExtendLastLogLine(text);
        }
        EXPECT_EQ(MemoLines(f), Lines(c.lines)) << testing::PrintToString(c.ops);
    }
}

TEST(MainWindowLog, LinesFromTheBoardShowTheirReturnOnTheSameLine) {
    IniBeside ini;
    TQtMainFrm f(false);
    std::vector<std::string> shown;
    for (const auto& c : formcases::MemoTextCases("\u21B5")) {
        f.Form().AddLogLine(c.raw);
        shown.push_back(c.shown);
    }
    EXPECT_EQ(MemoLines(f), Lines(shown));
}

TEST(MainWindowLog, AlertTurnsTheTextRedForTheRestOfTheRun) {
    IniBeside ini;
    TQtMainFrm f(false);
    QWidget* memo = f.Widget(TCtl::Memo1);
    EXPECT_NE(memo->palette().color(QPalette::Text), QColor(Qt::red));
    // From another thread: the control set's queue brings it to the GUI thread.
    std::thread([&] { f.Form().SetLogAlert(); }).join();
    ASSERT_TRUE(
        PumpUntil([&] { return memo->palette().color(QPalette::Text) == QColor(Qt::red); }));
    f.Form().AddLogLine("after");
    f.Form().ExtendLastLogLine(".");
    QCoreApplication::processEvents();
    EXPECT_EQ(memo->palette().color(QPalette::Text), QColor(Qt::red));
    EXPECT_EQ(MemoLines(f), QStringList({"after."}));
    // Only the memo: an edit box keeps its colour.
    EXPECT_NE(f.Widget(TCtl::Edit1)->palette().color(QPalette::Text), QColor(Qt::red));
}

}  // namespace
