#pragma once
// pirax-boardsim started by a test as the driver's COM9, with its trace, output and (by default)
// its link in a folder: the same for both backends (board_posix.cpp, board_win32.cpp). POSIX:
// the build's simulator, its link named to the driver in PIRAX_COM9 for this process and the
// programs it starts. Windows: the Linux simulator, which Wine runs as a process of the host,
// its link Wine's dosdevices/com9, which the Windows driver opens for "COM9".
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/Child.h"

namespace testsupport {

struct BoardPlace {
    std::string dir;             // the folder of its files; "" a fresh one, removed at the end
    std::string name = "board";  // its files: <name>.trace, <name>.out
    std::string link;            // its line's link; "" this backend's COM9 (in dir on POSIX)
    bool named = true;           // the link named to the driver as COM9 (NameBoardLink)
};

class BoardSim {
  public:
    // Starts the simulator with these options and waits until its line is there. The board
    // answers the driver's wake-up reads ahead (--prompt-ahead: a driver's start waits out no
    // read time-out); a test about time-outs, the wake-up's bytes or the length of the driver's
    // start adds --no-prompt-ahead for the board as it is by default.
    explicit BoardSim(std::vector<std::string> args = {}, BoardPlace place = {});
    // Ends it when it still runs. PIRAX_COM9 keeps naming its link, which is then a port that
    // does not open (another board may be on it already); ForgetBoardLink unsets it.
    ~BoardSim();
    BoardSim(const BoardSim&) = delete;
    BoardSim& operator=(const BoardSim&) = delete;

    // Ends the simulator (SIGTERM) and returns its exit code.
    int Stop();
    // True once the simulator has ended (on its own: a hang-up).
    bool Exited() { return !child_->Running(); }
    // Where its line is linked, as the host names it.
    const std::string& Link() const { return link_; }
    // The pseudo-terminal's slave, as the simulator printed it.
    const std::string& Slave() const { return slave_; }
    std::string Trace() const { return ReadFile(trace_); }
    std::string Output() const { return child_->Output(); }
    // Every byte the board received, in order.
    std::string Received() const;
    // The conversion lines it sent, as "<status><6 hex digits>".
    std::vector<std::string> SentLines() const;

  private:
    bool ownDir_;
    std::string dir_, trace_, link_, slave_;
    std::unique_ptr<Child> child_;
};

// The port a test's board is on, and its name ("COM9"). POSIX: 9, which PIRAX_COM9 maps to a link
// of the test's own. Windows: the COM port CTest handed the test from the prefix's pool (resource
// "com", CTEST_RESOURCE_GROUP_0_COM, tests/CMakeLists.txt), else 9.
int BoardPort();
std::string BoardPortName();

// The place of a board's line as COM9 for the driver: on POSIX the link in the folder, which
// NameBoardLink names to the driver in PIRAX_COM9; on Windows Wine's dosdevices/com9.
std::string BoardLinkIn(const std::string& dir);
void NameBoardLink(const std::string& link);
void ForgetBoardLink();
// Makes COM<port> a port that does not open, where that needs saying (POSIX: PIRAX_COM<port> to a
// path that does not exist, for this process and the programs it starts).
void NameMissingPort(int port);

}  // namespace testsupport
