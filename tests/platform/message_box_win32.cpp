// The error box on Windows without a handler: MessageBoxA with no owner, the caption and the
// text, modal until it is answered (a helper thread reads it and presses OK).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/MessageBox.h"
#include "support/TopWindow.h"

namespace {

// This process's message box with that caption (the standard dialog class of a message box).
HWND OwnBox(const char* caption) {
    return testsupport::TopWindowOf(GetCurrentProcessId(), "#32770", caption);
}

BOOL CALLBACK CollectStatic(HWND child, LPARAM param) {
    char cls[32] = {};
    GetClassNameA(child, cls, sizeof cls);
    if (lstrcmpiA(cls, "Static") == 0) {
        char text[512] = {};
        GetWindowTextA(child, text, sizeof text);
        if (text[0]) reinterpret_cast<std::vector<std::string>*>(param)->push_back(text);
    }
    return TRUE;
}

TEST(ErrorBox, WithoutAHandlerShowsMessageBoxA) {
    platform::SetMessageBoxHandler(nullptr);
    std::vector<std::string> texts;
    std::atomic<bool> found{false};
    std::atomic<bool> owned{true};
    std::thread answer([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (HWND box = OwnBox("Error")) {
                owned = GetWindow(box, GW_OWNER) != nullptr;
                EnumChildWindows(box, CollectStatic, reinterpret_cast<LPARAM>(&texts));
                found = true;
                PostMessageA(box, WM_COMMAND, IDOK, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Returns once the box has been answered.
    platform::ShowErrorBox("SetCommTimeouts error nr: 87", "Error");
    answer.join();
    ASSERT_TRUE(found);
    EXPECT_FALSE(owned) << "no owner window";
    EXPECT_EQ(texts, std::vector<std::string>{"SetCommTimeouts error nr: 87"});
}

TEST(ErrorBox, AHandlerTakesItInstead) {
    std::vector<std::string> got;
    platform::SetMessageBoxHandler([&](const std::string& text, const std::string& caption) {
        got.push_back(caption + "|" + text);
    });
    platform::ShowErrorBox("text", "Error");
    platform::SetMessageBoxHandler(nullptr);
    EXPECT_EQ(got, std::vector<std::string>{"Error|text"});
    EXPECT_EQ(OwnBox("Error"), nullptr);
}

}  // namespace
