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

#include "gui/ViewDriver.h"
#include "host/Plot.h"
#include "host/ViewWindow.h"
#include "support/Child.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The child role: create the block, say so and keep it until killed.
const bool kChildRole = [] {
    // This runs while globals are initialised, so a process with both variables set never reaches
    // main() and starts neither Qt nor the tests. If either is missing, it returns false and the
    // program goes on as the test run.
    const char* map = std::getenv("PIRAX_VIEW_TEST_MAP");
    const char* mutex = std::getenv("PIRAX_VIEW_TEST_MUTEX");
    if (!map || !mutex) return false;
    TSharedMem mem(TSharedNames{map, mutex, "view test 2002 v. 0.99"});
    std::printf("%s\n", mem.Block ? "ready" : "failed");
    // The loop below never returns, so nothing else would flush the buffered line, and the
    // constructor polls the output for "ready".
    std::fflush(stdout);
    for (;;) pause();
}();

}  // namespace

namespace viewtest {
namespace {

class QtViewDriver : public BasicViewDriver<Viewer> {
  public:
    // Starts this same executable with the two variables that select the child role, then waits up
    // to 10 s for "ready", so the block exists before a test uses it.
    explicit QtViewDriver(const TestNames& names)
        : ownerLog_(fs::path(::testing::TempDir()) / (names.Map() + ".owner.txt")),
          owner_(std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()},
                 std::map<std::string, std::string>{{"PIRAX_VIEW_TEST_MAP", names.Map()},
                                                    {"PIRAX_VIEW_TEST_MUTEX", names.Mutex()}},
                 "", ownerLog_.string()) {
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] { return owner_.Output().find("ready") != std::string::npos; }, 10s))
            << owner_.Output();
    }
    ~QtViewDriver() override {
        Reset();
        owner_.Signal(SIGKILL);
        owner_.WaitExit(10s);
        // The log goes only after the child has been waited for. The error_code overload keeps a
        // failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove(ownerLog_, ec);
    }

    // The argument is unused because the child holds the block. SIGKILL ends it with no destructor
    // run, and the wait keeps the test from going on while it still exists.
    void DriverEnds(std::unique_ptr<TSharedMem>&) override {
        owner_.Signal(SIGKILL);
        EXPECT_TRUE(owner_.WaitExit(10s));
    }

    std::string StatusText() override { return Window().StatusText().toStdString(); }
    std::string Shown() override {
        auto* label = Window().findChild<QLabel*>("status");
        return label ? label->text().toStdString() : std::string();
    }

    void Repaint() override { Window().Plot().repaint(); }
    int ShadedPixels() override {
        const QImage image = Window().Plot().grab().toImage();
        int shaded = 0;
        // The mask drops the alpha byte, so an opaque 0xFF102030 compares as 0x102030.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) == kHeldShade) ++shaded;
        return shaded;
    }

    bool Visible() override { return Window().isVisible(); }
    // A closed widget is hidden; the viewer keeps it until it ends.
    bool Gone() override { return !Window().isVisible(); }
    void CloseBox() override { Window().close(); }
    void Widen(int pixels) override {
        Window().resize(Window().width() + pixels, Window().height());
    }
    Rect Frame() override {
        const QRect r = Window().frameGeometry();
        // QRect::right() is left + width - 1, so the edges are summed here: left 10 and width 200
        // give 210, not 209.
        return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    }

  protected:
    bool Show() override {
        Window().show();
        return true;
    }
    void Serve() override { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }

    // Searches anew on each call, so no button pointer is kept; i must be below ButtonCount().
    QPushButton* Button(int i) { return Window().findChildren<QPushButton*>().at(i); }
    int ButtonCount() override { return int(Window().findChildren<QPushButton*>().size()); }
    std::string ButtonText(int i) override { return Button(i)->text().toStdString(); }
    void Click(int i) override { Button(i)->click(); }
    bool ButtonShown(int i) override { return Button(i)->isVisible(); }
    bool ButtonOn(int i) override { return Button(i)->isEnabled(); }

  private:
    // Must stay declared before owner_, whose initialiser reads it.
    fs::path ownerLog_;
    testsupport::Child owner_;  // holds the block: the driver's life
};

}  // namespace

std::unique_ptr<ViewDriver> MakeViewDriver(const TestNames& names) {
    return std::make_unique<QtViewDriver>(names);
}

}  // namespace viewtest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The platform is chosen when QApplication is constructed, so this must come first; a value
    // already set wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
