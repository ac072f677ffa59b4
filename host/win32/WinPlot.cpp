// The plot of a recording on Windows: drawn with GDI into a DIB (Chart.h lays it out as the
// Linux build's), encoded as PNG by the Windows Imaging Component.
#include <windows.h>

#include "host/Chart.h"
#include "host/Plot.h"
#include "host/win32/Gdi.h"
#include "host/win32/WicPng.h"
#include "host/win32/WinView.h"

const host::PlotWriter kPlotWriter = WritePlot;
const char* const kNoPlotReason = "";

bool WritePlot(const host::Recording& rec, const std::string& title, const std::string& path,
               std::string& error) {
    winhost::Dib dib;
    if (!dib.Resize(chart::kPlotWidth, chart::kPlotHeight)) {
        error = "cannot draw the plot " + path + ": no room for its image";
        return false;
    }
    {
        winhost::GdiCanvas canvas(dib.Dc(), winhost::MessageFont().lfFaceName, 14);
        chart::DrawPlot(canvas, rec, title);
    }
    GdiFlush();
    return winhost::WritePng(path, dib.Width(), dib.Height(), dib.Pixels(), error);
}
