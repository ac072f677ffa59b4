// The host without a toolkit: it records CSV files only; the Linux build draws them.
#include "host/Plot.h"

const host::PlotWriter kPlotWriter = nullptr;
const char* const kNoPlotReason =
    "this build draws no plots: draw the CSV with \"pirax-host plot CSV PNG\" on Linux";
