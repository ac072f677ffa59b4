#pragma once
// The live viewer of pirax-host, an optional part like the plot: the Qt builds show it
// (View.cpp, ViewWindow.h); the others have NoView.cpp. No toolkit in this header.
#include <functional>
#include <optional>
#include <string>

#include "host/Feed.h"

class TSharedMem;

struct ViewSettings {
    double SecondsShown = 10;
    std::string Title;
    // Closes the window once the taking loop has ended, whatever the reason (the recorder that
    // the driver starts ends with the driver, as it does without the viewer).
    bool CloseAtEnd = false;
};

// Shows the viewer while `take` (the taking loop, told about the feed) runs on a thread of its
// own, until the window is closed; returns take's result. Nothing, and take has not run, when no
// display could be opened (and QT_QPA_PLATFORM chose no platform).
using ViewRunner = std::optional<int> (*)(TSharedMem& mem, const ViewSettings& settings,
                                          std::function<int(LiveFeed&)> take);
// Null where the build has no viewer.
extern const ViewRunner kViewRunner;
extern const char* const kNoViewReason;

// A display is there (DISPLAY or WAYLAND_DISPLAY, and QT_QPA_PLATFORM is no screenless one).
bool ViewerHasScreen();
