#pragma once
#include <string>

#include "Host.h"

// The plot is an optional part: the Qt builds draw it (Plot.cpp); the others have NoPlot.cpp.
// Null when this build draws none.
extern const host::PlotWriter kPlotWriter;
// Why there is no plot, for the user; used when kPlotWriter is null.
extern const char* const kNoPlotReason;

// Draws value against time into a PNG. False with a reason on error.
bool WritePlot(const host::Recording& rec, const std::string& title, const std::string& path,
               std::string& error);

// A range around [lo, hi] (widened by 5 % with `pad`) with about eight round ticks: 1, 2 or 5
// times a power of ten apart, and the decimals their labels need.
struct PlotAxis {
    double lo, hi, step;
    int decimals;
};
PlotAxis NicePlotAxis(double lo, double hi, bool pad);
