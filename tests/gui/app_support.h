#pragma once
// Helpers of the main-window tests: a settings file beside the test program, a shared block
// with names of its own, the event loop pumped until something holds, the memo's lines.
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "PiraxMain.h"
#include "QtMainFrm.h"
#include "SMem.h"
#include "_PiraxIni.h"
#include "platform/NamedObjects.h"
#include "platform/Process.h"
#include "support/FormFixtures.h"

// Reaches the private parts of the form on the Qt controls.
struct TMainFrmTestPeer {
    static void ShowStatus(TQtMainFrm& f, const TRegImage& image) { f.Form().ShowStatus(image); }
    static void ShowData(TQtMainFrm& f, uint32_t c0, uint32_t c1, double v0, double v1) {
        f.Form().ShowData(c0, c1, v0, v1);
    }
    static void ShowInputs(TQtMainFrm& f, int32_t inputs) { f.Form().ShowInputs(inputs); }
    static TPiraxTh* Thread(TQtMainFrm& f) { return f.Form().AcqThread.get(); }
    static uint8_t CtrlGain(TQtMainFrm& f) { return f.Form().CtrlGain; }
    static uint8_t CtrlVRef(TQtMainFrm& f) { return f.Form().CtrlVRef; }
    static uint8_t CtrlUnipolar(TQtMainFrm& f) { return f.Form().CtrlUnipolar; }
    static uint8_t CtrlMode(TQtMainFrm& f) { return f.Form().CtrlMode; }
    static void SettingsToInitState(TQtMainFrm& f, TIniSettings s, TInitState& st) {
        f.Form().SettingsToInitState(s, st);
    }
};

namespace apptest {

using formtest::IniBeside;
using formtest::TestBlock;
using testsupport::UniqueName;

// Sets the command line the window reads; back to no arguments at the end.
class CommandLine {
  public:
    explicit CommandLine(std::vector<std::string> args) : args_(std::move(args)) {
        std::vector<char*> argv;
        for (auto& a : args_) argv.push_back(a.data());
        argv.push_back(nullptr);
        platform::SetCommandLine(static_cast<int>(args_.size()), argv.data());
    }
    ~CommandLine() {
        char prog[] = "app_gui_tests";
        char* argv[] = {prog, nullptr};
        platform::SetCommandLine(1, argv);
    }

  private:
    std::vector<std::string> args_;
};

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
        : path_(std::filesystem::temp_directory_path() / UniqueName(stem)) {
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
    return f.Memo1->toPlainText().split(QLatin1Char('\n'));
}

}  // namespace apptest
