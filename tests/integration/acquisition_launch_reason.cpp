// A host program that cannot be started is one line in the driver's log, with the program and
// the system's reason; the same on both backends (on Windows FindExecutableA and
// ShellExecuteExA under Wine).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acquisition/PiraxTh.h"
#include "device/LogSink.h"
#include "device/PiraxIO.h"
#include "diagnostics/Global.h"
#include "exchange/SMem.h"
#include "fakes/FakeSerialPort.h"
#include "fakes/RecordingLogSink.h"
#include "platform/NamedObjects.h"
#include "platform/Process.h"
#include "platform/Thread.h"

namespace fs = std::filesystem;

namespace {

fs::path Dir() {
    const fs::path d = fs::path(::testing::TempDir()) /
                       ("launch_reason_" + std::to_string(platform::CurrentProcessId()));
    fs::create_directories(d);
    return d;
}

// Each way a host program is not to be had gives false and a reason of the system's, and the
// log line names the program with that reason.
TEST(HostLaunchReason, EveryProgramThatCannotBeStartedHasAReason) {
    const fs::path dir = Dir();
    // A file that is there but is no program (and no type of file the system can open).
    const fs::path data = dir / "recording-notes.pxq";
    std::ofstream(data) << "not a program\n";
    const std::vector<std::string> names = {
        "no-such-host-program-anywhere",
        (dir / "missing" / "pirax-host.exe").string(),
        (dir / "missing-here.exe").string(),
        data.string(),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string why;
        EXPECT_FALSE(StartHostProgram(name, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(why.find('\n'), std::string::npos) << "one line";
        EXPECT_EQ(HostStartFailedLine(name, why), "Blad startu hosta:" + name + " (" + why + ")");
    }
    // The system tells a missing file apart from one that is there but cannot be run.
    std::string missing, notAProgram;
    StartHostProgram((dir / "missing-here.exe").string(), &missing);
    StartHostProgram(data.string(), &notAProgram);
    EXPECT_NE(missing, notAProgram);
    fs::remove_all(dir);
}

// The acquisition thread whose initialisation was whole logs the host it could not start, once.
TEST(HostLaunchReason, TheThreadLogsTheHostItCouldNotStart) {
    const std::string tag = std::to_string(platform::CurrentProcessId());
    const std::string map = "PiraxLaunchReason" + tag + "M";
    const std::string mutex = "PiraxLaunchReason" + tag + "X";
    const TSharedNames names{map.c_str(), mutex.c_str(), "Launch reason test 2002 v. 0.99"};
    platform::MainQueue::SetMainThread();
    CreateGlobalVar();
    SharedMem = new TSharedMem(names);
    fakes::RecordingLogSink log;
    SetLogSink(&log);
    ResetLinkStateForTests();
    const std::string missing = (Dir() / "no-recorder-here.exe").string();
    {
        fakes::FakeSerialPort board;  // silent: every read waits out its time-out
        TPiraxTh th(9, 100, true);
        th.SetLinkFactory([&board](uint16_t port) {
            return std::make_unique<TPirax>(port, board.MakePort(), &board);
        });
        th.SetClock(board);
        th.MedianSize = 5;
        th.MeanSize = 5;
        TInitState s;
        s.StartExe = true;
        s.ExeName = missing;
        s.Range = 1;
        s.InitCmd = {"", "w d1 60", "", "w d4 89", "w d1 64", "w d1 65", "w d1 60", "ma"};
        th.SetInitState(s);
        // A stop during the sequence's last read leaves it whole: the host is started then.
        board.SetIdleHook([&](uint32_t) {
            if (board.TimedOutReads() == 3 + 35) th.Terminate();
        });
        th.Resume();
        th.WaitFor();
        board.SetIdleHook(nullptr);
    }
    SetLogSink(nullptr);
    int found = 0;
    for (const std::string& line : log.Lines())
        if (line.rfind("Blad startu hosta:" + missing + " (", 0) == 0) {
            ++found;
            EXPECT_EQ(line.back(), ')') << line;
            EXPECT_GT(line.size(), ("Blad startu hosta:" + missing + " ()").size()) << line;
        }
    EXPECT_EQ(found, 1);
    delete SharedMem;
    SharedMem = nullptr;
    platform::UnlinkNamedObject(map);
    platform::UnlinkNamedObject(DriverMarkName(map));
    platform::UnlinkNamedObject(mutex);
    fs::remove_all(Dir());
}

}  // namespace
