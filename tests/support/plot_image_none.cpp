/*
 * Reports that no plots are drawn and returns a default PlotImage.
 */
#include "support/PlotImage.h"

bool testsupport::HostDrawsPlots() {
    return false;
}

testsupport::PlotImage testsupport::ReadPlot(const std::string&) {
    return {};
}
