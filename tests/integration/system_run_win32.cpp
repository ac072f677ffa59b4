// The whole driver under Wine, what only the Windows window shows: it answers the system's
// messages while a stop waits. The fixture: support/SystemRun.h.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>

#include "support/SystemRun.h"

namespace {

using namespace systemrun;

// While a stop waits on a board that stays silent, the window goes on answering: a message sent
// to it comes back within the 5 s after which Windows calls a window hung (and offers to kill the
// program without its goodbye), and Wine never calls it hung. The longest answers come during
// the goodbye (1.3 s of time-outs on the GUI thread) and, under Wine on Xvfb, during
// DestroyWindow, which waits about 2 s for the window to be withdrawn.
TEST_F(SystemRun, TheWindowAnswersWhileAStopWaitsOnASilentBoard) {
    ASSERT_NO_FATAL_FAILURE(StartOnASilentBoard());
    HWND w = reinterpret_cast<HWND>(pirax_->Window());
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(PostMessageA(w, WM_CLOSE, 0, 0));
    const auto t0 = std::chrono::steady_clock::now();
    int answered = 0, unanswered = 0, hung = 0;
    double longest = 0;
    std::ostringstream sends;  // when each message went, how long its answer took
    auto since = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    while (pirax_->Running() && std::chrono::steady_clock::now() - t0 < 60s) {
        DWORD_PTR result = 0;
        SetLastError(0);
        const double sent = since();
        const bool ok = SendMessageTimeoutA(w, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result);
        const DWORD err = GetLastError();
        sends << sent << "+" << since() - sent << (ok ? " " : " fail " + std::to_string(err) + " ");
        if (ok) {
            ++answered;
            longest = std::max(longest, since() - sent);
        } else if (err == ERROR_TIMEOUT && pirax_->Running() && IsWindow(w)) {
            ++unanswered;
        }
        if (IsWindow(w) && IsHungAppWindow(w)) ++hung;
        Sleep(50);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(pirax_->WaitExit(10s));
    EXPECT_EQ(pirax_->ExitCode(), 0) << Tail(pirax_->Log());
    EXPECT_EQ(unanswered, 0) << "the window did not answer within 5 s\n"
                             << sends.str() << "\n"
                             << Tail(Trace());
    EXPECT_EQ(hung, 0) << "Wine called the window hung";
    EXPECT_GE(answered, 1);
    EXPECT_LT(seconds, 10.0) << "loosely: a read time-out and the goodbye";
    std::cerr << "stop on a silent board: " << seconds << " s, " << answered
              << " messages answered, the longest in " << longest << " s\n";
    EXPECT_TRUE(WaitUntil([&] { return GoodbyeThenClose(Trace()); }, 10s)) << Tail(Trace());
    EXPECT_EQ(Trace().find("RX \"w d2"), std::string::npos) << "no register command after it";
}

}  // namespace
