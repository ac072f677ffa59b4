// The window tests need one QApplication for the whole run.
#include <gtest/gtest.h>

#include <QApplication>

#include "diagnostics/Global.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The window reads the first argument itself: the tests set it case by case.
    char prog[] = "app_gui_tests";
    char* none[] = {prog, nullptr};
    platform::SetCommandLine(1, none);
    // Test discovery runs without ctest's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    CreateGlobalVar();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
