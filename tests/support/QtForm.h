#pragma once
// Helpers of the tests of the Qt control set: its controls by their design names, the event loop
// pumped until something holds, the memo's lines, and a few things of the process's own.
#include <stdlib.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/FormDesign.h"
#include "app/PiraxMain.h"
#include "app/qt/QtMainFrm.h"
#include "support/FormFixtures.h"
#include "support/FormPeer.h"

namespace apptest {

using formtest::CommandLine;
using formtest::IniBeside;
using formtest::TestBlock;

// A control of FormDesign() as its widget class; nullptr for another class.
template <class W = QWidget>
W* Ctl(const TQtMainFrm& f, TCtl id) {
    return qobject_cast<W*>(f.Widget(id));
}
// The text a label (or a button) shows.
inline QString TextOf(const TQtMainFrm& f, TCtl id) {
    if (auto* l = Ctl<QLabel>(f, id)) return l->text();
    if (auto* b = Ctl<QAbstractButton>(f, id)) return b->text();
    return {};
}
// The form's other components (the menu, its item, the timers), found by their names.
template <class T>
T* Component(const TQtMainFrm& f, TCtl id) {
    return f.findChild<T*>(QString::fromLatin1(ControlName(id)));
}

// An environment variable set for the life of the object.
class EnvVar {
  public:
    EnvVar(const char* name, const std::string& value) : name_(name) {
        setenv(name, value.c_str(), 1);
    }
    ~EnvVar() { unsetenv(name_); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    const char* name_;
};

// A folder of its own under the temporary directory, removed with what it holds.
class TempDir {
  public:
    explicit TempDir(const std::string& stem)
        : path_(std::filesystem::temp_directory_path() / testsupport::UniqueName(stem)) {
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

template <class F>
bool PumpUntil(F cond, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline void PumpFor(std::chrono::milliseconds span) {
    PumpUntil([] { return false; }, span);
}

inline QStringList MemoLines(const TQtMainFrm& f) {
    if (!f.MemoHasLine()) return {};
    return Ctl<QPlainTextEdit>(f, TCtl::Memo1)->toPlainText().split(QLatin1Char('\n'));
}

}  // namespace apptest
