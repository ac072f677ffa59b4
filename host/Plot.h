#pragma once
#include <string>

#include "host/Chart.h"
#include "host/Host.h"

// The plot is an optional part: the Qt builds draw it (Plot.cpp), the Windows build with GDI
// (win32/WinPlot.cpp), both as Chart.h lays it out; the others have NoPlot.cpp.
// Null when this build draws none.
extern const host::PlotWriter kPlotWriter;
// Why there is no plot, for the user; used when kPlotWriter is null.
extern const char* const kNoPlotReason;

// Draws value against time into a PNG, held stretches shaded. False with a reason on error.
bool WritePlot(const host::Recording& rec, const std::string& title, const std::string& path,
               std::string& error);

// The shade of a held stretch, in the plot and the view.
constexpr unsigned kHeldShade = chart::kHeldShade;  // RGB
