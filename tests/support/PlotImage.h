#pragma once
// The plots pirax-host draws, where its build draws them (plot_image_qt.cpp reads them with Qt,
// plot_image_win32.cpp with the Windows Imaging Component; plot_image_none.cpp stands for a host
// built without plots).
#include <string>

namespace testsupport {

// Whether this build's pirax-host draws plots (the plot command, --plot).
bool HostDrawsPlots();

struct PlotImage {
    bool loaded = false;  // a PNG that could be read
    int width = 0, height = 0;
    int signalPixels = 0;  // pixels in the colour the signal is drawn with
};
PlotImage ReadPlot(const std::string& png);

}  // namespace testsupport
