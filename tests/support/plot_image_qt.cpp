/*
 * Loads an image file through QImage and counts its clearly blue pixels; one that cannot be loaded
 * returns before loaded is set.
 */
#include <QColor>
#include <QImage>

#include "support/PlotImage.h"

bool testsupport::HostDrawsPlots() {
    return true;
}

testsupport::PlotImage testsupport::ReadPlot(const std::string& png) {
    const QImage image(QString::fromStdString(png));
    PlotImage plot;
    if (image.isNull()) return plot;
    plot.loaded = true;
    plot.width = image.width();
    plot.height = image.height();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Red 30, green 60, blue 200 counts; with red 100 it would not.
            if (c.blue() > 120 && c.red() < 90 && c.green() < 120) ++plot.signalPixels;
        }
    return plot;
}
