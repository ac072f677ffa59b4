// The Win32 window tests. Started with PIRAX_CAPTION_OUT set, the program instead builds the
// window for its own file name and command line and writes the caption to that file: the
// caption tests run copies of it under other names.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>

#include "app/win32/Win32MainFrm.h"
#include "diagnostics/Global.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "settings/_PiraxIni.h"

namespace {

int WriteCaption(int argc, char** argv, const char* out) {
    platform::SetCommandLine(argc, argv);
    SetIniFileName("app_win32_caption_none.Ini");  // no such file: the defaults
    TWin32MainFrm f(false);
    char caption[256] = {};
    GetWindowTextA(f.Handle(), caption, sizeof caption);
    std::ofstream(out, std::ios::binary) << caption;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::MainQueue::SetMainThread();
    CreateGlobalVar();
    if (const char* out = std::getenv("PIRAX_CAPTION_OUT"); out && *out)
        return WriteCaption(argc, argv, out);
    ::testing::InitGoogleTest(&argc, argv);
    // The window reads the first argument itself: the tests set it case by case.
    char prog[] = "app_win32_tests";
    char* none[] = {prog, nullptr};
    platform::SetCommandLine(1, none);
    return RUN_ALL_TESTS();
}
