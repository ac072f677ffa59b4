#pragma once
// The whole driver (Pirax, Pirax_1) as a program a test starts, and the processes around it, on
// either backend (driver_posix.cpp, driver_win32.cpp): what differs in how the programs are named,
// started, seen and stopped, and how their processes are asked about, is here.
//   POSIX: the Qt program without a display (offscreen), which then writes its log to its output
//   too; stopped by SIGTERM, which closes the window by its normal path.
//   Windows: the Win32 program on Wine's display; stopped by WM_CLOSE to its main window; its log
//   is the memo's text, read from the window.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/Child.h"

namespace testsupport {

// This build's file name of the driver of an instance ("Pirax", "Pirax_1") and of the host.
std::string DriverFile(int instance);
std::string HostFile();

class DriverRun {
  public:
    // Starts the driver at `exe` in `cwd`, its output to `out`; returns once it is up (its
    // window shows), or after 60 s with Up() false.
    DriverRun(const std::string& exe, const std::string& cwd, const std::string& out,
              std::map<std::string, std::string> env = {});
    ~DriverRun();
    DriverRun(const DriverRun&) = delete;
    DriverRun& operator=(const DriverRun&) = delete;

    bool Up() const { return up_; }
    int Pid() const { return child_->Pid(); }
    bool Running() { return child_->Running(); }
    bool WaitExit(std::chrono::milliseconds limit) { return child_->WaitExit(limit); }
    // Closes the window by its normal path (the goodbye, the port closed) and waits for the
    // program's end; false when it did not end within the limit.
    bool Stop(std::chrono::milliseconds limit);
    int ExitCode() const { return child_->ExitCode(); }
    // Its main window once it shows (an HWND on Windows); 0 where there is none to ask
    // (offscreen).
    intptr_t Window();
    // The caption of its main window; "" where no window can be asked (offscreen).
    std::string Caption();
    // Its log as the memo shows it, one line each; on Windows as last read from the window.
    std::string Log();
    std::string Output() const { return child_->Output(); }

  private:
    std::unique_ptr<Child> child_;
    bool up_ = false;
    std::string lastLog_;
};

// The processes that `parent` started with this file name (HostFile() and the like).
std::vector<int> ChildrenNamed(int parent, const std::string& file);
// Lets this test program wait for processes its children start (POSIX: it becomes their
// reaper when their parent ends); nothing to do on Windows.
void AdoptOrphans();
// Waits for a process (not a Child) to end: its exit code, or -1 when it still runs after the
// limit. POSIX: a descendant of this program, after AdoptOrphans.
int WaitForProcess(int pid, std::chrono::milliseconds limit);
// The share of one CPU a process used over the next span.
double CpuShare(int pid, std::chrono::milliseconds span);

}  // namespace testsupport
