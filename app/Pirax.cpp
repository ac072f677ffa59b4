// Program entry of Pirax (PIRAX_INSTANCE 0) and Pirax_1 (PIRAX_INSTANCE 1).
#include <QApplication>
#include <QMetaObject>
#include <atomic>
#include <cstdio>

#include "Global.h"
#include "PiraxMain.h"
#include "SMem.h"
#include "_PiraxIni.h"
#include "platform/Process.h"
#include "platform/Termination.h"
#include "platform/Thread.h"

#ifndef PIRAX_INSTANCE
#error "PIRAX_INSTANCE must be 0 or 1"
#endif

namespace {

constexpr int kInstance = PIRAX_INSTANCE;
constexpr const char* kIniFileName = kInstance == 0 ? "Pirax.Ini" : "Pirax1.Ini";

// SIGINT/SIGTERM close the window through its normal path, so the board gets its goodbye.
std::atomic<bool> gEndRequested{false};
std::atomic<TMainFrm*> gWindow{nullptr};

// The close runs on the GUI thread, which alone may touch the window.
void PostClose() {
    QMetaObject::invokeMethod(
        qApp,
        [] {
            if (TMainFrm* w = gWindow.load()) w->close();
        },
        Qt::QueuedConnection);
}

void OnTerminationRequest() {
    gEndRequested = true;
    if (gWindow.load()) PostClose();
}

// Without a display the window lives on Qt's offscreen platform.
void ChooseOffscreenWithoutDisplay(const char* program) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        std::fprintf(stderr,
                     "%s: no display (DISPLAY and WAYLAND_DISPLAY unset), running offscreen\n",
                     program);
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::SetCommandLine(argc, argv);
    platform::MainQueue::SetMainThread();
    platform::SetTerminationHandler(OnTerminationRequest);
    SetIniFileName(kIniFileName);
    // The units' process-wide objects, in this order; never freed.
    CreateGlobalVar();
    CreateSharedMem(kInstance);

    ChooseOffscreenWithoutDisplay(kInstance == 0 ? "Pirax" : "Pirax_1");
    QApplication app(argc, argv);
    InstallMessageBoxHandler();
    {
        TMainFrm window;
        window.show();
        gWindow = &window;
        // A request that came before the window could take it.
        if (gEndRequested) PostClose();
        app.exec();
        gWindow = nullptr;
        // Leaving the scope runs FormDestroy while the controls still exist.
    }
    platform::SetTerminationHandler(nullptr);
    return 0;
}
