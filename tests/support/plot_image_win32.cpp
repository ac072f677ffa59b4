/*
 * Reads an image through ReadPng and counts its clearly blue pixels; a width of 0 is taken as a
 * failed read.
 */
#include "support/PlotImage.h"
#include "support/PngRead.h"

bool testsupport::HostDrawsPlots() {
    return true;
}

testsupport::PlotImage testsupport::ReadPlot(const std::string& png) {
    const Picture picture = ReadPng(png);
    PlotImage plot;
    if (picture.Width == 0) return plot;
    plot.loaded = true;
    plot.width = picture.Width;
    plot.height = picture.Height;
    for (uint32_t rgb : picture.Pixels) {
        // 0x1E3CC8 splits into 30, 60 and 200, and is counted.
        const uint32_t r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
        if (b > 120 && r < 90 && g < 120) ++plot.signalPixels;
    }
    return plot;
}
