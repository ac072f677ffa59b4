#include "host/Plot.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>

#include "host/Csv.h"
#include "host/QtCanvas.h"

namespace {

// Qt's notes about the session (runtime folder, fonts) mean nothing for an image file; only
// its errors reach the user.
void QtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "pirax-host: Qt: %s\n", text.toLocal8Bit().constData());
}

// The image is drawn without a window; the offscreen platform needs no display.
void EnsureGuiApplication() {
    if (QGuiApplication::instance()) return;
    qInstallMessageHandler(QtMessages);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "pirax-host";
    static char* argv[] = {name, nullptr};
    static auto* app = new QGuiApplication(argc, argv);  // lives until the program ends
    (void)app;
}

}  // namespace

const host::PlotWriter kPlotWriter = WritePlot;
const char* const kNoPlotReason = "";

bool WritePlot(const host::Recording& rec, const std::string& title, const std::string& path,
               std::string& error) {
    EnsureGuiApplication();
    QImage image(chart::kPlotWidth, chart::kPlotHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QtCanvas canvas(p);
    chart::DrawPlot(canvas, rec, title);
    p.end();
    if (!image.save(QString::fromStdString(path), "PNG")) {
        // Qt tells no reason; the system does for a file that cannot be made.
        const std::string why = host::CheckWritable(path);
        error = "cannot write the plot " +
                (why.empty() ? path : why.substr(std::string("cannot write ").size()));
        return false;
    }
    return true;
}
