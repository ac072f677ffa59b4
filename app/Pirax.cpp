// Program entry of Pirax (PIRAX_INSTANCE 0) and Pirax_1 (PIRAX_INSTANCE 1); the window comes
// from the control set the program links.
#include <atomic>
#include <filesystem>
#include <string>

#include "app/PiraxMain.h"
#include "diagnostics/Global.h"
#include "exchange/SMem.h"
#include "platform/Process.h"
#include "platform/Termination.h"
#include "platform/Thread.h"
#include "settings/_PiraxIni.h"

#ifndef PIRAX_INSTANCE
#error "PIRAX_INSTANCE must be 0 or 1"
#endif

namespace {

constexpr int kInstance = PIRAX_INSTANCE;
constexpr const char* kIniFileName = kInstance == 0 ? "Pirax.Ini" : "Pirax1.Ini";

// The first request to end closes the window through its normal path, whose goodbye to the board
// may wait out serial time-outs; a second one does not wait for that.
void OnTerminationRequest() {
    static std::atomic<bool> requested{false};
    if (requested.exchange(true)) platform::EndProcessAtOnce();
    RequestMainWindowClose();
}

}  // namespace

int main(int argc, char** argv) {
    platform::SetCommandLine(argc, argv);
    // Answered before the block is created or joined: asking joins no running driver's block.
    const std::string text =
        CommandLineText(std::filesystem::path(platform::ExecutablePath()).filename().string(),
                        kInstance, kIniFileName, platform::FirstArgument());
    if (!text.empty() && PrintCommandLineText(text)) return 0;
    platform::MainQueue::SetMainThread();
    // A request to end closes the window through its normal path, so the board gets its goodbye.
    platform::SetTerminationHandler(OnTerminationRequest);
    SetIniFileName(kIniFileName);
    // The units' process-wide objects, in this order; never freed.
    CreateGlobalVar();
    CreateSharedMem(kInstance);

    const int code = RunMainWindow(argc, argv);
    platform::SetTerminationHandler(nullptr);
    return code;
}
