// The message loop of the Qt window: RunMainWindow and RequestMainWindowClose.
#include <QApplication>
#include <QMetaObject>
#include <atomic>
#include <cstdio>
#include <filesystem>

#include "app/PiraxMain.h"
#include "app/qt/QtMainFrm.h"
#include "platform/Process.h"

namespace {

std::atomic<bool> gEndRequested{false};
std::atomic<TQtMainFrm*> gRunning{nullptr};

// The close runs on the GUI thread, which alone may touch the window.
void PostClose() {
    QMetaObject::invokeMethod(
        qApp,
        [] {
            if (TQtMainFrm* w = gRunning.load()) w->close();
        },
        Qt::QueuedConnection);
}

// Without a display the window lives on Qt's offscreen platform.
void ChooseOffscreenWithoutDisplay(const std::string& program) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        std::fprintf(stderr,
                     "%s: no display (DISPLAY and WAYLAND_DISPLAY unset), running offscreen\n",
                     program.c_str());
    }
}

}  // namespace

bool PrintCommandLineText(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0;
}

void RequestMainWindowClose() {
    gEndRequested = true;
    if (gRunning.load()) PostClose();
}

int RunMainWindow(int argc, char** argv) {
    ChooseOffscreenWithoutDisplay(
        std::filesystem::path(platform::ExecutablePath()).filename().string());
    QApplication app(argc, argv);
    InstallMessageBoxHandler();
    {
        TQtMainFrm window;
        window.show();
        gRunning = &window;
        // A request that came before the window could take it.
        if (gEndRequested) PostClose();
        app.exec();
        gRunning = nullptr;
        // Leaving the scope runs FormDestroy while the controls still exist.
    }
    return 0;
}
