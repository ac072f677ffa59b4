// The view tests' driver for the Qt window, on Qt's offscreen platform. The block's life is that
// of a child process (this program in a child role), since a host notices only other processes
// leaving.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "Plot.h"
#include "ViewDriver.h"
#include "ViewWindow.h"
#include "support/Child.h"
#include "unit/exchange_names.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The child role: create the block, say so and keep it until killed.
const bool kChildRole = [] {
    const char* map = std::getenv("PIRAX_VIEW_TEST_MAP");
    const char* mutex = std::getenv("PIRAX_VIEW_TEST_MUTEX");
    if (!map || !mutex) return false;
    TSharedMem mem(TSharedNames{map, mutex, "view test 2002 v. 0.99"});
    std::printf("%s\n", mem.Block ? "ready" : "failed");
    std::fflush(stdout);
    for (;;) pause();
}();

}  // namespace

namespace viewtest {

struct ViewDriver::Toolkit {
    TestNames names;
    fs::path ownerLog;
    std::unique_ptr<testsupport::Child> owner;  // holds the block: the driver's life
    std::unique_ptr<TSharedMem> driver;
    std::unique_ptr<TSharedMem> hostMem;
    std::unique_ptr<Viewer> viewer;

    ViewWindow& Window() { return viewer->Window(); }
    QList<QPushButton*> Buttons() { return Window().findChildren<QPushButton*>(); }
    QPushButton* Button(const std::string& text) {
        QPushButton* found = nullptr;
        for (QPushButton* b : Buttons()) {
            if (b->text().toStdString() != text) continue;
            if (found) return nullptr;
            found = b;
        }
        return found;
    }
};

ViewDriver::ViewDriver() : tk_(std::make_unique<Toolkit>()) {
    tk_->ownerLog = fs::path(::testing::TempDir()) / (tk_->names.Map() + ".owner.txt");
    tk_->owner = std::make_unique<testsupport::Child>(
        std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()},
        std::map<std::string, std::string>{{"PIRAX_VIEW_TEST_MAP", tk_->names.Map()},
                                           {"PIRAX_VIEW_TEST_MUTEX", tk_->names.Mutex()}},
        "", tk_->ownerLog.string());
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return tk_->owner->Output().find("ready") != std::string::npos; }, 10s))
        << tk_->owner->Output();
    tk_->driver = std::make_unique<TSharedMem>(tk_->names.Names());
    tk_->hostMem = std::make_unique<TSharedMem>(tk_->names.Names(), TSharedMem::OpenExisting{});
}

ViewDriver::~ViewDriver() {
    tk_->viewer.reset();
    tk_->owner.reset();
    std::error_code ec;
    fs::remove(tk_->ownerLog, ec);
}

TSharedMem& ViewDriver::Driver() {
    return *tk_->driver;
}
TSharedMem& ViewDriver::HostMem() {
    return *tk_->hostMem;
}
const std::string& ViewDriver::Map() const {
    return tk_->names.Map();
}
const std::string& ViewDriver::Mutex() const {
    return tk_->names.Mutex();
}

void ViewDriver::DriverEnds() {
    tk_->owner->Signal(SIGKILL);
    EXPECT_TRUE(tk_->owner->WaitExit(10s));
}

bool ViewDriver::Start(const ViewSettings& settings, std::function<int(LiveFeed&)> take) {
    tk_->viewer = std::make_unique<Viewer>(*tk_->hostMem, settings, std::move(take));
    tk_->Window().show();
    return true;
}
int ViewDriver::Stop() {
    return tk_->viewer->Stop();
}
void ViewDriver::Reset() {
    tk_->viewer.reset();
}

bool ViewDriver::PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (cond()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
}

ViewStatus ViewDriver::Status() {
    return tk_->Window().Status();
}
std::string ViewDriver::StatusText() {
    return tk_->Window().StatusText().toStdString();
}
std::string ViewDriver::Shown() {
    auto* label = tk_->Window().findChild<QLabel*>("status");
    return label ? label->text().toStdString() : std::string();
}

void ViewDriver::Repaint() {
    tk_->Window().Plot().repaint();
}
std::vector<trace::Point> ViewDriver::Drawn() {
    return tk_->Window().Plot().Drawn();
}
int ViewDriver::Paints() {
    return tk_->Window().Plot().Paints();
}
int ViewDriver::Columns() {
    return tk_->Window().Plot().Columns();
}
const trace::Columns& ViewDriver::Data() {
    return tk_->Window().Plot().Data();
}
int ViewDriver::ShadedPixels() {
    const QImage image = tk_->Window().Plot().grab().toImage();
    int shaded = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == kHeldShade) ++shaded;
    return shaded;
}

std::vector<std::string> ViewDriver::Buttons() {
    std::vector<std::string> out;
    for (QPushButton* b : tk_->Buttons()) out.push_back(b->text().toStdString());
    return out;
}
bool ViewDriver::Press(const std::string& text) {
    QPushButton* b = tk_->Button(text);
    if (b) b->click();
    return b;
}
bool ViewDriver::ButtonVisible(const std::string& text) {
    QPushButton* b = tk_->Button(text);
    return b && b->isVisible();
}
bool ViewDriver::ButtonEnabled(const std::string& text) {
    QPushButton* b = tk_->Button(text);
    return b && b->isEnabled();
}

bool ViewDriver::Visible() {
    return tk_->Window().isVisible();
}
// A closed widget is hidden; the viewer keeps it until it ends.
bool ViewDriver::Gone() {
    return !tk_->Window().isVisible();
}
void ViewDriver::CloseBox() {
    tk_->Window().close();
}
void ViewDriver::Widen(int pixels) {
    ViewWindow& w = tk_->Window();
    w.resize(w.width() + pixels, w.height());
}
Rect ViewDriver::Frame() {
    const QRect r = tk_->Window().frameGeometry();
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

}  // namespace viewtest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
